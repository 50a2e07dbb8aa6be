#pragma once

#include "core/data_raw_type.h"

#include <cstdint>

namespace Zorvan {

// Parts of the raw span that decide a range step after a block read: up
// and upLow mark the edges that move the range up, down and downLow the
// band that fits the next smaller range. 0 leaves a test out.
struct AutoRangeFractions {
  double up = 0;
  double upLow = 0;
  double down = 0;
  double downLow = 0;
};

// The threshold rawMin + (rawMax - rawMin) x fraction of an integer sample
// type, the product taken in double and rounded half away from zero, kept
// within the type. Codes of unsigned types are read as unsigned and the
// difference is formed wide, so 64-bit spans cannot overflow.
__int128 autoRangeRawThreshold(DataRawType type, int64_t rawMin, int64_t rawMax, double fraction);

// The step, -1, 0 or +1, that count samples of the given type call for.
// Integer types use the raw code limits, float types the value limits; any
// other type gives 0.
int autoRangeStep(DataRawType type, const void* samples, uint64_t count,
                  const AutoRangeFractions& fractions, int64_t rawMin, int64_t rawMax,
                  double valueMin, double valueMax);

}  // namespace Zorvan
