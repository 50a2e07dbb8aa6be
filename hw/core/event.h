#pragma once

#include <cstdint>

namespace Zorvan {

// Numbers carried from hardware objects to device objects and on to the
// caller's event callback, each with a 32-bit value (0 unless noted).
enum class Event : uint32_t {
  Removed = 1,
  DataReady = 2,
  DataOverflow = 3,
  LinkTestCompleted = 4,
  Triggered = 5,
  GeneratorBurstCompleted = 6,
  GeneratorControllableChanged = 7,
  ServerStatusChanged = 8,
  EarthLockError = 9,  // value: the channel
  BatteryStatusChanged = 11,
  MeasurementEnded = 12,  // ended by the hardware
};

}  // namespace Zorvan
