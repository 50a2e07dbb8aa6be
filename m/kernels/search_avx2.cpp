// AVX2 block search for the first u16 sample at or above a level; this file
// alone is compiled for AVX2 and FMA3. Blocks of 64 samples are tested
// through their maximum, as in the SSE4.2 bodies, with 16 lanes per vector.
#include "search_bodies.h"

#include <immintrin.h>

namespace Zorvan::M {
namespace {

constexpr uint64_t blockSamples = 64;
constexpr int lanes = 16;

__m256i load(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Two movemask bits per lane whose sample is at or above the level.
unsigned atOrAbove(__m256i v, __m256i level) {
  return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_max_epu16(v, level), v)));
}

}  // namespace

uint64_t blockSearchAtOrAboveAvx2(const uint16_t* data, uint64_t count, uint64_t from,
                                  uint16_t level) {
  if (from >= count)
    return count;
  const __m256i splat = _mm256_set1_epi16(static_cast<short>(level));
  const uint64_t blocks = (count - from) / blockSamples;
  const uint16_t* p = data + from;
  for (uint64_t b = 0; b < blocks; ++b, p += blockSamples) {
    const __m256i hi = _mm256_max_epu16(_mm256_max_epu16(load(p), load(p + lanes)),
                                        _mm256_max_epu16(load(p + 2 * lanes), load(p + 3 * lanes)));
    if (atOrAbove(hi, splat) == 0)
      continue;
    for (int k = 0; k < 4; ++k) {
      const unsigned matches = atOrAbove(load(p + k * lanes), splat);
      if (matches != 0)
        return static_cast<uint64_t>(p - data) + k * lanes +
               static_cast<unsigned>(__builtin_ctz(matches)) / 2;
    }
  }
  return scanSamples(data, count, static_cast<uint64_t>(p - data),
                     Condition<uint16_t>{Match::AtOrAbove, level, level});
}

}  // namespace Zorvan::M
