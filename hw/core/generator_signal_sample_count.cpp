#include "core/sample_helpers.h"

#include <bit>

namespace Zorvan {
namespace {

// Signal types whose length follows from the symmetry.
constexpr uint32_t kSine = 0;
constexpr uint32_t kTriangle = 1;
constexpr uint32_t kDc = 3;
constexpr uint32_t kNoise = 4;

constexpr uint32_t kMaximumLength = 262144;
constexpr uint32_t kDefaultLength = 1024;
constexpr double kPointsPerPeriod = 16384;

}  // namespace

uint32_t generatorSignalSampleCount(uint32_t signalType, double symmetry) {
  switch (signalType) {
    case kSine:
    case kTriangle: {
      // The steeper half of an asymmetric period needs proportionally more
      // points to be resolved as well as a symmetric one.
      const double narrower = symmetry <= 0.5 ? symmetry : 1 - symmetry;
      const double periods = narrower > 0 ? 0.5 / narrower : 1000000;
      const double points = signalType == kSine ? periods * 3.141592653589793 * kPointsPerPeriod
                                                : 2 * periods * kPointsPerPeriod;
      if (!(points < kMaximumLength))
        return kMaximumLength;
      const auto length = static_cast<uint32_t>(points);
      return length < 2 ? 1 : std::bit_ceil(length);
    }
    case kDc:
      return 2;
    case kNoise:
      return kMaximumLength;
    default:
      return kDefaultLength;
  }
}

}  // namespace Zorvan
