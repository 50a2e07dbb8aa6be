#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Zorvan::Test {

// Lower-case hex digits of size bytes, two per byte.
std::string hex(const uint8_t* bytes, size_t size);

// Bytes from hexadecimal text as Python prints them.
std::vector<uint8_t> fromHex(const std::string& text);

// size bytes from a Mersenne twister seeded with seed: the same on every run.
std::vector<uint8_t> randomBytes(size_t size, unsigned seed);

}  // namespace Zorvan::Test
