#include "core/sample_helpers.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace Zorvan {
namespace {

// The rule every path gives: above upper becomes upper, otherwise below
// lower becomes lower. A NaN compares false both ways and stays.
template <typename T>
void clipScalar(T* samples, uint64_t count, T lower, T upper) {
  for (uint64_t i = 0; i < count; ++i) {
    const T value = samples[i];
    samples[i] = value > upper ? upper : (value < lower ? lower : value);
  }
}

// The vector forms work in a domain where packed minimum and maximum exist
// in SSE2: unsigned bytes and signed 16-bit words. The other two narrow
// types get there by flipping their sign bit (the bias), which maps their
// order onto the domain's.
struct UnsignedBytes {
  static constexpr uint64_t kLanes = 16;
  static __m128i splat(uint16_t value) { return _mm_set1_epi8(static_cast<char>(value)); }
  static __m128i clip(__m128i value, __m128i low, __m128i high) {
    return _mm_min_epu8(_mm_max_epu8(value, low), high);
  }
};

struct SignedWords {
  static constexpr uint64_t kLanes = 8;
  static __m128i splat(uint16_t value) { return _mm_set1_epi16(static_cast<short>(value)); }
  static __m128i clip(__m128i value, __m128i low, __m128i high) {
    return _mm_min_epi16(_mm_max_epi16(value, low), high);
  }
};

// Clips the whole vectors at the start of the block (lower not above upper)
// and returns how many samples they held.
template <typename Domain>
uint64_t clipVectors(void* samples, uint64_t count, uint16_t lower, uint16_t upper,
                     uint16_t bias) {
  const __m128i flip = Domain::splat(bias);
  const __m128i low = Domain::splat(lower ^ bias);
  const __m128i high = Domain::splat(upper ^ bias);
  auto* at = static_cast<__m128i*>(samples);
  uint64_t done = 0;
  for (; done + Domain::kLanes <= count; done += Domain::kLanes, ++at) {
    const __m128i value = _mm_xor_si128(_mm_loadu_si128(at), flip);
    _mm_storeu_si128(at, _mm_xor_si128(Domain::clip(value, low, high), flip));
  }
  return done;
}

template <typename T>
void clipTyped(void* samples, uint64_t count, T lower, T upper) {
  auto* typed = static_cast<T*>(samples);
  uint64_t done = 0;
  // Minimum-of-maximum equals the rule only while lower is not above upper.
  if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
    if (lower <= upper) {
      const auto lowerBits = static_cast<std::make_unsigned_t<T>>(lower);
      const auto upperBits = static_cast<std::make_unsigned_t<T>>(upper);
      if constexpr (sizeof(T) == 1)
        done = clipVectors<UnsignedBytes>(typed, count, lowerBits, upperBits,
                                          std::is_signed_v<T> ? 0x80 : 0);
      else
        done = clipVectors<SignedWords>(typed, count, lowerBits, upperBits,
                                        std::is_signed_v<T> ? 0 : 0x8000);
    }
  }
  clipScalar(typed + done, count - done, lower, upper);
}

// A bound beyond the type's range stands for the range's end rather than
// wrapping around to some value inside it.
template <typename T>
T saturate(int64_t bound) {
  if constexpr (std::is_signed_v<T>) {
    return static_cast<T>(std::clamp<int64_t>(bound, std::numeric_limits<T>::min(),
                                              std::numeric_limits<T>::max()));
  } else {
    if (bound < 0)
      return 0;
    return static_cast<T>(std::min<uint64_t>(static_cast<uint64_t>(bound),
                                             std::numeric_limits<T>::max()));
  }
}

// Rounded half away from zero and saturated like an integer bound; a NaN
// bound clips nothing, as it does for floating-point samples.
template <typename T>
T saturate(double bound, T whenNaN) {
  if (std::isnan(bound))
    return whenNaN;
  const double rounded = std::round(bound);
  constexpr T lowest = std::numeric_limits<T>::min();
  constexpr T highest = std::numeric_limits<T>::max();
  if (rounded <= static_cast<double>(lowest))
    return lowest;
  // The 64-bit maxima round up to 2^63 and 2^64 as doubles, so >= also
  // catches every value that would not convert.
  if (rounded >= static_cast<double>(highest))
    return highest;
  return static_cast<T>(rounded);
}

template <typename T>
void clipIntegerBounds(void* samples, uint64_t count, int64_t lower, int64_t upper) {
  clipTyped<T>(samples, count, saturate<T>(lower), saturate<T>(upper));
}

template <typename T>
void clipDoubleBounds(void* samples, uint64_t count, double lower, double upper) {
  if constexpr (std::is_floating_point_v<T>)
    clipTyped<T>(samples, count, static_cast<T>(lower), static_cast<T>(upper));
  else
    clipTyped<T>(samples, count, saturate<T>(lower, std::numeric_limits<T>::min()),
                 saturate<T>(upper, std::numeric_limits<T>::max()));
}

// Calls clip<T>(args...) with T the sample type of the code; false for an
// unknown code.
template <template <typename> class Clip, typename... Args>
bool dispatchClip(DataRawType type, Args... args) {
  switch (type) {
    case DataRawType::Int8: Clip<int8_t>::run(args...); return true;
    case DataRawType::Int16: Clip<int16_t>::run(args...); return true;
    case DataRawType::Int32: Clip<int32_t>::run(args...); return true;
    case DataRawType::Int64: Clip<int64_t>::run(args...); return true;
    case DataRawType::UInt8: Clip<uint8_t>::run(args...); return true;
    case DataRawType::UInt16: Clip<uint16_t>::run(args...); return true;
    case DataRawType::UInt32: Clip<uint32_t>::run(args...); return true;
    case DataRawType::UInt64: Clip<uint64_t>::run(args...); return true;
    case DataRawType::Float32: Clip<float>::run(args...); return true;
    case DataRawType::Float64: Clip<double>::run(args...); return true;
  }
  return false;
}

template <typename T>
struct ClipInteger {
  static void run(void* samples, uint64_t count, int64_t lower, int64_t upper) {
    if constexpr (std::is_floating_point_v<T>)
      clipDoubleBounds<T>(samples, count, static_cast<double>(lower), static_cast<double>(upper));
    else
      clipIntegerBounds<T>(samples, count, lower, upper);
  }
};

template <typename T>
struct ClipDouble {
  static void run(void* samples, uint64_t count, double lower, double upper) {
    clipDoubleBounds<T>(samples, count, lower, upper);
  }
};

}  // namespace

bool clipIntegerSamples(void* samples, DataRawType type, uint64_t count, int64_t lower,
                        int64_t upper) {
  return dispatchClip<ClipInteger>(type, samples, count, lower, upper);
}

bool clipSamples(void* samples, DataRawType type, uint64_t count, double lower, double upper) {
  return dispatchClip<ClipDouble>(type, samples, count, lower, upper);
}

}  // namespace Zorvan
