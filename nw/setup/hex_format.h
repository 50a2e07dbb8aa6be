#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Zorvan::Nw {

namespace HexFlags {
constexpr unsigned lowerCase = 0x01;
// Exactly one of the three decorations applies, or none.
constexpr unsigned prefix0x = 0x02;
constexpr unsigned prefixDollar = 0x04;
constexpr unsigned suffixH = 0x08;
constexpr unsigned noSeparator = 0x10;
}  // namespace HexFlags

// Two digits, high nibble first, decorated as the flags say.
std::string toHex(uint8_t byte, unsigned flags);
// toHex of at most the first 64 bytes, joined by a blank unless noSeparator.
std::string toHexString(const void* bytes, size_t count, unsigned flags);

}  // namespace Zorvan::Nw
