// SHA-256 compression with the SHA extensions; this file alone is compiled
// with -msha -msse4.1 so nothing else in the library uses those instructions.
#include "sha256.h"

#include <immintrin.h>

namespace Zorvan::Core::Sha256 {
namespace {

// Four rounds on the message words w, which already hold W[t..t+3].
inline void fourRounds(__m128i& abef, __m128i& cdgh, __m128i w, int group) {
  __m128i message =
      _mm_add_epi32(w, _mm_load_si128(reinterpret_cast<const __m128i*>(roundConstants) + group));
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
  message = _mm_shuffle_epi32(message, 0x0E);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
}

// Replaces w0 = W[t-16..t-13] by W[t..t+3], given w1 = W[t-12..t-9],
// w2 = W[t-8..t-5] and w3 = W[t-4..t-1].
inline void nextWords(__m128i& w0, __m128i w1, __m128i w2, __m128i w3) {
  const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4));
  w0 = _mm_sha256msg2_epu32(partial, w3);
}

}  // namespace

void compressShaExtensions(uint32_t state[8], const uint8_t* blocks, size_t count) {
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

  // The instructions keep the state as ABEF and CDGH.
  const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; count > 0; --count, blocks += 64) {
    const __m128i abefSaved = abef, cdghSaved = cdgh;
    const __m128i* words = reinterpret_cast<const __m128i*>(blocks);
    __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(words + 0), byteSwap);
    __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(words + 1), byteSwap);
    __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(words + 2), byteSwap);
    __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(words + 3), byteSwap);
    fourRounds(abef, cdgh, w0, 0);
    fourRounds(abef, cdgh, w1, 1);
    fourRounds(abef, cdgh, w2, 2);
    fourRounds(abef, cdgh, w3, 3);
    for (int group = 4; group < 16; group += 4) {
      nextWords(w0, w1, w2, w3);
      fourRounds(abef, cdgh, w0, group);
      nextWords(w1, w2, w3, w0);
      fourRounds(abef, cdgh, w1, group + 1);
      nextWords(w2, w3, w0, w1);
      fourRounds(abef, cdgh, w2, group + 2);
      nextWords(w3, w0, w1, w2);
      fourRounds(abef, cdgh, w3, group + 3);
    }
    abef = _mm_add_epi32(abef, abefSaved);
    cdgh = _mm_add_epi32(cdgh, cdghSaved);
  }

  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

}  // namespace Zorvan::Core::Sha256
