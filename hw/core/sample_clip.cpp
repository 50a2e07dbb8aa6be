#include "core/sample_helpers.h"

#include <emmintrin.h>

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

// Bytes through the unsigned minimum and maximum; signed bytes flip their
// sign bit first (bias 0x80), which maps their order onto the unsigned one.
void clipBytes(uint8_t* samples, uint64_t count, uint8_t lower, uint8_t upper, uint8_t bias) {
  const __m128i flip = _mm_set1_epi8(static_cast<char>(bias));
  const __m128i low = _mm_set1_epi8(static_cast<char>(lower ^ bias));
  const __m128i high = _mm_set1_epi8(static_cast<char>(upper ^ bias));
  uint64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    auto* at = reinterpret_cast<__m128i*>(samples + i);
    const __m128i value = _mm_xor_si128(_mm_loadu_si128(at), flip);
    const __m128i clipped = _mm_min_epu8(_mm_max_epu8(value, low), high);
    _mm_storeu_si128(at, _mm_xor_si128(clipped, flip));
  }
  for (; i < count; ++i) {
    const uint8_t value = samples[i] ^ bias;
    samples[i] = static_cast<uint8_t>(std::min(std::max(value, uint8_t(lower ^ bias)),
                                               uint8_t(upper ^ bias)) ^ bias);
  }
}

// 16-bit words through the signed minimum and maximum; unsigned words flip
// their sign bit first (bias 0x8000).
void clipWords(uint16_t* samples, uint64_t count, uint16_t lower, uint16_t upper, uint16_t bias) {
  const __m128i flip = _mm_set1_epi16(static_cast<short>(bias));
  const __m128i low = _mm_set1_epi16(static_cast<short>(lower ^ bias));
  const __m128i high = _mm_set1_epi16(static_cast<short>(upper ^ bias));
  uint64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    auto* at = reinterpret_cast<__m128i*>(samples + i);
    const __m128i value = _mm_xor_si128(_mm_loadu_si128(at), flip);
    const __m128i clipped = _mm_min_epi16(_mm_max_epi16(value, low), high);
    _mm_storeu_si128(at, _mm_xor_si128(clipped, flip));
  }
  for (; i < count; ++i) {
    const auto value = static_cast<int16_t>(samples[i] ^ bias);
    const auto clipped = std::min(std::max(value, static_cast<int16_t>(lower ^ bias)),
                                  static_cast<int16_t>(upper ^ bias));
    samples[i] = static_cast<uint16_t>(static_cast<uint16_t>(clipped) ^ bias);
  }
}

template <typename T>
void clipTyped(void* samples, uint64_t count, T lower, T upper) {
  auto* typed = static_cast<T*>(samples);
  // Minimum-of-maximum equals the rule only while lower is not above upper.
  if constexpr (sizeof(T) == 1 && std::is_integral_v<T>) {
    if (lower <= upper) {
      const uint8_t bias = std::is_signed_v<T> ? 0x80 : 0;
      clipBytes(reinterpret_cast<uint8_t*>(typed), count, static_cast<uint8_t>(lower),
                static_cast<uint8_t>(upper), bias);
      return;
    }
  } else if constexpr (sizeof(T) == 2) {
    if (lower <= upper) {
      const uint16_t bias = std::is_signed_v<T> ? 0 : 0x8000;
      clipWords(reinterpret_cast<uint16_t*>(typed), count, static_cast<uint16_t>(lower),
                static_cast<uint16_t>(upper), bias);
      return;
    }
  }
  clipScalar(typed, count, lower, upper);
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
