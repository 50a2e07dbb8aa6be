#pragma once

#include <cstdint>
#include <functional>

namespace Zorvan::Test::UsbSim {

// A simulated instrument's sample memory: a channel and a memory address
// in, the 16-bit sample stored there out.
using SampleSource = std::function<uint16_t(uint8_t channel, uint32_t address)>;

// Samples that number themselves by simulated time, so that instruments
// measuring together show any misalignment of their records as different
// numbers at one index, on every channel alike. The instrument stored at
// reportedTrigger the sample it reports as its trigger, taken lateBy sample
// periods after the trigger instant that all of them share. Each sample
// holds 0x800 plus its instant's number modulo 1024 (the shared instant
// counts 0), a 12-bit value in the middle of every channel's range, placed
// in the top bits of the 16-bit word as a 12-bit converter stores it.
// The 16-bit word of the sample taken `instant` sample periods after the
// shared trigger.
constexpr uint16_t timeNumberedWord(int64_t instant) {
  return static_cast<uint16_t>((0x800u + (static_cast<uint64_t>(instant) & 0x3FFu)) << 4);
}

inline SampleSource timeNumberedSamples(uint32_t reportedTrigger, int32_t lateBy) {
  return [=](uint8_t, uint32_t address) {
    return timeNumberedWord(int64_t{address} - reportedTrigger + lateBy);
  };
}

// The instant of the sample stored at address in a memory that wraps every
// `period` samples: within half a period of the reported trigger either way.
constexpr int64_t sampleInstant(uint32_t address, uint32_t reportedTrigger, int32_t lateBy,
                                uint32_t period) {
  int64_t distance = (int64_t{address} - reportedTrigger) % int64_t{period};
  if (distance > int64_t{period} / 2)
    distance -= period;
  else if (distance < -int64_t{period} / 2)
    distance += period;
  return distance + lateBy;
}

// Instruments cabled for synchronisation see one edge at one instant while
// their sync outputs are on: even channels rise from the bottom of the
// converter's codes to the top, odd channels fall.
inline constexpr int64_t kSyncEdgeInstant = 2000;

constexpr uint16_t syncEdgeWord(uint8_t channel, int64_t instant) {
  const bool high = (instant >= kSyncEdgeInstant) == (channel % 2 == 0);
  return high ? 0xFFFF : 0x0000;
}

// What a driver that keeps the top 12 bits reports for the sample taken
// `instant` sample periods after the shared trigger.
constexpr uint16_t timeNumberedValue(int64_t instant) {
  return static_cast<uint16_t>(0x800u + (static_cast<uint64_t>(instant) & 0x3FFu));
}

}  // namespace Zorvan::Test::UsbSim
