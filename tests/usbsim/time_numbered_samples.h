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
inline SampleSource timeNumberedSamples(uint32_t reportedTrigger, int32_t lateBy) {
  return [=](uint8_t, uint32_t address) {
    const uint32_t instant = address - reportedTrigger + static_cast<uint32_t>(lateBy);
    return static_cast<uint16_t>((0x800u + (instant & 0x3FFu)) << 4);
  };
}

// What a driver that keeps the top 12 bits reports for the sample taken
// `instant` sample periods after the shared trigger.
constexpr uint16_t timeNumberedValue(int64_t instant) {
  return static_cast<uint16_t>(0x800u + (static_cast<uint64_t>(instant) & 0x3FFu));
}

}  // namespace Zorvan::Test::UsbSim
