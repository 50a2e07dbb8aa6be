#include "demo_pattern_players.h"

#include "demo_sample_kernels.h"
#include "demo_sample_scale.h"

#include <zorvan/m.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace Zorvan::DemoPatterns {
namespace {

constexpr const char* unknownSignalType = "Unknown signal type";

template <typename T>
void writeRun(T* data, uint64_t count, T value) {
  const int status = DemoKernels::set(data, count, value);
  if (status != 0) {
    const char* text = zorvan_m_status_str(status);
    throw std::runtime_error(std::string("Zorvan::Math::set failed: ") +
                             (text != nullptr ? text : std::to_string(status)));
  }
}

// Table time of an absolute sample, in ticks within the period. Every
// player computes it the same way, so a block and its continuation agree.
double tableTime(uint64_t position, double rate, double ticksPerSecond, double totalTicks) {
  return std::fmod(static_cast<double>(position) / rate * ticksPerSecond, totalTicks);
}

// The record holding table time t: the last whose tick is at or below t
// (record 0 for a t before every later tick).
template <typename Record>
uint64_t recordAt(const PatternTable<Record>& table, double t) {
  if (table.recordCount < 2)
    return table.recordCount - 1;
  const Record* end = table.records + table.recordCount;
  const Record* next = std::upper_bound(table.records + 1, end, t, [](double time, const Record& r) {
    return time < static_cast<double>(r.tick);
  });
  return static_cast<uint64_t>(next - table.records) - 1;
}

// Writes data[first .. count) by point sampling: each sample takes the value
// of what holds its own absolute time, grouped into runs of equal values.
template <typename T, typename ValueAt>
void pointSample(T* data, uint64_t first, uint64_t count, uint64_t position, ValueAt valueAt) {
  uint64_t runStart = first;
  T runValue{};
  for (uint64_t i = first; i < count; ++i) {
    const T value = valueAt(position + i);
    if (i == runStart) {
      runValue = value;
    } else if (value != runValue) {
      writeRun(data + runStart, i - runStart, runValue);
      runStart = i;
      runValue = value;
    }
  }
  if (runStart < count)
    writeRun(data + runStart, count - runStart, runValue);
}

// The common walk of the tick tables. Runs between record ticks are rounded
// to whole samples from the table time, which restarts from the absolute
// position at every call, so rounding never accumulates across blocks.
template <typename T, typename Record, typename LevelOf>
void playTicks(T* data, uint64_t count, uint64_t position, double rate,
               const PatternTable<Record>& table, double ticksPerSecond, LevelOf levelOf) {
  const uint64_t n = table.recordCount;
  const double total = static_cast<double>(table.totalTicks);
  if (n == 0)
    return;
  double t = tableTime(position, rate, ticksPerSecond, total);
  uint64_t current = recordAt(table, t);
  if (count == 0)
    return;
  const double samplesPerTick = rate / ticksPerSecond;
  uint64_t written = 0;
  // A pass that starts at record 0 at time 0 and writes nothing would repeat
  // for ever: below that rate the block is point-sampled instead.
  bool passFromStart = false;
  uint64_t writtenInPass = 0;
  while (written < count) {
    const T level = levelOf(table.records[current]);
    double run = 0;
    const bool last = current + 1 >= n;
    if (last) {
      run = std::trunc((total - t) * samplesPerTick);
      t = 0;
      current = 0;
    } else {
      const double next = static_cast<double>(table.records[current + 1].tick);
      // A run below 0 (t rounded past a record of equal tick) writes nothing
      // and leaves the table time where it is.
      run = std::max(0.0, std::round((next - t) * samplesPerTick));
      t += run / samplesPerTick;
      ++current;
    }
    const uint64_t length =
        run > 0 ? static_cast<uint64_t>(std::min(run, static_cast<double>(count - written))) : 0;
    if (length > 0) {
      writeRun(data + written, length, level);
      written += length;
      writtenInPass += length;
    }
    if (last) {
      if (passFromStart && writtenInPass == 0) {
        pointSample(data, written, count, position, [&](uint64_t sample) {
          return levelOf(table.records[recordAt(
              table, tableTime(sample, rate, ticksPerSecond, total))]);
        });
        return;
      }
      passFromStart = true;
      writtenInPass = 0;
    }
  }
}

const PatternTable<TickRecord>& serialTable(uint32_t signalType) {
  switch (signalType) {
    case 200: case 300: case 400: return serialTable1;
    case 201: return serialTable2;
    case 301: return serialTable3;
    case 401: return serialTable4;
    case 700: return breakTable;
    case 800: return singleWireTable;
    default: throw std::runtime_error(unknownSignalType);
  }
}

template <typename T>
T serialLevel(uint32_t signalType, uint32_t level, T l0, T l1, T l2) {
  const uint8_t value = static_cast<uint8_t>(level);
  switch (signalType) {
    case 200: case 201: case 300: case 301: case 800:
      return value < 2 ? l1 : l2;
    case 400: case 401: case 700:
      return value == 0 ? l0 : value == 1 ? l1 : l2;
    default:
      throw std::runtime_error(unknownSignalType);
  }
}

constexpr double chargingVoltages[] = {12.0, 9.0, 6.0, 3.0, 0.0, -12.0};

int chargingState(const ChargingRecord& record) {
  const int state = static_cast<int8_t>(static_cast<uint8_t>(record.state));
  if (state < 0 || state > 5)
    throw std::runtime_error("Unknown charging state");
  return state;
}

}  // namespace

template <typename T>
void generateStepPattern(T* data, uint64_t count, uint64_t position, double rate, T low,
                         T middle, T high) {
  playTicks(data, count, position, rate, stepTable, tickRate100ns, [&](const TickRecord& r) {
    const uint8_t level = static_cast<uint8_t>(r.level);
    return level == 0 ? low : level == 1 ? middle : high;
  });
}

template <typename T>
void generateI2cPattern(T* data, uint64_t count, uint64_t position, double rate, bool clockLine,
                        T low, T high) {
  const uint32_t bit = clockLine ? 1u : 2u;
  playTicks(data, count, position, rate, twoWireTable, tickRate100ns,
            [&](const TickRecord& r) { return (r.level & bit) != 0 ? high : low; });
}

template <typename T>
void generateSerialPattern(T* data, uint64_t count, uint64_t position, double rate,
                           uint32_t signalType, T l0, T l1, T l2) {
  const PatternTable<TickRecord>& table = serialTable(signalType);
  playTicks(data, count, position, rate, table, tickRate100ns, [&](const TickRecord& r) {
    return serialLevel(signalType, r.level, l0, l1, l2);
  });
}

template <typename T>
void generateCanPattern(T* data, uint64_t count, uint64_t position, double rate,
                        uint32_t signalType, T active, T passive) {
  const PatternTable<TickRecord>* table = nullptr;
  if (signalType >= 500 && signalType <= 502)
    table = &twoLevelTable1;
  else if (signalType >= 600 && signalType <= 602)
    table = &twoLevelTable2;
  else
    throw std::runtime_error(unknownSignalType);
  playTicks(data, count, position, rate, *table, tickRate10ns, [&](const TickRecord& r) {
    return static_cast<uint8_t>(r.level) != 0 ? active : passive;
  });
}

template <typename T>
void generateFlexRayPattern(T* data, uint64_t count, uint64_t position, double rate,
                            uint32_t signalType, T idle, T first, T second) {
  if (signalType < 1100 || signalType > 1105)
    throw std::runtime_error(unknownSignalType);
  const PatternTable<FlexRayRecord>& table = signalType < 1103 ? flexRayTable1 : flexRayTable2;
  playTicks(data, count, position, rate, table, tickRate100ns, [&](const FlexRayRecord& r) {
    switch (r.level) {
      case 2: return idle;
      case 1: return first;
      case 0: return second;
      default: throw std::runtime_error("Unknown FLEXRAYBusValue");
    }
  });
}

template <typename T>
void generateSentPattern(T* data, uint64_t count, uint64_t position, double rate,
                         uint32_t signalType, T pulse, T idle) {
  if (signalType != 1000 && signalType != 1001)
    throw std::runtime_error(unknownSignalType);
  if (count == 0)
    return;
  const PatternTable<PulseRecord>& table = signalType == 1000 ? pulseTable1 : pulseTable2;
  const double ticksPerSecond = signalType == 1000 ? pulseTable1TickRate : pulseTable2TickRate;
  constexpr double pulseTicks = 4;
  const uint64_t n = table.recordCount;
  // The last record equals the total: the pulse starts are records 0 to n - 2.
  const double period = static_cast<double>(table.records[n - 1].tick);
  const double samplesPerTick = rate / ticksPerSecond;
  if (!std::isfinite(samplesPerTick) || !(samplesPerTick > 0)) {
    writeRun(data, count, idle);  // no schedule to place pulses on
    return;
  }
  const double t0 = tableTime(position, rate, ticksPerSecond, static_cast<double>(table.totalTicks));
  uint64_t i = std::min(recordAt(table, t0), n - 2);
  // Ticks of the periods passed since the one holding the block's start.
  double periodOffset = 0;
  // Every edge is placed on the exact schedule and rounded once, to the first
  // sample at or after it, so that rounding never accumulates into a pulse
  // being skipped; a pulse shorter than a sample still takes one.
  auto sampleOf = [&](double tick) { return std::ceil((tick - t0) * samplesPerTick); };
  const double end = static_cast<double>(count);
  double written = 0;
  auto fillTo = [&](double sample, T value) {
    const double to = std::min(sample, end);
    if (to <= written)
      return;
    writeRun(data + static_cast<uint64_t>(written), static_cast<uint64_t>(to - written), value);
    written = to;
  };
  while (written < end) {
    double start = static_cast<double>(table.records[i].tick) + periodOffset;
    // Below one sample per pulse interval, pulses whose sample is written
    // already are passed over a whole period at a time.
    const double writtenTicks = t0 + (written - 1) / samplesPerTick;
    if (start + period < writtenTicks) {
      periodOffset += std::floor((writtenTicks - start) / period) * period;
      start = static_cast<double>(table.records[i].tick) + periodOffset;
    }
    const double first = sampleOf(start);
    fillTo(first, idle);
    fillTo(std::max(sampleOf(start + pulseTicks), first + 1), pulse);
    if (++i == n - 1) {
      i = 0;
      periodOffset += period;
    }
  }
}

template <typename T>
void generateChargingStatePattern(T* data, uint64_t count, uint64_t position, double rate,
                                  double rawZero, double rawMin, double rawMax, double lsb,
                                  double symmetry) {
  DemoSampleScale scale;
  scale.rawZero = rawZero;
  scale.rawMin = scale.rangeMin = rawMin;
  scale.rawMax = scale.rangeMax = rawMax;
  scale.lsb = lsb;
  const uint64_t n = chargingRecordCount;
  const double samplesPerMs = rate * 0.001;
  double totalMs = 0;
  for (uint64_t k = 0; k < n; ++k)
    totalMs += chargingTable[k].milliseconds;
  auto samples = [](double x) { return x > 0 ? static_cast<uint64_t>(std::round(x)) : 0; };
  const uint64_t period = samples(totalMs * 0.001 * rate);
  uint64_t p = position;
  // A period that rounds to no sample leaves the position as it is.
  if (period > 0 && p > period)
    p %= period;
  uint64_t lengths[chargingRecordCount] = {};
  uint64_t lengthSum = 0;
  for (uint64_t k = 0; k < n; ++k) {
    lengths[k] = samples(chargingTable[k].milliseconds * samplesPerMs);
    lengthSum += lengths[k];
  }
  uint64_t current = 0;
  while (current < n && p >= lengths[current])
    p -= lengths[current++];
  if (current == n)
    current = 0;
  if (count == 0)
    return;
  if (lengthSum == 0) {
    // Every record rounds to no sample: a walk through the records would
    // never end, so each sample takes the state of its own time.
    pointSample(data, 0, count, position, [&](uint64_t sample) {
      const double ms = std::fmod(static_cast<double>(sample) / rate * 1000.0, totalMs);
      double end = 0;
      uint64_t k = 0;
      for (; k + 1 < n; ++k) {
        end += chargingTable[k].milliseconds;
        if (ms < end)
          break;
      }
      return scale.level<T>(chargingVoltages[chargingState(chargingTable[k])]);
    });
    return;
  }
  const uint64_t cycle = samples(samplesPerMs);  // the PWM runs at 1 kHz
  const T low = scale.level<T>(-12.0);
  uint64_t written = 0;
  uint64_t offset = p;
  while (written < count) {
    const ChargingRecord& record = chargingTable[current];
    const int state = chargingState(record);
    const double duty = state >= 1 && state <= 3 ? symmetry : 1.0;
    const uint64_t highLength = std::min(cycle, samples(duty * samplesPerMs));
    const T high = scale.level<T>(chargingVoltages[state]);
    uint64_t left = lengths[current] > offset ? lengths[current] - offset : 0;
    uint64_t inCycle = cycle > 0 ? offset % cycle : offset;
    while (left > 0 && written < count) {
      uint64_t length;
      T value;
      if (cycle == 0) {
        length = left;
        value = high;
      } else if (inCycle < highLength) {
        length = highLength - inCycle;
        value = high;
      } else {
        length = cycle - inCycle;
        value = low;
      }
      length = std::min({length, left, count - written});
      if (length > 0)
        writeRun(data + written, length, value);
      written += length;
      left -= length;
      if (cycle > 0) {
        inCycle += length;
        if (inCycle >= cycle)
          inCycle = 0;
      }
    }
    offset = 0;
    current = (current + 1) % n;
  }
}

double patternSeconds(uint32_t signalType) { return serialTable(signalType).seconds; }

uint64_t patternTotalTicks(uint32_t signalType) { return serialTable(signalType).totalTicks; }

uint64_t patternRecordCount(uint32_t signalType) { return serialTable(signalType).recordCount; }

template <typename T>
T patternLevel(uint32_t signalType, const TickRecord* table, uint64_t index, T l0, T l1, T l2) {
  return serialLevel(signalType, table[index].level, l0, l1, l2);
}

double patternPeriod(uint32_t signalType) {
  switch (signalType) {
    case 5: return stepTable.seconds;
    case 100: case 101: return twoWireTable.seconds;
    case 500: case 501: case 502: return twoLevelTable1.seconds;
    case 600: case 601: case 602: return twoLevelTable2.seconds;
    case 900: return chargingSeconds;
    case 1000: return pulseTable1.seconds;
    case 1001: return pulseTable2.seconds;
    case 1100: case 1101: case 1102: return flexRayTable1.seconds;
    case 1103: case 1104: case 1105: return flexRayTable2.seconds;
    case 200: case 201: case 300: case 301: case 400: case 401: case 700: case 800:
      return patternSeconds(signalType);
    default: return 0;
  }
}

#define ZORVAN_DEMO_PLAYERS(T)                                                                   \
  template void generateStepPattern<T>(T*, uint64_t, uint64_t, double, T, T, T);                 \
  template void generateI2cPattern<T>(T*, uint64_t, uint64_t, double, bool, T, T);               \
  template void generateSerialPattern<T>(T*, uint64_t, uint64_t, double, uint32_t, T, T, T);     \
  template void generateCanPattern<T>(T*, uint64_t, uint64_t, double, uint32_t, T, T);           \
  template void generateChargingStatePattern<T>(T*, uint64_t, uint64_t, double, double, double,  \
                                                double, double, double);                          \
  template void generateSentPattern<T>(T*, uint64_t, uint64_t, double, uint32_t, T, T);          \
  template void generateFlexRayPattern<T>(T*, uint64_t, uint64_t, double, uint32_t, T, T, T);    \
  template T patternLevel<T>(uint32_t, const TickRecord*, uint64_t, T, T, T);
ZORVAN_DEMO_PLAYERS(uint8_t)
ZORVAN_DEMO_PLAYERS(uint16_t)
ZORVAN_DEMO_PLAYERS(float)
#undef ZORVAN_DEMO_PLAYERS

}  // namespace Zorvan::DemoPatterns
