#pragma once

#include <cstdint>

namespace Zorvan {

// What an FX2 scope's block measurement asked for around its trigger.
struct PreSampleSettings {
  uint64_t preSampleCount = 0;
  uint64_t triggerAddressOffset = 0;
  // Bound on the valid pre-samples when fullPreSamples is false; 0: none.
  uint64_t preSampleLimit = 0;
  bool fullPreSamples = false;
  // Samples at the start of memory that never hold valid pre-samples.
  uint32_t preSampleMargin = 0;
};

struct TriggerPosition {
  uint64_t readStart = 0;        // memory address of the trigger sample
  uint64_t validPreSamples = 0;  // pre-samples that hold measured data
};

// Where the trigger sample lies for the hardware's trigger address, and how
// many of the requested pre-samples were recorded.
TriggerPosition triggerPosition(const PreSampleSettings& settings, uint64_t address);

// The samples a block read of length delivers per channel.
uint64_t blockReadCount(uint64_t recordLength, uint64_t preSampleCount,
                        uint64_t validPreSamples, uint64_t length);

// A positive value in units of 0.01, at most 655.35; 0 for values not above 0.
uint16_t toHundredths(double value);

}  // namespace Zorvan
