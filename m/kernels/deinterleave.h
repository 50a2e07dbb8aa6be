#pragma once

#include <cstdint>

namespace Zorvan::M {

// Splits count samples of an interleaved block of Channels channels:
// dst[k][j] = src[Channels * j + k]. An incomplete last frame goes to the
// first channels; a count of 0 or below writes nothing.
template <int Channels, class T>
void deinterleaveGeneric(const T* src, int count, T* const* dst);

// The generic body over samples [from, to) of the block, starting at a
// whole frame.
template <int Channels, class T>
inline void deinterleaveGenericPart(const T* src, int64_t from, int64_t to, T* const* dst) {
  T* out[Channels];
  for (int k = 0; k < Channels; ++k)
    out[k] = dst[k] + from / Channels;
  deinterleaveGeneric<Channels>(src + from, static_cast<int>(to - from), out);
}

// The generic body of the five- and six-channel kernels: blocks of 8
// (16-bit) or 16 (8-bit) frames transposed with SSE2, the rest as
// deinterleaveGeneric.
template <int Channels, class T>
void deinterleaveByTranspose(const T* src, int count, T* const* dst);

// Vector bodies: whole blocks with shuffles, the rest as the generic body.
void deinterleave2U8Sse42(const uint8_t* src, int count, uint8_t* const* dst);
void deinterleave2U8Avx2Fma3(const uint8_t* src, int count, uint8_t* const* dst);
void deinterleave3U8Sse42(const uint8_t* src, int count, uint8_t* const* dst);
void deinterleave4U8Sse42(const uint8_t* src, int count, uint8_t* const* dst);
void deinterleave4U8Avx2Fma3(const uint8_t* src, int count, uint8_t* const* dst);
void deinterleave4U8Avx512Bw(const uint8_t* src, int count, uint8_t* const* dst);
void deinterleave2U16Sse42(const uint16_t* src, int count, uint16_t* const* dst);
void deinterleave3U16Sse42(const uint16_t* src, int count, uint16_t* const* dst);
void deinterleave4U16Sse42(const uint16_t* src, int count, uint16_t* const* dst);

}  // namespace Zorvan::M
