#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

namespace Zorvan {

// What the instrument reports of one measured segment.
struct KxcSegmentRecord {
  uint32_t position = 0;  // trigger sample within the position period
  uint32_t validPreSamples = 0;
  uint16_t syncPosition = 0;
  std::array<bool, 3> channelTriggered{};
  std::array<bool, 6> inputTriggered{};  // capability order of the trigger inputs
  bool timeoutTriggered = false;
  bool forceTriggered = false;
  bool triggerOrigin = false;  // this member started a cabled combined measurement
  uint32_t latency = 0;        // sub-sample offset plus acquisition latency, samples
};

// The FPGA registers read for one segment, in their reading order.
struct KxcSegmentRegisters {
  uint32_t address = 0;       // register 2
  uint16_t syncWord = 0;      // register 22
  uint8_t channelBits = 0;    // register 1
  uint8_t externalBits = 0;   // register 9
  uint8_t generatorBits = 0;  // register 16
  uint8_t status = 0;         // register 20
};

// The start's settings that shape a record.
struct KxcRecordContext {
  uint32_t adcMode = 3;
  uint32_t divider = 1;
  uint8_t resolution = 12;
  bool armed = false;
  std::array<bool, 2> channelEnabled{};
  bool twoChannels = false;  // exactly two channels enabled
  uint64_t preSamples = 0;
  uint64_t validPreSampleLimit = 0;  // the start's bound on valid pre-samples; 0: none asked
  uint64_t delaySamples = 0;
  uint32_t positionPeriod = 0;  // X
  uint32_t combineMode = 0;
  double sampleRate = 0;
};

// Samples between the trigger and its record in an ADC mode, truncated.
uint32_t acquisitionLatencyKXC(uint32_t adcMode, double sampleRate);
KxcSegmentRecord segmentRecordKXC(const KxcSegmentRegisters& registers,
                                  const KxcRecordContext& context);

// The records of a measurement and the channels' rings of device memory,
// read a whole number of segments at a time.
struct KxcSegmentStore {
  struct Ring {
    std::vector<uint8_t> bytes;
    uint32_t readOffset = 0;
  };
  uint16_t pendingCount = 0;
  uint32_t positionPeriod = 0;
  std::deque<KxcSegmentRecord> records;
  std::array<Ring, 3> rings;

  void clear();
};

// Bytes one ring read fetches for `queued` segments of segmentBytes each:
// all of them up to 0x200000 bytes, else the fewest whole segments that
// reach 1 MiB; a segment of 1 MiB or more alone.
uint64_t ringBytesKXC(uint64_t queued, uint64_t segmentBytes);

// The first sample of the requested window within a segment of `half`
// samples per channel, in 1..half (half itself reads from sample 0).
uint64_t segmentStartIndexKXC(uint64_t period, uint64_t start, uint64_t half, uint64_t position,
                              uint64_t preSamples);

// Copies length samples of a segment of `half` 16-bit words from index j
// on, wrapping to its start; one-byte samples take each word's high byte.
void copySegmentSamplesKXC(const uint8_t* segment, uint64_t half, uint64_t j, uint32_t length,
                           uint32_t sampleSize, void* destination);

}  // namespace Zorvan
