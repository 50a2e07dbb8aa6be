#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zorvan {

// One stream buffer of interleaved sample frames (every enabled channel, in
// index order, then the next frame).
struct StreamBuffer {
  const void* data = nullptr;
  uint64_t bytes = 0;
  uint32_t sampleSize = 1;        // bytes per sample
  uint32_t decimationFactor = 1;  // only every n-th frame is kept
};

// The whole-buffer kernels: totalSamples interleaved samples of
// targetCount (2 to 6) channels into targets, in frame order; other counts
// answer -1.
int deinterleaveWhole8(const uint8_t* source, int totalSamples, uint8_t* const* targets,
                       size_t targetCount);
int deinterleaveWhole16(const uint16_t* source, int totalSamples, uint16_t* const* targets,
                        size_t targetCount);

// Copies frames start .. start + length of the enabled channels into the
// caller's buffers (index = channel; null buffers are skipped) and answers
// the frames copied per channel; 0 when a kernel fails.
uint32_t readStreamBuffer(const StreamBuffer& buffer, const std::vector<bool>& enabled,
                          void* const* buffers, uint16_t channelCount, uint32_t start,
                          uint32_t length);

}  // namespace Zorvan
