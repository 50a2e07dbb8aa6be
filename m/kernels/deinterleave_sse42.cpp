// De-interleave bodies for SSE4.2: whole blocks are split with byte shuffles
// (SSSE3) and unpacks, the rest goes through the generic body.
#include "kernels/deinterleave.h"
#include "kernels/streaming_stores.h"

#include <immintrin.h>

#include <array>

namespace Zorvan::M {
namespace {

using Mask = std::array<uint8_t, 16>;

inline __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
template <bool Streaming>
inline void store(void* p, __m128i v) {
  if constexpr (Streaming)
    _mm_stream_si128(static_cast<__m128i*>(p), v);
  else
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}
inline __m128i shuffle(__m128i v, const Mask& mask) {
  return _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask.data())));
}

// Shuffle that takes, from input vector `part` of `Channels` consecutive
// vectors, the bytes that belong to output vector `channel`; 0x80 clears
// the bytes that other parts fill.
template <int Channels, int ElementSize>
constexpr Mask gatherMask(int channel, int part) {
  Mask mask{};
  for (int p = 0; p < 16; ++p) {
    const int element = p / ElementSize;
    const int source = (Channels * element + channel) * ElementSize + p % ElementSize - 16 * part;
    mask[p] = source >= 0 && source < 16 ? static_cast<uint8_t>(source) : 0x80;
  }
  return mask;
}

// Shuffle that groups one vector's elements by channel (all of channel 0
// first), for vectors that hold whole frames.
template <int Channels, int ElementSize>
constexpr Mask groupMask() {
  constexpr int frames = 16 / (Channels * ElementSize);
  Mask mask{};
  for (int p = 0; p < 16; ++p) {
    const int element = p / ElementSize;
    const int channel = element / frames;
    const int frame = element % frames;
    mask[p] = static_cast<uint8_t>((frame * Channels + channel) * ElementSize + p % ElementSize);
  }
  return mask;
}

// Three vectors in, one vector per channel out.
template <bool Streaming, int ElementSize>
inline void splitThree(const void* src, void* const* dst, int outOffsetBytes) {
  static constexpr Mask masks[3][3] = {
      {gatherMask<3, ElementSize>(0, 0), gatherMask<3, ElementSize>(0, 1), gatherMask<3, ElementSize>(0, 2)},
      {gatherMask<3, ElementSize>(1, 0), gatherMask<3, ElementSize>(1, 1), gatherMask<3, ElementSize>(1, 2)},
      {gatherMask<3, ElementSize>(2, 0), gatherMask<3, ElementSize>(2, 1), gatherMask<3, ElementSize>(2, 2)},
  };
  const auto* bytes = static_cast<const unsigned char*>(src);
  const __m128i a = load(bytes), b = load(bytes + 16), c = load(bytes + 32);
  for (int k = 0; k < 3; ++k) {
    const __m128i out = _mm_or_si128(_mm_or_si128(shuffle(a, masks[k][0]), shuffle(b, masks[k][1])),
                                     shuffle(c, masks[k][2]));
    store<Streaming>(static_cast<unsigned char*>(dst[k]) + outOffsetBytes, out);
  }
}

// Four vectors of whole frames in, one vector per channel out: group each
// vector by channel, then transpose the 4 x 4 grid of 32-bit groups.
template <bool Streaming, int ElementSize>
inline void splitFour(const void* src, void* const* dst, int outOffsetBytes) {
  static constexpr Mask group = groupMask<4, ElementSize>();
  const auto* bytes = static_cast<const unsigned char*>(src);
  const __m128i a = shuffle(load(bytes), group), b = shuffle(load(bytes + 16), group);
  const __m128i c = shuffle(load(bytes + 32), group), d = shuffle(load(bytes + 48), group);
  const __m128i ab01 = _mm_unpacklo_epi32(a, b), ab23 = _mm_unpackhi_epi32(a, b);
  const __m128i cd01 = _mm_unpacklo_epi32(c, d), cd23 = _mm_unpackhi_epi32(c, d);
  const __m128i channels[4] = {_mm_unpacklo_epi64(ab01, cd01), _mm_unpackhi_epi64(ab01, cd01),
                               _mm_unpacklo_epi64(ab23, cd23), _mm_unpackhi_epi64(ab23, cd23)};
  for (int k = 0; k < 4; ++k)
    store<Streaming>(static_cast<unsigned char*>(dst[k]) + outOffsetBytes, channels[k]);
}

// Splits the samples before `from` with the generic body, whole blocks with
// blocks.operator()<Streaming>(from) (which returns where it stopped), and
// the rest with the generic body again. Large blocks whose destinations can
// be aligned together are written with streaming stores.
template <int Channels, class T, class Blocks>
void split(const T* src, int count, T* const* dst, Blocks&& blocks) {
  int64_t done = streamingStart<Channels, 16>(dst, count);
  if (done >= 0) {
    deinterleaveGeneric<Channels>(src, static_cast<int>(done), dst);
    done = blocks.template operator()<true>(done);
    _mm_sfence();  // streaming stores are weakly ordered
  } else {
    done = blocks.template operator()<false>(0);
  }
  T* rest[Channels];
  for (int k = 0; k < Channels; ++k)
    rest[k] = dst[k] + done / Channels;
  deinterleaveGeneric<Channels>(src + done, static_cast<int>(count - done), rest);
}

template <int Channels, class T>
void untyped(T* const* dst, void* (&out)[Channels]) {
  for (int k = 0; k < Channels; ++k)
    out[k] = dst[k];
}

}  // namespace

void deinterleave2U8Sse42(const uint8_t* src, int count, uint8_t* const* dst) {
  split<2>(src, count, dst, [&]<bool Streaming>(int64_t done) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    for (; done + 32 <= count; done += 32) {
      const __m128i x = load(src + done), y = load(src + done + 16);
      store<Streaming>(dst[0] + done / 2, _mm_packus_epi16(_mm_and_si128(x, low), _mm_and_si128(y, low)));
      store<Streaming>(dst[1] + done / 2, _mm_packus_epi16(_mm_srli_epi16(x, 8), _mm_srli_epi16(y, 8)));
    }
    return done;
  });
}

void deinterleave3U8Sse42(const uint8_t* src, int count, uint8_t* const* dst) {
  void* out[3];
  untyped<3>(dst, out);
  split<3>(src, count, dst, [&]<bool Streaming>(int64_t done) {
    for (; done + 96 <= count; done += 96) {
      splitThree<Streaming, 1>(src + done, out, static_cast<int>(done / 3));
      splitThree<Streaming, 1>(src + done + 48, out, static_cast<int>(done / 3 + 16));
    }
    return done;
  });
}

void deinterleave4U8Sse42(const uint8_t* src, int count, uint8_t* const* dst) {
  void* out[4];
  untyped<4>(dst, out);
  split<4>(src, count, dst, [&]<bool Streaming>(int64_t done) {
    for (; done + 64 <= count; done += 64)
      splitFour<Streaming, 1>(src + done, out, static_cast<int>(done / 4));
    return done;
  });
}

void deinterleave2U16Sse42(const uint16_t* src, int count, uint16_t* const* dst) {
  split<2>(src, count, dst, [&]<bool Streaming>(int64_t done) {
    static constexpr Mask group = groupMask<2, 2>();
    for (; done + 16 <= count; done += 16) {
      const __m128i x = shuffle(load(src + done), group), y = shuffle(load(src + done + 8), group);
      store<Streaming>(dst[0] + done / 2, _mm_unpacklo_epi64(x, y));
      store<Streaming>(dst[1] + done / 2, _mm_unpackhi_epi64(x, y));
    }
    return done;
  });
}

void deinterleave3U16Sse42(const uint16_t* src, int count, uint16_t* const* dst) {
  void* out[3];
  untyped<3>(dst, out);
  split<3>(src, count, dst, [&]<bool Streaming>(int64_t done) {
    for (; done + 48 <= count; done += 48) {
      splitThree<Streaming, 2>(src + done, out, static_cast<int>(done / 3 * 2));
      splitThree<Streaming, 2>(src + done + 24, out, static_cast<int>((done / 3 + 8) * 2));
    }
    return done;
  });
}

void deinterleave4U16Sse42(const uint16_t* src, int count, uint16_t* const* dst) {
  void* out[4];
  untyped<4>(dst, out);
  split<4>(src, count, dst, [&]<bool Streaming>(int64_t done) {
    for (; done + 32 <= count; done += 32)
      splitFour<Streaming, 2>(src + done, out, static_cast<int>(done / 4 * 2));
    return done;
  });
}

}  // namespace Zorvan::M
