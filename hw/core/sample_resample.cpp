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

void resampleFloat(const float* source, uint64_t sourceCount, float* destination,
                   uint64_t destinationCount, double step) {
  for (uint64_t i = 0; i < destinationCount; ++i) {
    const Neighbours at = neighboursAt(static_cast<double>(i) * step, sourceCount);
    if (at.lo == at.hi) {
      destination[i] = source[at.lo];
      continue;
    }
    const double low = source[at.lo];
    destination[i] = static_cast<float>(low + at.fraction * (source[at.hi] - low));
  }
}

void resampleUInt16(const uint16_t* source, uint64_t sourceCount, uint16_t* destination,
                    uint64_t destinationCount, double step) {
  for (uint64_t i = 0; i < destinationCount; ++i) {
    const Neighbours at = neighboursAt(static_cast<double>(i) * step, sourceCount);
    if (at.lo == at.hi) {
      destination[i] = source[at.lo];
      continue;
    }
    const int32_t difference = int32_t{source[at.hi]} - int32_t{source[at.lo]};
    const auto offset = static_cast<int32_t>(std::round(at.fraction * difference));
    destination[i] = static_cast<uint16_t>(source[at.lo] + offset);
  }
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
      resampleUInt16(static_cast<const uint16_t*>(source), sourceCount,
                     static_cast<uint16_t*>(destination), destinationCount, step);
      return true;
    case DataRawType::Float32:
      resampleFloat(static_cast<const float*>(source), sourceCount,
                    static_cast<float*>(destination), destinationCount, step);
      return true;
    default:
      return false;
  }
}

}  // namespace Zorvan
