#pragma once

#include <cstdint>

namespace Zorvan::M {

// Splits count samples of an interleaved block of Channels channels:
// dst[k][j] = src[Channels * j + k]. An incomplete last frame goes to the
// first channels; a count of 0 or below writes nothing.
template <int Channels, class T>
void deinterleaveGeneric(const T* src, int count, T* const* dst);

// Vector bodies: whole blocks with shuffles, the rest as the generic body.
void deinterleave2U8Sse42(const uint8_t* src, int count, uint8_t* const* dst);
void deinterleave2U8Avx2Fma3(const uint8_t* src, int count, uint8_t* const* dst);
void deinterleave3U8Sse42(const uint8_t* src, int count, uint8_t* const* dst);
void deinterleave4U8Sse42(const uint8_t* src, int count, uint8_t* const* dst);
void deinterleave2U16Sse42(const uint16_t* src, int count, uint16_t* const* dst);
void deinterleave3U16Sse42(const uint16_t* src, int count, uint16_t* const* dst);
void deinterleave4U16Sse42(const uint16_t* src, int count, uint16_t* const* dst);

}  // namespace Zorvan::M
