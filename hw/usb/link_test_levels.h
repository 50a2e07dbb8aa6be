#pragma once

#include <cstdint>

namespace Zorvan {

// A channel's level in volts from the mean of its raw samples: the codes
// from zero to the full-scale code span the range.
double linkTestLevel(double mean, int64_t zero, int64_t maximum, bool maximumReachable,
                     double range);

// Updates one LinkTest result entry (0 undefined, 1 and 2 the two outcomes)
// for a measured level. Mode 1 compares with the expected level; mode 2
// keeps a 2 once any measurement left the tolerance. A NaN level clears the
// entry only when clearUndefined is set.
void applyLinkTestLevel(uint32_t mode, double level, double expected, double tolerance,
                        bool clearUndefined, uint8_t& entry);

}  // namespace Zorvan
