// De-interleave body for AVX2: two channels of bytes, 64 samples per block.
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

}  // namespace Zorvan::M
