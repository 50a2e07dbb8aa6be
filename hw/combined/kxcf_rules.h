#pragma once

#include "core/data_raw_type.h"

#include <cstdint>
#include <vector>

namespace Zorvan::KXCFRules {

enum class Family { None, KXC, KXF };

Family familyOf(uint32_t productId);

// Index of the entry of an ascending table nearest to the target; a tie
// goes to the higher entry. 0 for an empty table.
uint64_t nearestEntry(const std::vector<double>& table, double target);

// Index of the sync edge in raw samples of type uint8 or uint16, -1 when
// there is none. Throws std::invalid_argument "Unknown vt!" for another
// type.
int64_t findRisingEdge(DataRawType type, const void* samples, uint64_t count, int64_t rawMin,
                       int64_t rawMax);
int64_t findFallingEdge(DataRawType type, const void* samples, uint64_t count, int64_t rawMin,
                        int64_t rawMax);

// Difference of two synchronisation positions, brought into the counter's
// half range; the counter wraps at 65,535.
int64_t wrapSyncDifference(int64_t difference);

// The remainder in [0, period); period is not 0.
uint64_t euclideanRemainder(int64_t position, uint64_t period);

// Samples a member triggered over the bus lags the reference by, as the
// instruments' fixed latencies give it. k and K are the samples per clock
// of the member and of the reference.
int64_t fixedCorrection(double sampleRate, Family reference, Family member, uint32_t k,
                        uint32_t K);

}  // namespace Zorvan::KXCFRules
