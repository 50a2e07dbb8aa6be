// De-interleave body for AVX-512BW: four channels of bytes, 256 samples per
// block.
// GCC 12 warns about the deliberately undefined vectors inside its own
// AVX-512 intrinsics; clang has no such warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "kernels/deinterleave.h"
#include "kernels/streaming_stores.h"

#include <immintrin.h>

namespace Zorvan::M {

void deinterleave4U8Avx512Bw(const uint8_t* src, int count, uint8_t* const* dst) {
  if (count <= 0)
    return;
  // Within each 16 bytes (four frames), the bytes of each channel together.
  const __m512i group = _mm512_broadcast_i32x4(
      _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
  // After the 4 x 4 transposes within each 128-bit lane, 32-bit group 4 * L
  // + j of a channel holds frames 16 * j + 4 * L to 16 * j + 4 * L + 3; this
  // puts group 4 * j + L there instead, in frame order.
  const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  auto load = [&](const uint8_t* p) { return _mm512_shuffle_epi8(_mm512_loadu_si512(p), group); };
  auto blocks = [&]<bool Streaming>(int64_t from) {
    // Local copies stay in registers; a vector store may alias anything as
    // far as the compiler knows.
    uint8_t* const out[4] = {dst[0], dst[1], dst[2], dst[3]};
    int64_t done = from;
    for (; done + 256 <= count; done += 256) {
      const uint8_t* in = src + done;
      const __m512i a = load(in), b = load(in + 64), c = load(in + 128), d = load(in + 192);
      const __m512i ab01 = _mm512_unpacklo_epi32(a, b), ab23 = _mm512_unpackhi_epi32(a, b);
      const __m512i cd01 = _mm512_unpacklo_epi32(c, d), cd23 = _mm512_unpackhi_epi32(c, d);
      const int64_t frame = done / 4;
      auto put = [&](int k, __m512i v) {
        storeVector<Streaming>(out[k] + frame, _mm512_permutexvar_epi32(order, v));
      };
      put(0, _mm512_unpacklo_epi64(ab01, cd01));
      put(1, _mm512_unpackhi_epi64(ab01, cd01));
      put(2, _mm512_unpacklo_epi64(ab23, cd23));
      put(3, _mm512_unpackhi_epi64(ab23, cd23));
    }
    return done;
  };
  inThreeParts(streamingStart<4, 64>(dst, count), count, blocks,
               [&](int64_t from, int64_t to) { deinterleaveGenericPart<4>(src, from, to, dst); });
}

}  // namespace Zorvan::M
