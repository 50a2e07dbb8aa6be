// De-interleave body for AVX2: two channels of bytes, 64 samples per block.
#include "kernels/deinterleave.h"

#include <immintrin.h>

namespace Zorvan::M {

void deinterleave2U8Avx2Fma3(const uint8_t* src, int count, uint8_t* const* dst) {
  constexpr int block = 64;
  const __m256i low = _mm256_set1_epi16(0x00FF);
  int64_t done = 0;
  for (; done + block <= count; done += block) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + done));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + done + 32));
    // The pack works per 128-bit lane; the permute puts the four quarters
    // back in sample order.
    const __m256i even = _mm256_packus_epi16(_mm256_and_si256(x, low), _mm256_and_si256(y, low));
    const __m256i odd = _mm256_packus_epi16(_mm256_srli_epi16(x, 8), _mm256_srli_epi16(y, 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst[0] + done / 2), _mm256_permute4x64_epi64(even, 0xD8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst[1] + done / 2), _mm256_permute4x64_epi64(odd, 0xD8));
  }
  uint8_t* rest[] = {dst[0] + done / 2, dst[1] + done / 2};
  deinterleaveGeneric<2>(src + done, static_cast<int>(count - done), rest);
}

}  // namespace Zorvan::M
