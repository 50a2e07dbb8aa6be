#pragma once
// Vectors of N doubles, and the samples stored from them, for the kernel
// bodies written once over any lane count (noise_runs.h, cosine_runs.h).
// Internal linkage, as there: each body's file builds its own copy for its
// instruction set. With -ffp-contract=off every operation rounds as the
// scalar one does, lane by lane.

#include <immintrin.h>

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

// a > b ? a : b and a < b ? a : b, lane by lane, as the instructions
// compute them: b where either is NaN. GCC 12 builds choose() from masks
// where one instruction does it (and warns of the unset source of the plain
// AVX-512 form, hence the zero-masking one).
template <int N>
typename DoubleLanes<N>::Units maxLanes(typename DoubleLanes<N>::Units a,
                                        typename DoubleLanes<N>::Units b) {
  using Units = typename DoubleLanes<N>::Units;
  if constexpr (N == 8)
    return sameBits<Units>(_mm512_maskz_max_pd(0xFF, sameBits<__m512d>(a), sameBits<__m512d>(b)));
  else if constexpr (N == 4)
    return sameBits<Units>(_mm256_max_pd(sameBits<__m256d>(a), sameBits<__m256d>(b)));
  else if constexpr (N == 2)
    return sameBits<Units>(_mm_max_pd(sameBits<__m128d>(a), sameBits<__m128d>(b)));
  else
    return choose<N>(a > b, a, b);
}

template <int N>
typename DoubleLanes<N>::Units minLanes(typename DoubleLanes<N>::Units a,
                                        typename DoubleLanes<N>::Units b) {
  using Units = typename DoubleLanes<N>::Units;
  if constexpr (N == 8)
    return sameBits<Units>(_mm512_maskz_min_pd(0xFF, sameBits<__m512d>(a), sameBits<__m512d>(b)));
  else if constexpr (N == 4)
    return sameBits<Units>(_mm256_min_pd(sameBits<__m256d>(a), sameBits<__m256d>(b)));
  else if constexpr (N == 2)
    return sameBits<Units>(_mm_min_pd(sameBits<__m128d>(a), sameBits<__m128d>(b)));
  else
    return choose<N>(a < b, a, b);
}

// Bytes to doubles and 32-bit wholes in [0, 255] to bytes, N lanes at a
// time. GCC 12 makes one scalar conversion per lane of
// __builtin_convertvector between bytes and wider lanes, even where the
// instruction set converts whole vectors, so the lane counts of the vector
// bodies say which instructions to use: 8 lanes are built for AVX-512, 4 for
// AVX2 and 2 for SSE4.2 (noise_*.cpp, cosine_*.cpp); others convert lane by
// lane. Both directions are exact.
template <int N>
typename DoubleLanes<N>::Units bytesToUnits(const uint8_t* bytes) {
  using Units = typename DoubleLanes<N>::Units;
  if constexpr (N == 8) {
    const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes));
    // The zero-masking form: GCC 12 warns of the unset source of the plain one.
    return sameBits<Units>(_mm512_maskz_cvtepi32_pd(0xFF, _mm256_cvtepu8_epi32(eight)));
  } else if constexpr (N == 4) {
    const __m128i four = _mm_cvtsi32_si128(loadLanes<int32_t>(bytes));
    return sameBits<Units>(_mm256_cvtepi32_pd(_mm_cvtepu8_epi32(four)));
  } else if constexpr (N == 2) {
    const __m128i two = _mm_cvtsi32_si128(loadLanes<uint16_t>(bytes));
    return sameBits<Units>(_mm_cvtepi32_pd(_mm_cvtepu8_epi32(two)));
  } else {
    return __builtin_convertvector(loadLanes<typename SampleLanes<uint8_t, N>::type>(bytes), Units);
  }
}

template <int N>
typename SampleLanes<uint8_t, N>::type wholesToBytes(typename DoubleLanes<N>::Wholes wholes) {
  using Bytes = typename SampleLanes<uint8_t, N>::type;
  if constexpr (N == 8) {
    // Packing works within 128-bit halves: bytes 0-3 of each half hold the
    // half's four lanes.
    const __m256i words = _mm256_packus_epi32(sameBits<__m256i>(wholes), sameBits<__m256i>(wholes));
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const __m128i both =
        _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
    return loadLanes<Bytes>(&both);
  } else if constexpr (N == 4 || N == 2) {
    __m128i four{};
    __builtin_memcpy(&four, &wholes, sizeof wholes);
    const __m128i words = _mm_packus_epi32(four, four);
    const __m128i bytes = _mm_packus_epi16(words, words);
    return loadLanes<Bytes>(&bytes);
  } else {
    return __builtin_convertvector(wholes, Bytes);
  }
}

// Comparison masks as 32-bit wholes (a true lane is -1), and 32-bit wholes
// as doubles: for 4 lanes GCC 12 narrows each mask with five shuffles where
// one picks the low halves, and for 4 and 8 converts the wholes in two
// halves where one instruction converts them all.
template <int N>
typename DoubleLanes<N>::Units wholesToUnits(typename DoubleLanes<N>::Wholes wholes) {
  using Units = typename DoubleLanes<N>::Units;
  if constexpr (N == 8)
    return sameBits<Units>(_mm512_maskz_cvtepi32_pd(0xFF, sameBits<__m256i>(wholes)));
  else if constexpr (N == 4)
    return sameBits<Units>(_mm256_cvtepi32_pd(sameBits<__m128i>(wholes)));
  else
    return __builtin_convertvector(wholes, typename DoubleLanes<N>::Units);
}

template <int N>
typename DoubleLanes<N>::Wholes maskToWholes(typename DoubleLanes<N>::Mask mask) {
  if constexpr (N == 4) {
    const __m256i lows = _mm256_permutevar8x32_epi32(sameBits<__m256i>(mask),
                                                     _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
    return sameBits<typename DoubleLanes<N>::Wholes>(_mm256_castsi256_si128(lows));
  } else {
    return __builtin_convertvector(mask, typename DoubleLanes<N>::Wholes);
  }
}

// storeClamped of sample_store.h on N lanes, for types of at most 16 bits
// and floating types: the lower bound first, then the upper one. A floating
// sample keeps a NaN; an integer one takes NaN as below every bound. The
// clamped integer value lies within the type, so its 32-bit truncation and
// the rest are exact and round half away from zero as roundHalfAway does;
// an unsigned one, never negative, needs only one addition before its
// truncation.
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
    // y >= low ? y : low, then high < above ? high : above: where the two
    // are equal either is the same value.
    const Units above = maxLanes<N>(y, low);
    const Units t = minLanes<N>(above, high);
    if constexpr (std::is_unsigned_v<T>) {
      // t lies in [0, 65535]: adding the largest double below one half and
      // truncating rounds half away from zero exactly. A tie k + 0.5 sums
      // to k + 1 - 2^-54, which rounds up to k + 1, as ulp(k + 1) / 2 is at
      // least 2^-54; anything below the tie stays below k + 1.
      const typename Lanes::Wholes rounded =
          __builtin_convertvector(t + 0x1.fffffffffffffp-2, typename Lanes::Wholes);
      if constexpr (std::is_same_v<T, uint8_t>)
        return wholesToBytes<N>(rounded);
      else
        return __builtin_convertvector(rounded, Samples);
    }
    const typename Lanes::Wholes whole = __builtin_convertvector(t, typename Lanes::Wholes);
    const Units rest = t - wholesToUnits<N>(whole);
    const typename Lanes::Wholes rounded =
        whole - maskToWholes<N>(rest >= 0.5) + maskToWholes<N>(rest <= -0.5);
    if constexpr (std::is_same_v<T, uint8_t>)
      return wholesToBytes<N>(rounded);
    else
      return __builtin_convertvector(rounded, Samples);
  }
}

}  // namespace
}  // namespace Zorvan::M
