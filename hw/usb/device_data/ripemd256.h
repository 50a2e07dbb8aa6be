#pragma once

#include <array>
#include <cstdint>

namespace Zorvan {

using Ripemd256Digest = std::array<uint8_t, 32>;

Ripemd256Digest ripemd256(const uint8_t* message, uint32_t length);

// The digest into the caller's buffer; false when a result pointer is null.
bool ripemd256Digest(const uint8_t* message, uint32_t length, Ripemd256Digest* digest, uint32_t* digestLength);

}  // namespace Zorvan
