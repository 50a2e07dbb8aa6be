#pragma once

#include "devices/oscilloscope_settings.h"

#include <array>
#include <cstdint>
#include <functional>

namespace Zorvan {

// The KXA's 34-byte measurement start command, byte 0 being the command.
using StartCommandBytesKXA = std::array<uint8_t, 34>;

// What the start adds to the settings: the measurement actually made.
struct StartContextKXA {
  bool linkTest = false;
  uint32_t combineMode = 0;
  // Of the data endpoint: 512 at high speed, 64 at full speed.
  uint32_t maxPacketSize = 512;
  // After any adjustment of the stream path.
  double sampleRate = 0;
  uint64_t recordLength = 0;
  // A channel's trigger level (part of the range, 0 to 1) as the level the
  // FPGA compares: the identity for voltage couplings.
  std::function<double(size_t channel, double level)> triggerLevel;
};

struct StartCommandKXA {
  StartCommandBytesKXA bytes{};
  bool stream = false;
  uint64_t preSamples = 0;
  // The rate the clock code realises.
  double sampleRate = 0;
};

// Builds the command; std::runtime_error "Trigger kind not supported!" for
// a trigger kind the FPGA does not have.
StartCommandKXA buildStartCommandKXA(const OscilloscopeSettings& settings,
                                     const StartContextKXA& context);

// A trigger level as the FPGA's 16-bit code, clamped (NaN gives 0).
uint16_t triggerLevelCodeKXA(double level);

}  // namespace Zorvan
