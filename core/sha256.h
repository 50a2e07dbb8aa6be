#pragma once

#include <cstddef>
#include <cstdint>

namespace Zorvan::Core::Sha256 {

// Compresses count whole 64-byte blocks into the eight chaining words.
using CompressFunction = void (*)(uint32_t state[8], const uint8_t* blocks, size_t count);

void compressPortable(uint32_t state[8], const uint8_t* blocks, size_t count);
// Uses the processor's SHA extensions; only call when shaExtensionsAvailable().
void compressShaExtensions(uint32_t state[8], const uint8_t* blocks, size_t count);
bool shaExtensionsAvailable();

// The fastest body this processor runs.
CompressFunction bestCompress();

// One-shot digest: the whole blocks are compressed straight from the input,
// only the padded tail is copied.
void digest(const uint8_t* data, uint64_t length, uint8_t out[32], CompressFunction compress);

extern const uint32_t roundConstants[64];

}  // namespace Zorvan::Core::Sha256
