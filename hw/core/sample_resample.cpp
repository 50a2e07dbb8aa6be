#include "core/sample_helpers.h"

#include <cmath>
#include <cstring>

namespace Zorvan {
namespace {

// The neighbours of position x and its distance from the lower one. Past
// the last source sample (when the destination is longer) the last sample
// stands in for the missing neighbour.
struct Neighbours {
  uint64_t lo;
  uint64_t hi;
  double fraction;
};

Neighbours neighboursAt(double x, uint64_t sourceCount) {
  const uint64_t last = sourceCount - 1;
  const double lo = std::floor(x);
  const double hi = std::ceil(x);
  return {std::min(static_cast<uint64_t>(lo), last), std::min(static_cast<uint64_t>(hi), last),
          x - lo};
}

// between(low, high, fraction) gives the value at fraction of the way from
// the lower neighbour to the higher one.
template <typename T, typename Between>
void resampleWith(const void* source, uint64_t sourceCount, void* destination,
                  uint64_t destinationCount, double step, Between&& between) {
  const auto* from = static_cast<const T*>(source);
  auto* to = static_cast<T*>(destination);
  for (uint64_t i = 0; i < destinationCount; ++i) {
    const Neighbours at = neighboursAt(static_cast<double>(i) * step, sourceCount);
    to[i] = at.lo == at.hi ? from[at.lo] : between(from[at.lo], from[at.hi], at.fraction);
  }
}

float floatBetween(float low, float high, double fraction) {
  return static_cast<float>(low + fraction * (double{high} - low));
}

// The offset is rounded to a whole step (halves away from zero) and always
// lies between the neighbours, so the sum fits the type.
uint16_t wordBetween(uint16_t low, uint16_t high, double fraction) {
  const int32_t difference = int32_t{high} - int32_t{low};
  return static_cast<uint16_t>(low + static_cast<int32_t>(std::round(fraction * difference)));
}

}  // namespace

bool resampleLinear(DataRawType type, const void* source, uint64_t sourceCount, void* destination,
                    uint64_t destinationCount) {
  const uint32_t sampleSize = getDataRawTypeSize(type);
  if (sourceCount == 0 || destinationCount == 0 || sampleSize == 0)
    return false;
  if (sourceCount == destinationCount) {
    std::memcpy(destination, source, sourceCount * sampleSize);
    return true;
  }
  const double step = static_cast<double>(sourceCount) / static_cast<double>(destinationCount);
  switch (type) {
    case DataRawType::UInt16:
      resampleWith<uint16_t>(source, sourceCount, destination, destinationCount, step,
                             wordBetween);
      return true;
    case DataRawType::Float32:
      resampleWith<float>(source, sourceCount, destination, destinationCount, step, floatBetween);
      return true;
    default:
      return false;
  }
}

}  // namespace Zorvan
