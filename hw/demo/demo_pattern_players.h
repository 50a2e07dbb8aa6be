#pragma once
// Players of the pattern tables: each writes `count` samples of the pattern
// from the absolute sample `position` on, at `rate` samples per second, as
// runs of equal samples. Every sample depends on its absolute position only,
// so consecutive blocks form one continuous signal. Instantiated for
// uint8_t, uint16_t and float. Errors are std::runtime_error; the samples
// written before one stay.

#include "demo_pattern_tables.h"

#include <cstdint>

namespace Zorvan::DemoPatterns {

template <typename T>
void generateStepPattern(T* data, uint64_t count, uint64_t position, double rate, T low,
                         T middle, T high);
// clockLine: the clock line (id 100), else the data line (id 101).
template <typename T>
void generateI2cPattern(T* data, uint64_t count, uint64_t position, double rate, bool clockLine,
                        T low, T high);
template <typename T>
void generateSerialPattern(T* data, uint64_t count, uint64_t position, double rate,
                           uint32_t signalType, T l0, T l1, T l2);
template <typename T>
void generateCanPattern(T* data, uint64_t count, uint64_t position, double rate,
                        uint32_t signalType, T active, T passive);
// Integer types convert the state voltages to codes with rawZero, lsb and
// the raw bounds; float32 uses the voltages, clamped to [rawMin, rawMax]
// (the channel range).
template <typename T>
void generateChargingStatePattern(T* data, uint64_t count, uint64_t position, double rate,
                                  double rawZero, double rawMin, double rawMax, double lsb,
                                  double symmetry);
template <typename T>
void generateSentPattern(T* data, uint64_t count, uint64_t position, double rate,
                         uint32_t signalType, T pulse, T idle);
template <typename T>
void generateFlexRayPattern(T* data, uint64_t count, uint64_t position, double rate,
                            uint32_t signalType, T idle, T first, T second);

// Lookups of the serial family (ids 200, 201, 300, 301, 400, 401, 700 and
// 800); any other id throws "Unknown signal type".
double patternSeconds(uint32_t signalType);
uint64_t patternTotalTicks(uint32_t signalType);
uint64_t patternRecordCount(uint32_t signalType);
template <typename T>
T patternLevel(uint32_t signalType, const TickRecord* table, uint64_t index, T l0, T l1, T l2);

// The period of any pattern id in seconds, 0 for an id that is no pattern.
double patternPeriod(uint32_t signalType);

}  // namespace Zorvan::DemoPatterns
