// De-interleave bodies for AVX2: two channels of bytes, 64 samples per
// block, and four, 128 per block.
#include "kernels/deinterleave.h"
#include "kernels/streaming_stores.h"

#include <immintrin.h>

namespace Zorvan::M {

void deinterleave2U8Avx2Fma3(const uint8_t* src, int count, uint8_t* const* dst) {
  if (count <= 0)
    return;
  auto blocks = [&]<bool Streaming>(int64_t from) {
    // Local copies stay in registers; a vector store may alias anything as
    // far as the compiler knows.
    uint8_t* const first = dst[0];
    uint8_t* const second = dst[1];
    const __m256i low = _mm256_set1_epi16(0x00FF);
    int64_t done = from;
    for (; done + 64 <= count; done += 64) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + done));
      const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + done + 32));
      // The pack works per 128-bit lane; the permute puts the four quarters
      // back in sample order.
      storeVector<Streaming>(first + done / 2, _mm256_permute4x64_epi64(
          _mm256_packus_epi16(_mm256_and_si256(x, low), _mm256_and_si256(y, low)), 0xD8));
      storeVector<Streaming>(second + done / 2, _mm256_permute4x64_epi64(
          _mm256_packus_epi16(_mm256_srli_epi16(x, 8), _mm256_srli_epi16(y, 8)), 0xD8));
    }
    return done;
  };
  inThreeParts(streamingStart<2, 32>(dst, count), count, blocks,
               [&](int64_t from, int64_t to) { deinterleaveGenericPart<2>(src, from, to, dst); });
}

void deinterleave4U8Avx2Fma3(const uint8_t* src, int count, uint8_t* const* dst) {
  if (count <= 0)
    return;
  // Within each 16 bytes (four frames), the bytes of each channel together.
  const __m256i group = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                         0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  // The low halves of the four vectors hold the block's first 64 bytes, the
  // high halves the next 64, so that transposing each half's 4 x 4 grid of
  // 32-bit groups leaves every channel's 32 samples in order.
  auto load = [](const uint8_t* p) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 64));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
  };
  auto blocks = [&]<bool Streaming>(int64_t from) {
    // Local copies stay in registers; a vector store may alias anything as
    // far as the compiler knows.
    uint8_t* const out[4] = {dst[0], dst[1], dst[2], dst[3]};
    int64_t done = from;
    for (; done + 128 <= count; done += 128) {
      const uint8_t* in = src + done;
      const __m256i a = _mm256_shuffle_epi8(load(in), group);
      const __m256i b = _mm256_shuffle_epi8(load(in + 16), group);
      const __m256i c = _mm256_shuffle_epi8(load(in + 32), group);
      const __m256i d = _mm256_shuffle_epi8(load(in + 48), group);
      const __m256i ab01 = _mm256_unpacklo_epi32(a, b), ab23 = _mm256_unpackhi_epi32(a, b);
      const __m256i cd01 = _mm256_unpacklo_epi32(c, d), cd23 = _mm256_unpackhi_epi32(c, d);
      const int64_t frame = done / 4;
      storeVector<Streaming>(out[0] + frame, _mm256_unpacklo_epi64(ab01, cd01));
      storeVector<Streaming>(out[1] + frame, _mm256_unpackhi_epi64(ab01, cd01));
      storeVector<Streaming>(out[2] + frame, _mm256_unpacklo_epi64(ab23, cd23));
      storeVector<Streaming>(out[3] + frame, _mm256_unpackhi_epi64(ab23, cd23));
    }
    return done;
  };
  inThreeParts(streamingStart<4, 32>(dst, count), count, blocks,
               [&](int64_t from, int64_t to) { deinterleaveGenericPart<4>(src, from, to, dst); });
}

}  // namespace Zorvan::M
