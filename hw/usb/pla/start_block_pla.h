#pragma once

#include <array>
#include <cstdint>

namespace Zorvan {

// The byte the front end's I2C port takes for a range index (0 to 11) and a
// coupling index; std::out_of_range for another range index.
uint8_t frontEndBytePLA(uint64_t rangeIndex, uint32_t coupling);

// The 25-byte '$' command that programs the calibration offset and gain.
using FrontEndCommandPLA = std::array<uint8_t, 25>;
FrontEndCommandPLA frontEndCommandPLA(uint16_t offset, uint16_t gain);

// The bits of a byte in reverse order: the front end shifts them in from
// the other end.
uint8_t reverseBitsPLA(uint8_t value);

// What the 27-byte start payload carries, already worked out from the
// settings.
struct StartInputsPLA {
  bool stream = false;
  double sampleRate = 0;
  uint64_t recordLength = 0;
  double preSampleRatio = 0;
  bool presamplesValid = false;
  double triggerTimeout = 0;  // -1: wait for ever
  uint16_t maxPacketSize = 0;  // of the data endpoint
  uint32_t triggerKind = 0;
  double triggerLevels[2] = {0, 0};
  double triggerHysteresis = 0;
};

using StartBlockPLA = std::array<uint8_t, 27>;

struct StartPlanPLA {
  StartBlockPLA block{};
  uint32_t divider = 1;
  uint64_t preSamples = 0;
  bool timeoutFlag = false;
};

// Builds the payload; std::runtime_error "Trigger kind not supported!" for a
// kind above 3.
StartPlanPLA buildStartBlockPLA(const StartInputsPLA& inputs);

// The 100 MHz clock's divider nearest to the rate, at least 1.
uint32_t sampleRateDividerPLA(double sampleRate);

// Whether a time-out means "wait for ever".
bool isEndlessTimeoutPLA(double timeout);

}  // namespace Zorvan
