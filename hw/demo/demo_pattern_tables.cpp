// The two tables that are given in full; the long bus tables are generated
// (demo_pattern_tables_generated.cpp).
#include "demo_pattern_tables.h"

namespace Zorvan::DemoPatterns {

namespace {

// Ten-tick steps through the three levels (0 low, 1 middle, 2 high); the last
// record lasts 9 ticks.
constexpr TickRecord stepRecords[] = {{0, 2},  {10, 0}, {20, 2}, {30, 1},  {40, 2},  {50, 0},
                                      {60, 2}, {70, 0}, {80, 1}, {90, 0}, {100, 2}, {110, 0}};

}  // namespace

const PatternTable<TickRecord> stepTable{stepRecords, 12, 119, 11.9e-6};

// Control-pilot states of a charging session: A, B, C, B, A.
const ChargingRecord chargingTable[chargingRecordCount] = {
    {0, 7}, {1, 50}, {2, 100}, {1, 3}, {0, 10}};

}  // namespace Zorvan::DemoPatterns
