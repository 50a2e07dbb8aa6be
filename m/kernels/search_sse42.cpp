// SSE4.2 block searches for u8 and u16 samples; this file alone is compiled
// for SSE4.2. Every condition is tested through one reduction per block: the
// maximum or minimum of the samples (for a band, of the samples minus the
// lower bound, which turns the band into one unsigned comparison). Data
// without a match costs a few vector instructions per 64 samples; only the
// block that holds the match is looked at lane by lane.
#include "search_bodies.h"

#include <immintrin.h>

namespace Zorvan::M {
namespace {

constexpr uint64_t blockSamples = 64;

// Lane operations of one unsigned sample width. Masks come from
// _mm_movemask_epi8: one bit per byte, so a u16 lane owns two bits.
struct Bytes {
  using T = uint8_t;
  static constexpr int lanes = 16;
  static constexpr int bytesPerLane = 1;
  static __m128i splat(T v) { return _mm_set1_epi8(static_cast<char>(v)); }
  static __m128i max(__m128i a, __m128i b) { return _mm_max_epu8(a, b); }
  static __m128i min(__m128i a, __m128i b) { return _mm_min_epu8(a, b); }
  static __m128i equal(__m128i a, __m128i b) { return _mm_cmpeq_epi8(a, b); }
  static __m128i subtract(__m128i a, __m128i b) { return _mm_sub_epi8(a, b); }
};

struct Words {
  using T = uint16_t;
  static constexpr int lanes = 8;
  static constexpr int bytesPerLane = 2;
  static __m128i splat(T v) { return _mm_set1_epi16(static_cast<short>(v)); }
  static __m128i max(__m128i a, __m128i b) { return _mm_max_epu16(a, b); }
  static __m128i min(__m128i a, __m128i b) { return _mm_min_epu16(a, b); }
  static __m128i equal(__m128i a, __m128i b) { return _mm_cmpeq_epi16(a, b); }
  static __m128i subtract(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
};

constexpr unsigned allLanes = 0xFFFF;

// The comparison with one bound that decides a lane once the samples have
// been shifted (bands) or not (levels).
enum class Test { AtOrAbove, Above, AtOrBelow, Below };

constexpr bool takesMaximum(Test t) { return t == Test::AtOrAbove || t == Test::Above; }

template <class W, Test test>
unsigned lanesPassing(__m128i v, __m128i bound) {
  if constexpr (test == Test::AtOrAbove)
    return static_cast<unsigned>(_mm_movemask_epi8(W::equal(W::max(v, bound), v)));
  else if constexpr (test == Test::Above)
    return ~static_cast<unsigned>(_mm_movemask_epi8(W::equal(W::min(v, bound), v))) & allLanes;
  else if constexpr (test == Test::AtOrBelow)
    return static_cast<unsigned>(_mm_movemask_epi8(W::equal(W::min(v, bound), v)));
  else
    return ~static_cast<unsigned>(_mm_movemask_epi8(W::equal(W::max(v, bound), v))) & allLanes;
}

template <class W, bool shifted>
__m128i load(const typename W::T* p, __m128i shift) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if constexpr (shifted)
    return W::subtract(v, shift);
  else
    return v;
}

// The maximum (or minimum) of n vectors from p, folded as a tree so that the
// folds do not wait on each other.
template <class W, bool shifted, bool maximum, int n>
__m128i reduce(const typename W::T* p, __m128i shift) {
  if constexpr (n == 1) {
    return load<W, shifted>(p, shift);
  } else {
    const __m128i a = reduce<W, shifted, maximum, n / 2>(p, shift);
    const __m128i b = reduce<W, shifted, maximum, n / 2>(p + n / 2 * W::lanes, shift);
    return maximum ? W::max(a, b) : W::min(a, b);
  }
}

// Searches for the first sample x (shifted: x - shift, wrapping) that passes
// the test against bound. Two blocks are reduced per step while at least
// two remain, so that each branch covers 128 samples.
template <class W, bool shifted, Test test>
uint64_t search(const typename W::T* data, uint64_t count, uint64_t from, __m128i shift,
                __m128i bound, Condition<typename W::T> condition) {
  using T = typename W::T;
  constexpr int vectorsPerBlock = blockSamples / W::lanes;
  constexpr bool maximum = takesMaximum(test);
  // The first lane that passes in the blocks at p; the caller knows one does.
  const auto locate = [&](const T* p, int blocks) -> uint64_t {
    for (int k = 0; k < blocks * vectorsPerBlock; ++k) {
      const unsigned lanes = lanesPassing<W, test>(load<W, shifted>(p + k * W::lanes, shift), bound);
      if (lanes != 0)
        return static_cast<uint64_t>(p - data) + k * W::lanes +
               static_cast<unsigned>(__builtin_ctz(lanes)) / W::bytesPerLane;
    }
    return static_cast<uint64_t>(p - data) + blocks * blockSamples;
  };

  uint64_t blocks = (count - from) / blockSamples;
  const T* p = data + from;
  for (; blocks >= 2; blocks -= 2, p += 2 * blockSamples) {
    const __m128i r = reduce<W, shifted, maximum, 2 * vectorsPerBlock>(p, shift);
    if (lanesPassing<W, test>(r, bound) != 0)
      return locate(p, 2);
  }
  if (blocks == 1) {
    if (lanesPassing<W, test>(reduce<W, shifted, maximum, vectorsPerBlock>(p, shift), bound) != 0)
      return locate(p, 1);
    p += blockSamples;
  }
  const uint64_t tail = static_cast<uint64_t>(p - data);
  return tail == count ? count : scanSamples(data, count, tail, condition);
}

template <class W>
uint64_t dispatch(const typename W::T* data, uint64_t count, uint64_t from,
                  Condition<typename W::T> c) {
  if (from >= count)
    return count;
  const __m128i none = _mm_setzero_si128();
  const __m128i level = W::splat(c.lower);
  switch (c.match) {
    case Match::AtOrAbove: return search<W, false, Test::AtOrAbove>(data, count, from, none, level, c);
    case Match::Above: return search<W, false, Test::Above>(data, count, from, none, level, c);
    case Match::AtOrBelow: return search<W, false, Test::AtOrBelow>(data, count, from, none, level, c);
    case Match::Below: return search<W, false, Test::Below>(data, count, from, none, level, c);
    case Match::Inside:
    case Match::Outside:
      break;
  }
  // With lower > upper no sample is inside and every sample is outside.
  if (c.lower > c.upper)
    return c.match == Match::Inside ? count : from;
  // lower <= x <= upper exactly when x - lower, wrapping, is at most
  // upper - lower.
  const __m128i width = W::splat(static_cast<typename W::T>(c.upper - c.lower));
  if (c.match == Match::Inside)
    return search<W, true, Test::AtOrBelow>(data, count, from, level, width, c);
  return search<W, true, Test::Above>(data, count, from, level, width, c);
}

}  // namespace

uint64_t blockSearchSse42(const uint8_t* data, uint64_t count, uint64_t from,
                          Condition<uint8_t> condition) {
  return dispatch<Bytes>(data, count, from, condition);
}

uint64_t blockSearchSse42(const uint16_t* data, uint64_t count, uint64_t from,
                          Condition<uint16_t> condition) {
  return dispatch<Words>(data, count, from, condition);
}

}  // namespace Zorvan::M
