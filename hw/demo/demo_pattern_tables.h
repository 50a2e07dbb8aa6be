#pragma once
// The built-in pattern tables of the demo bus and pattern signals. A record
// lasts from its tick to the next record's tick, the last one to the total;
// ticks never decrease and the pattern repeats with the total.

#include <cstdint>

namespace Zorvan::DemoPatterns {

struct TickRecord {
  uint32_t tick;
  uint32_t level;  // only the low byte is read
};

struct FlexRayRecord {
  uint16_t tick;
  uint8_t level;
};

// The tick at which a pulse starts; the last record equals the total.
struct PulseRecord {
  uint32_t tick;
};

struct ChargingRecord {
  uint32_t state;  // the low byte, read as a signed byte
  uint32_t milliseconds;
};

template <typename Record>
struct PatternTable {
  const Record* records;
  uint64_t recordCount;
  uint64_t totalTicks;
  double seconds;  // one period: total ticks times the tick length
};

extern const PatternTable<TickRecord> stepTable;
extern const PatternTable<TickRecord> twoWireTable;
extern const PatternTable<TickRecord> serialTable1;
extern const PatternTable<TickRecord> serialTable2;
extern const PatternTable<TickRecord> serialTable3;
extern const PatternTable<TickRecord> serialTable4;
extern const PatternTable<TickRecord> breakTable;
extern const PatternTable<TickRecord> singleWireTable;
extern const PatternTable<TickRecord> twoLevelTable1;
extern const PatternTable<TickRecord> twoLevelTable2;
extern const PatternTable<PulseRecord> pulseTable1;
extern const PatternTable<PulseRecord> pulseTable2;
extern const PatternTable<FlexRayRecord> flexRayTable1;
extern const PatternTable<FlexRayRecord> flexRayTable2;

constexpr uint64_t chargingRecordCount = 5;
extern const ChargingRecord chargingTable[chargingRecordCount];
// The sum of the charging records' durations.
constexpr double chargingSeconds = 0.17;

// Ticks per second of each table family.
constexpr double tickRate100ns = 10'000'000.0;
constexpr double tickRate10ns = 100'000'000.0;
constexpr double pulseTable1TickRate = 333'333.0;
constexpr double pulseTable2TickRate = 50'000.0;

}  // namespace Zorvan::DemoPatterns
