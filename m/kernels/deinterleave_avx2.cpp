// De-interleave body for AVX2: two channels of bytes, 64 samples per block.
#include "kernels/deinterleave.h"
#include "kernels/streaming_stores.h"

#include <immintrin.h>

namespace Zorvan::M {
namespace {

template <bool Streaming>
int64_t splitBlocks(const uint8_t* src, int count, uint8_t* const* dst, int64_t done) {
  const __m256i low = _mm256_set1_epi16(0x00FF);
  for (; done + 64 <= count; done += 64) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + done));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + done + 32));
    // The pack works per 128-bit lane; the permute puts the four quarters
    // back in sample order.
    const __m256i even = _mm256_permute4x64_epi64(
        _mm256_packus_epi16(_mm256_and_si256(x, low), _mm256_and_si256(y, low)), 0xD8);
    const __m256i odd = _mm256_permute4x64_epi64(
        _mm256_packus_epi16(_mm256_srli_epi16(x, 8), _mm256_srli_epi16(y, 8)), 0xD8);
    auto* first = reinterpret_cast<__m256i*>(dst[0] + done / 2);
    auto* second = reinterpret_cast<__m256i*>(dst[1] + done / 2);
    if constexpr (Streaming) {
      _mm256_stream_si256(first, even);
      _mm256_stream_si256(second, odd);
    } else {
      _mm256_storeu_si256(first, even);
      _mm256_storeu_si256(second, odd);
    }
  }
  return done;
}

}  // namespace

void deinterleave2U8Avx2Fma3(const uint8_t* src, int count, uint8_t* const* dst) {
  int64_t done = streamingStart<2, 32>(dst, count);
  if (done >= 0) {
    deinterleaveGeneric<2>(src, static_cast<int>(done), dst);
    done = splitBlocks<true>(src, count, dst, done);
    _mm_sfence();  // streaming stores are weakly ordered
  } else {
    done = splitBlocks<false>(src, count, dst, 0);
  }
  uint8_t* rest[] = {dst[0] + done / 2, dst[1] + done / 2};
  deinterleaveGeneric<2>(src + done, static_cast<int>(count - done), rest);
}

}  // namespace Zorvan::M
