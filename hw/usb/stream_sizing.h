#pragma once

#include <cstdint>
#include <functional>

namespace Zorvan {

// How a data stream is sized: each buffer holds one record of all enabled
// channels, and the count is bounded by a fifth of the physical memory on
// machines with at most 1 GiB.
struct StreamSizing {
  uint64_t bufferBytes = 0;  // 0: nothing to start
  uint64_t bufferCount = 0;
};

// physicalMemory in bytes (0 when not known: no budget then).
StreamSizing sizeDataStream(uint64_t physicalMemory, uint32_t enabledChannels,
                            uint64_t samplesPerBuffer, uint32_t bytesPerSample,
                            uint16_t mostBuffers, double rate, double seconds);

// The verifier's answers for a stream rate and record length.
struct StreamVerifier {
  std::function<double(double rate)> sampleRate;
  std::function<uint64_t(uint64_t recordLength)> recordLength;
};

// An oversampling factor that makes stream transfers at least two packets
// long, with the verified rate and record length written back; 1 when none
// is needed, 0 when none is found (rate and length then stay as they were).
uint32_t findDecimationFactor(double& rate, uint64_t& recordLength, uint8_t resolution,
                              uint32_t enabledChannels, uint16_t maxPacketSize,
                              const StreamVerifier& verifier);

}  // namespace Zorvan
