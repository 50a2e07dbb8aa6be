// De-interleave bodies for SSE4.2: whole blocks are split with byte shuffles
// (SSSE3), blends (SSE4.1) and unpacks, the rest goes through the generic
// body.
#include "kernels/deinterleave.h"
#include "kernels/streaming_stores.h"

#include <immintrin.h>

#include <array>

namespace Zorvan::M {
namespace {

using Mask = std::array<uint8_t, 16>;

inline __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m128i vector(const Mask& mask) { return load(mask.data()); }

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

// Three channels in three vectors: 16 bytes hold a number of elements that
// is not a multiple of three, so within the three vectors every byte
// position holds channel k in exactly one of them. A blend therefore
// gathers all of channel k in one vector, and one shuffle puts it in frame
// order.
template <int ElementSize>
struct ThreeChannels {
  static constexpr int elements = 16 / ElementSize;

  // The vector (0 to 2) whose byte p holds channel k.
  static constexpr int part(int k, int p) {
    for (int q = 0; q < 3; ++q) {
      if ((q * elements + p / ElementSize) % 3 == k)
        return q;
    }
    return -1;
  }
  static constexpr Mask blendMask(int k, int q) {
    Mask mask{};
    for (int p = 0; p < 16; ++p)
      mask[p] = part(k, p) == q ? 0x80 : 0;
    return mask;
  }
  static constexpr Mask orderMask(int k) {
    Mask mask{};
    for (int p = 0; p < 16; ++p) {
      const int q = part(k, p);
      const int frame = (q * elements + p / ElementSize) / 3;
      for (int b = 0; b < ElementSize; ++b)
        mask[frame * ElementSize + b] = static_cast<uint8_t>(p / ElementSize * ElementSize + b);
    }
    return mask;
  }

  // 16-bit elements are blended by immediates, which cost less than byte
  // blends through a mask vector: bit p takes element p from the second
  // operand.
  static constexpr int wordBlend(int k, int q) {
    int bits = 0;
    for (int p = 0; p < 8; ++p)
      bits |= part(k, 2 * p) == q ? 1 << p : 0;
    return bits;
  }

  // The masks are constants: computed in the loop below, with k not known
  // to the compiler, they would cost every call more than a short block.
  __m128i fromSecond[3], fromThird[3], order[3];
  ThreeChannels() {
    static constexpr Mask second[3] = {blendMask(0, 1), blendMask(1, 1), blendMask(2, 1)};
    static constexpr Mask third[3] = {blendMask(0, 2), blendMask(1, 2), blendMask(2, 2)};
    static constexpr Mask orders[3] = {orderMask(0), orderMask(1), orderMask(2)};
    for (int k = 0; k < 3; ++k) {
      fromSecond[k] = vector(second[k]);
      fromThird[k] = vector(third[k]);
      order[k] = vector(orders[k]);
    }
  }

  template <int K>
  inline __m128i gather(__m128i a, __m128i b, __m128i c) const {
    if constexpr (ElementSize == 2) {
      // Named constants: an immediate computed in the call is folded only
      // when optimising, and an unoptimised build refuses it.
      constexpr int fromB = wordBlend(K, 1), fromC = wordBlend(K, 2);
      return _mm_blend_epi16(_mm_blend_epi16(a, b, fromB), c, fromC);
    } else {
      return _mm_blendv_epi8(_mm_blendv_epi8(a, b, fromSecond[K]), c, fromThird[K]);
    }
  }

  // 48 bytes of src; writes 16 bytes to each out[k] + offset.
  template <bool Streaming, class T>
  inline void split(const T* src, T* const* out, int64_t offset) const {
    const __m128i a = load(src), b = load(src + elements), c = load(src + 2 * elements);
    storeVector<Streaming>(out[0] + offset, _mm_shuffle_epi8(gather<0>(a, b, c), order[0]));
    storeVector<Streaming>(out[1] + offset, _mm_shuffle_epi8(gather<1>(a, b, c), order[1]));
    storeVector<Streaming>(out[2] + offset, _mm_shuffle_epi8(gather<2>(a, b, c), order[2]));
  }
};

// Four vectors of whole frames in, one vector per channel out: group each
// vector by channel, then transpose the 4 x 4 grid of 32-bit groups.
template <bool Streaming, class T>
inline void splitFour(const T* src, T* const* out, int64_t offset, __m128i group) {
  constexpr int elements = 16 / sizeof(T);
  const __m128i a = _mm_shuffle_epi8(load(src), group);
  const __m128i b = _mm_shuffle_epi8(load(src + elements), group);
  const __m128i c = _mm_shuffle_epi8(load(src + 2 * elements), group);
  const __m128i d = _mm_shuffle_epi8(load(src + 3 * elements), group);
  const __m128i ab01 = _mm_unpacklo_epi32(a, b), ab23 = _mm_unpackhi_epi32(a, b);
  const __m128i cd01 = _mm_unpacklo_epi32(c, d), cd23 = _mm_unpackhi_epi32(c, d);
  storeVector<Streaming>(out[0] + offset, _mm_unpacklo_epi64(ab01, cd01));
  storeVector<Streaming>(out[1] + offset, _mm_unpackhi_epi64(ab01, cd01));
  storeVector<Streaming>(out[2] + offset, _mm_unpacklo_epi64(ab23, cd23));
  storeVector<Streaming>(out[3] + offset, _mm_unpackhi_epi64(ab23, cd23));
}

// Two vectors of whole frames in, one vector per channel out.
template <bool Streaming, class T>
inline void splitTwo(const T* src, T* const* out, int64_t offset, __m128i group) {
  constexpr int elements = 16 / sizeof(T);
  const __m128i x = _mm_shuffle_epi8(load(src), group);
  const __m128i y = _mm_shuffle_epi8(load(src + elements), group);
  storeVector<Streaming>(out[0] + offset, _mm_unpacklo_epi64(x, y));
  storeVector<Streaming>(out[1] + offset, _mm_unpackhi_epi64(x, y));
}

// Runs step(src + Channels * j, out, j) for the whole blocks of Block
// samples from sample `from` on, j counting frames; returns where it
// stopped. The channel pointers are local copies so that they stay in
// registers: a vector store may alias anything as far as the compiler knows.
template <bool Streaming, int Channels, int Block, class T, class Step>
inline int64_t splitBlocks(const T* src, int64_t from, int64_t count, T* const* dst, const Step& step) {
  constexpr int framesPerBlock = Block / Channels;
  T* out[Channels];
  for (int k = 0; k < Channels; ++k)
    out[k] = dst[k];
  const int64_t end = from + (count - from) / Block * Block;
  const T* in = src + from;
  int64_t frame = from / Channels;
  // Two blocks per turn of the loop: the loads and stores, not the
  // shuffles, are what limits a block of 128-bit vectors.
#pragma GCC unroll 2
  for (const T* stop = src + end; in != stop; in += Block, frame += framesPerBlock)
    step.template operator()<Streaming>(in, out, frame);
  return end;
}

// Splits whole blocks with the step and the samples around them with the
// generic body. Large blocks whose destinations can be aligned together are
// written with streaming stores.
template <int Channels, int Block, class T, class Step>
void split(const T* src, int count, T* const* dst, const Step& step) {
  if (count <= 0)
    return;
  auto blocks = [&]<bool Streaming>(int64_t from) {
    return splitBlocks<Streaming, Channels, Block>(src, from, count, dst, step);
  };
  inThreeParts(streamingStart<Channels, 16>(dst, count), count, blocks,
               [&](int64_t from, int64_t to) { deinterleaveGenericPart<Channels>(src, from, to, dst); });
}

}  // namespace

void deinterleave2U8Sse42(const uint8_t* src, int count, uint8_t* const* dst) {
  const __m128i group = vector(groupMask<2, 1>());
  split<2, 32>(src, count, dst, [&]<bool Streaming>(const uint8_t* in, uint8_t* const* out, int64_t j) {
    splitTwo<Streaming>(in, out, j, group);
  });
}

void deinterleave3U8Sse42(const uint8_t* src, int count, uint8_t* const* dst) {
  const ThreeChannels<1> three;
  split<3, 96>(src, count, dst, [&]<bool Streaming>(const uint8_t* in, uint8_t* const* out, int64_t j) {
    three.split<Streaming>(in, out, j);
    three.split<Streaming>(in + 48, out, j + 16);
  });
}

void deinterleave4U8Sse42(const uint8_t* src, int count, uint8_t* const* dst) {
  const __m128i group = vector(groupMask<4, 1>());
  split<4, 64>(src, count, dst, [&]<bool Streaming>(const uint8_t* in, uint8_t* const* out, int64_t j) {
    splitFour<Streaming>(in, out, j, group);
  });
}

void deinterleave2U16Sse42(const uint16_t* src, int count, uint16_t* const* dst) {
  const __m128i group = vector(groupMask<2, 2>());
  split<2, 16>(src, count, dst, [&]<bool Streaming>(const uint16_t* in, uint16_t* const* out, int64_t j) {
    splitTwo<Streaming>(in, out, j, group);
  });
}

void deinterleave3U16Sse42(const uint16_t* src, int count, uint16_t* const* dst) {
  const ThreeChannels<2> three;
  split<3, 48>(src, count, dst, [&]<bool Streaming>(const uint16_t* in, uint16_t* const* out, int64_t j) {
    three.split<Streaming>(in, out, j);
    three.split<Streaming>(in + 24, out, j + 8);
  });
}

void deinterleave4U16Sse42(const uint16_t* src, int count, uint16_t* const* dst) {
  const __m128i group = vector(groupMask<4, 2>());
  split<4, 32>(src, count, dst, [&]<bool Streaming>(const uint16_t* in, uint16_t* const* out, int64_t j) {
    splitFour<Streaming>(in, out, j, group);
  });
}

}  // namespace Zorvan::M
