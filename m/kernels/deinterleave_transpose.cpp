// The five- and six-channel de-interleaves have only the generic body, so
// it is built for the x86-64 baseline and moves blocks with SSE2: one frame
// per row, an 8 x 8 transpose by unpacks, one row per channel out.
#include "kernels/deinterleave.h"
#include "kernels/streaming_stores.h"

#include <emmintrin.h>

namespace Zorvan::M {
namespace {

// Eight 16-bit frames, frame f at src + Channels * f with channel k in
// element k; the load of each frame reads 8 elements, past the frame's end.
// Returns channels 0 to 5, eight frames each.
template <int Channels>
struct Words {
  __m128i channel[6];

  explicit Words(const uint16_t* src) {
    __m128i row[8];
    for (int f = 0; f < 8; ++f)
      row[f] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + Channels * f));
    // Pairs of frames: channels 0-3 and 4-7, two frames each.
    __m128i low[4], high[4];
    for (int p = 0; p < 4; ++p) {
      low[p] = _mm_unpacklo_epi16(row[2 * p], row[2 * p + 1]);
      high[p] = _mm_unpackhi_epi16(row[2 * p], row[2 * p + 1]);
    }
    // Four frames: channels 0-1, 2-3 and 4-5 of frames 0-3 and 4-7.
    __m128i quad[2][3];
    for (int h = 0; h < 2; ++h) {
      quad[h][0] = _mm_unpacklo_epi32(low[2 * h], low[2 * h + 1]);
      quad[h][1] = _mm_unpackhi_epi32(low[2 * h], low[2 * h + 1]);
      quad[h][2] = _mm_unpacklo_epi32(high[2 * h], high[2 * h + 1]);
    }
    for (int g = 0; g < 3; ++g) {
      channel[2 * g] = _mm_unpacklo_epi64(quad[0][g], quad[1][g]);
      channel[2 * g + 1] = _mm_unpackhi_epi64(quad[0][g], quad[1][g]);
    }
  }
};

// Eight 8-bit frames, each loaded as 8 bytes from src + Channels * f.
// Returns channels 0-1, 2-3 and 4-5, eight frames each, in the low and high
// halves of three vectors.
template <int Channels>
struct BytePairs {
  __m128i pair[3];

  explicit BytePairs(const uint8_t* src) {
    __m128i row[8];
    for (int f = 0; f < 8; ++f)
      row[f] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + Channels * f));
    __m128i two[4];
    for (int p = 0; p < 4; ++p)
      two[p] = _mm_unpacklo_epi8(row[2 * p], row[2 * p + 1]);
    // Channels 0-3 and 4-7 of frames 0-3, and of frames 4-7.
    const __m128i low0 = _mm_unpacklo_epi16(two[0], two[1]), high0 = _mm_unpackhi_epi16(two[0], two[1]);
    const __m128i low1 = _mm_unpacklo_epi16(two[2], two[3]), high1 = _mm_unpackhi_epi16(two[2], two[3]);
    pair[0] = _mm_unpacklo_epi32(low0, low1);
    pair[1] = _mm_unpackhi_epi32(low0, low1);
    pair[2] = _mm_unpacklo_epi32(high0, high1);
  }
};

// One block: 16 bytes to every channel array at frame j.
template <bool Streaming, int Channels>
inline void splitBlock(const uint16_t* src, uint16_t* const* out, int64_t j) {
  const Words<Channels> words(src);
  for (int k = 0; k < Channels; ++k)
    storeVector<Streaming>(out[k] + j, words.channel[k]);
}

template <bool Streaming, int Channels>
inline void splitBlock(const uint8_t* src, uint8_t* const* out, int64_t j) {
  const BytePairs<Channels> first(src), second(src + 8 * Channels);
  for (int g = 0; g < 3 && 2 * g < Channels; ++g) {
    storeVector<Streaming>(out[2 * g] + j, _mm_unpacklo_epi64(first.pair[g], second.pair[g]));
    if (2 * g + 1 < Channels)
      storeVector<Streaming>(out[2 * g + 1] + j, _mm_unpackhi_epi64(first.pair[g], second.pair[g]));
  }
}

}  // namespace

template <int Channels, class T>
void deinterleaveByTranspose(const T* src, int count, T* const* dst) {
  if (count <= 0)
    return;
  constexpr int framesPerBlock = 16 / sizeof(T);
  constexpr int block = Channels * framesPerBlock;
  // The last frame's load reads 8 elements from its start.
  constexpr int reach = Channels * (framesPerBlock - 1) + 8;
  auto blocks = [&]<bool Streaming>(int64_t from) {
    // Local copies stay in registers; a vector store may alias anything as
    // far as the compiler knows.
    T* out[Channels];
    for (int k = 0; k < Channels; ++k)
      out[k] = dst[k];
    int64_t done = from;
    for (; done + reach <= count; done += block)
      splitBlock<Streaming, Channels>(src + done, out, done / Channels);
    return done;
  };
  inThreeParts(streamingStart<Channels, 16>(dst, count), count, blocks,
               [&](int64_t from, int64_t to) { deinterleaveGenericPart<Channels>(src, from, to, dst); });
}

template void deinterleaveByTranspose<5>(const uint8_t*, int, uint8_t* const*);
template void deinterleaveByTranspose<6>(const uint8_t*, int, uint8_t* const*);
template void deinterleaveByTranspose<5>(const uint16_t*, int, uint16_t* const*);
template void deinterleaveByTranspose<6>(const uint16_t*, int, uint16_t* const*);

}  // namespace Zorvan::M
