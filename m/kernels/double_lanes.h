#pragma once
// Vectors of N doubles, and the samples stored from them, for the kernel
// bodies written once over any lane count (noise_runs.h, cosine_runs.h).
// Internal linkage, as there: each body's file builds its own copy for its
// instruction set. With -ffp-contract=off every operation rounds as the
// scalar one does, lane by lane.

#include <cstdint>
#include <type_traits>

namespace Zorvan::M {
namespace {

// N lanes of doubles, of their bits, of comparison masks (a true lane is
// -1) and of 32-bit wholes.
template <int N>
struct DoubleLanes {
  typedef double Units __attribute__((vector_size(N * 8)));
  typedef uint64_t Bits __attribute__((vector_size(N * 8)));
  typedef int64_t Mask __attribute__((vector_size(N * 8)));
  typedef int32_t Wholes __attribute__((vector_size(N * 4)));
};

template <typename T, int N>
struct SampleLanes {
  typedef T type __attribute__((vector_size(N * sizeof(T))));
};

template <class To, class From>
To sameBits(From from) {
  static_assert(sizeof(To) == sizeof(From));
  To to;
  __builtin_memcpy(&to, &from, sizeof to);
  return to;
}

template <class V>
V loadLanes(const void* p) {
  V v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

template <class V>
void storeLanes(void* p, V v) {
  __builtin_memcpy(p, &v, sizeof v);
}

// where ? a : b, lane by lane.
template <int N>
typename DoubleLanes<N>::Units choose(typename DoubleLanes<N>::Mask where,
                                      typename DoubleLanes<N>::Units a,
                                      typename DoubleLanes<N>::Units b) {
  using Bits = typename DoubleLanes<N>::Bits;
  const Bits mask = sameBits<Bits>(where);
  return sameBits<typename DoubleLanes<N>::Units>((sameBits<Bits>(a) & mask) |
                                                  (sameBits<Bits>(b) & ~mask));
}

// storeClamped of sample_store.h on N lanes, for types of at most 16 bits
// and floating types: the lower bound first, then the upper one. A floating
// sample keeps a NaN; an integer one takes NaN as below every bound. The
// clamped integer value lies within the type, so its 32-bit truncation and
// the rest are exact and round half away from zero as roundHalfAway does.
template <int N, typename T>
typename SampleLanes<T, N>::type storeClampedLanes(typename DoubleLanes<N>::Units y, T min,
                                                   T max) {
  using Lanes = DoubleLanes<N>;
  using Units = typename Lanes::Units;
  using Samples = typename SampleLanes<T, N>::type;
  const Units low = Units{} + static_cast<double>(min);
  const Units high = Units{} + static_cast<double>(max);
  if constexpr (std::is_floating_point_v<T>) {
    const Units t = choose<N>(low > y, low, y);
    return __builtin_convertvector(choose<N>(high < t, high, t), Samples);
  } else {
    static_assert(sizeof(T) <= 2);
    const Units above = choose<N>(y >= low, y, low);
    const Units t = choose<N>(high < above, high, above);
    const typename Lanes::Wholes whole = __builtin_convertvector(t, typename Lanes::Wholes);
    const Units rest = t - __builtin_convertvector(whole, Units);
    const typename Lanes::Wholes rounded =
        whole - __builtin_convertvector(rest >= 0.5, typename Lanes::Wholes) +
        __builtin_convertvector(rest <= -0.5, typename Lanes::Wholes);
    return __builtin_convertvector(rounded, Samples);
  }
}

}  // namespace
}  // namespace Zorvan::M
