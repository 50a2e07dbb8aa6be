/*
 * Decides from a block of samples whether the range should step up, step down or stay.
 * autoRangeStep picks the sample type, integerStep or floatStep turns the four fractions into
 * thresholds of that type, and decide tests the samples against them. The thresholds are worked
 * out once per call, so the samples themselves need no scaling.
 */
#include "devices/auto_range_step.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace Zorvan {

namespace {

bool isZero(double value) { return std::fabs(value) < 1e-12; }

template <typename T>
__int128 widened(int64_t code) {
  // Limits of unsigned types arrive as the bits of an int64_t: -1 stands for 18446744073709551615
  // with uint64_t.
  if constexpr (std::is_unsigned_v<T>)
    return static_cast<__int128>(static_cast<uint64_t>(code));
  else
    return code;
}

// For int8_t with limits -128 and 127 and a fraction of 0.5, the product 127.5 rounds to 128 and
// the threshold is 0.
template <typename T>
T rawThreshold(int64_t rawMin, int64_t rawMax, double fraction) {
  const __int128 min = widened<T>(rawMin);
  const __int128 max = widened<T>(rawMax);
  const double product = static_cast<double>(max - min) * fraction;
  // std::round rounds halves away from zero; a NaN step counts as none.
  const double rounded = std::isnan(product) ? 0.0 : std::round(product);
  // Converting a double too large for __int128 is undefined, so the offset is held to 2^100 first.
  // That still lies beyond every 64-bit code, so the final clamp gives the same result.
  constexpr double kLimit = 0x1p100;
  const __int128 threshold = min + static_cast<__int128>(std::clamp(rounded, -kLimit, kLimit));
  return static_cast<T>(std::clamp<__int128>(threshold, std::numeric_limits<T>::min(),
                                             std::numeric_limits<T>::max()));
}

template <typename T>
struct Thresholds {
  T hiUp, hiDown, loUp, loDown;
};

// Whether the predicate holds for any of count samples. Tested a block of
// samples at a time without a branch per sample, so the loop vectorises;
// the search still ends at the first block that holds one.
template <typename T, typename Predicate>
bool anySample(const T* samples, uint64_t count, const Predicate& predicate) {
  constexpr uint64_t kBlock = 256;
  uint64_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    uint8_t found = 0;
    for (uint64_t j = i; j < i + kBlock; ++j)
      found |= static_cast<uint8_t>(predicate(samples[j]));
    if (found != 0)
      return true;
  }
  for (; i < count; ++i) {
    if (predicate(samples[i]))
      return true;
  }
  return false;
}

// One sample at an up edge is enough for +1 and is tested before the band, while -1 needs every
// sample inside it. With thresholds of 80 and -80 for up and 40 and -40 for down, a sample of 80
// gives +1, samples all from -40 to 40 give -1, and a single 50 among them gives 0. Combinations
// of zero fractions without a rule give 0.
template <typename T>
int decide(const T* samples, uint64_t count, const AutoRangeFractions& f,
           const Thresholds<T>& t) {
  const auto any = [&](auto predicate) { return anySample(samples, count, predicate); };
  // A NaN among float samples fails each comparison, so it prevents a step down and does not cause
  // one up.
  const auto all = [&](auto predicate) {
    return !anySample(samples, count, [&](T s) { return !predicate(s); });
  };
  const bool upZero = isZero(f.up);
  const bool downZero = isZero(f.down);
  const bool upLowZero = isZero(f.upLow);
  const bool downLowZero = isZero(f.downLow);
  if (upLowZero && downLowZero) {
    // The comparison is strict: with all four fractions 0, hiDown equals the lower limit, and
    // samples at that limit or above give no step.
    if (upZero)
      return all([&](T s) { return s < t.hiDown; }) ? -1 : 0;
    if (any([&](T s) { return s >= t.hiUp; }))
      return 1;
    if (downZero)
      return 0;
    return all([&](T s) { return s <= t.hiDown; }) ? -1 : 0;
  }
  // From here on at least one lower fraction is set. Without an up fraction the band needs both
  // its ends, and a sample on either end keeps the range.
  if (upZero) {
    if (downZero || !upLowZero || downLowZero)
      return 0;
    return all([&](T s) { return t.loDown < s && s < t.hiDown; }) ? -1 : 0;
  }
  if (!downZero) {
    if (upLowZero || downLowZero)
      return 0;
    if (any([&](T s) { return s >= t.hiUp || s <= t.loUp; }))
      return 1;
    return all([&](T s) { return t.loDown <= s && s <= t.hiDown; }) ? -1 : 0;
  }
  if (upLowZero || !downLowZero)
    return 0;
  return any([&](T s) { return s >= t.hiUp || s <= t.loUp; }) ? 1 : 0;
}

template <typename T>
int integerStep(const void* samples, uint64_t count, const AutoRangeFractions& f, int64_t rawMin,
                int64_t rawMax) {
  // The order follows the members of Thresholds: both upper values, then both lower ones.
  const Thresholds<T> t{rawThreshold<T>(rawMin, rawMax, f.up),
                        rawThreshold<T>(rawMin, rawMax, f.down),
                        rawThreshold<T>(rawMin, rawMax, f.upLow),
                        rawThreshold<T>(rawMin, rawMax, f.downLow)};
  return decide(static_cast<const T*>(samples), count, f, t);
}

template <typename T>
int floatStep(const void* samples, uint64_t count, const AutoRangeFractions& f, double min,
              double max) {
  const auto threshold = [&](double fraction) {
    return static_cast<T>(min + (max - min) * fraction);
  };
  const Thresholds<T> t{threshold(f.up), threshold(f.down), threshold(f.upLow),
                        threshold(f.downLow)};
  return decide(static_cast<const T*>(samples), count, f, t);
}

}  // namespace

// Gives the very threshold integerStep compares with; __int128 holds the results of int64_t and
// uint64_t alike.
__int128 autoRangeRawThreshold(DataRawType type, int64_t rawMin, int64_t rawMax,
                               double fraction) {
  switch (type) {
  case DataRawType::Int8:
    return rawThreshold<int8_t>(rawMin, rawMax, fraction);
  case DataRawType::Int16:
    return rawThreshold<int16_t>(rawMin, rawMax, fraction);
  case DataRawType::Int32:
    return rawThreshold<int32_t>(rawMin, rawMax, fraction);
  case DataRawType::Int64:
    return rawThreshold<int64_t>(rawMin, rawMax, fraction);
  case DataRawType::UInt8:
    return rawThreshold<uint8_t>(rawMin, rawMax, fraction);
  case DataRawType::UInt16:
    return rawThreshold<uint16_t>(rawMin, rawMax, fraction);
  case DataRawType::UInt32:
    return rawThreshold<uint32_t>(rawMin, rawMax, fraction);
  case DataRawType::UInt64:
    return rawThreshold<uint64_t>(rawMin, rawMax, fraction);
  default:
    return 0;
  }
}

int autoRangeStep(DataRawType type, const void* samples, uint64_t count,
                  const AutoRangeFractions& fractions, int64_t rawMin, int64_t rawMax,
                  double valueMin, double valueMax) {
  // An empty block would otherwise pass the tests on all samples and could step down.
  if (samples == nullptr || count == 0)
    return 0;
  switch (type) {
  case DataRawType::Int8:
    return integerStep<int8_t>(samples, count, fractions, rawMin, rawMax);
  case DataRawType::Int16:
    return integerStep<int16_t>(samples, count, fractions, rawMin, rawMax);
  case DataRawType::Int32:
    return integerStep<int32_t>(samples, count, fractions, rawMin, rawMax);
  case DataRawType::Int64:
    return integerStep<int64_t>(samples, count, fractions, rawMin, rawMax);
  case DataRawType::UInt8:
    return integerStep<uint8_t>(samples, count, fractions, rawMin, rawMax);
  case DataRawType::UInt16:
    return integerStep<uint16_t>(samples, count, fractions, rawMin, rawMax);
  case DataRawType::UInt32:
    return integerStep<uint32_t>(samples, count, fractions, rawMin, rawMax);
  case DataRawType::UInt64:
    return integerStep<uint64_t>(samples, count, fractions, rawMin, rawMax);
  case DataRawType::Float32:
    return floatStep<float>(samples, count, fractions, valueMin, valueMax);
  case DataRawType::Float64:
    return floatStep<double>(samples, count, fractions, valueMin, valueMax);
  default:
    return 0;
  }
}

}  // namespace Zorvan
