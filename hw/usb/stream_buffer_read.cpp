/*
 * Splits a buffer of interleaved frames into one array per channel. readStreamBuffer works out how
 * many frames the buffer holds and which caller buffer belongs to each enabled channel. It then
 * takes one of two routes: a single kernel call for the whole buffer when the request covers
 * everything, or one strided copy per channel for partial reads, decimation and skipped channels.
 */
#include "usb/stream_buffer_read.h"

#include <zorvan/m.h>

#include <algorithm>
#include <climits>

namespace Zorvan {
namespace {

// These two overloads let the fastPath template pick the 8-bit or 16-bit kernel from its sample
// type.
int deinterleaveWholeOf(const uint8_t* s, int c, uint8_t* const* d, size_t n) {
  return deinterleaveWhole8(s, c, d, n);
}

int deinterleaveWholeOf(const uint16_t* s, int c, uint16_t* const* d, size_t n) {
  return deinterleaveWhole16(s, c, d, n);
}

template <typename Sample>
int fastPath(const StreamBuffer& buffer, const std::vector<void*>& targets, uint64_t samples) {
  // The kernels need an array of typed pointers, and an array of void pointers cannot simply be
  // reinterpreted as one, so each pointer is converted on its own.
  std::vector<Sample*> typed;
  for (void* target : targets)
    typed.push_back(static_cast<Sample*>(target));
  return deinterleaveWholeOf(static_cast<const Sample*>(buffer.data),
                             static_cast<int>(samples), typed.data(), typed.size());
}

}  // namespace

int deinterleaveWhole8(const uint8_t* s, int c, uint8_t* const* d, size_t n) {
  switch (n) {
    case 2: return zorvan_m_deinterleave2_u8(s, c, d[0], d[1]);
    case 3: return zorvan_m_deinterleave3_u8(s, c, d[0], d[1], d[2]);
    case 4: return zorvan_m_deinterleave4_u8(s, c, d[0], d[1], d[2], d[3]);
    case 5: return zorvan_m_deinterleave5_u8(s, c, d[0], d[1], d[2], d[3], d[4]);
    case 6: return zorvan_m_deinterleave6_u8(s, c, d[0], d[1], d[2], d[3], d[4], d[5]);
    default: return -1;
  }
}

int deinterleaveWhole16(const uint16_t* s, int c, uint16_t* const* d, size_t n) {
  switch (n) {
    case 2: return zorvan_m_deinterleave2_u16(s, c, d[0], d[1]);
    case 3: return zorvan_m_deinterleave3_u16(s, c, d[0], d[1], d[2]);
    case 4: return zorvan_m_deinterleave4_u16(s, c, d[0], d[1], d[2], d[3]);
    case 5: return zorvan_m_deinterleave5_u16(s, c, d[0], d[1], d[2], d[3], d[4]);
    case 6: return zorvan_m_deinterleave6_u16(s, c, d[0], d[1], d[2], d[3], d[4], d[5]);
    default: return -1;
  }
}

uint32_t readStreamBuffer(const StreamBuffer& buffer, const std::vector<bool>& enabled,
                          void* const* buffers, uint16_t channelCount, uint32_t start,
                          uint32_t length) {
  const uint64_t enabledCount = static_cast<uint64_t>(std::count(enabled.begin(), enabled.end(), true));
  if (enabledCount == 0 || buffer.sampleSize == 0 || buffer.decimationFactor == 0)
    return 0;
  // The stride counts samples from one kept frame to the next. With 4096 bytes, 2-byte samples,
  // two channels and a factor of 4 it is 8, leaving 256 frames. An incomplete group at the end is
  // not counted.
  const uint64_t stride = uint64_t{buffer.decimationFactor} * enabledCount;
  const uint64_t available = buffer.bytes / (buffer.sampleSize * stride);

  // The enabled channels' own buffers, so that each channel lands in its
  // buffer whichever channels are on.
  std::vector<void*> targets;
  bool allTargets = true;
  for (size_t channel = 0; channel < enabled.size(); ++channel) {
    if (!enabled[channel])
      continue;
    // Channels beyond the caller's array count as null. They still take a place in targets,
    // because the copy loop derives the sample position from that order.
    void* target = channel < channelCount ? buffers[channel] : nullptr;
    allTargets = allTargets && target != nullptr;
    targets.push_back(target);
  }
  // The whole-buffer kernels write every frame: only when the caller asked
  // for all of them from the first, and the count fits their int.
  const uint64_t samples = available * enabledCount;
  const bool fast = enabledCount >= 2 && enabledCount <= 6 && buffer.decimationFactor == 1 &&
                    (buffer.sampleSize == 1 || buffer.sampleSize == 2) && allTargets &&
                    start == 0 && length >= available && samples <= INT_MAX;
  if (fast) {
    const int status = buffer.sampleSize == 1 ? fastPath<uint8_t>(buffer, targets, samples)
                                              : fastPath<uint16_t>(buffer, targets, samples);
    // The cast cannot lose bits, since available is at most half of samples, which fits an int.
    return status == 0 ? static_cast<uint32_t>(available) : 0;
  }

  // A start at or past the end gives 0 instead of wrapping. With 256 frames, start 200 and length
  // 100, 56 are copied.
  uint64_t n = start < available ? available - start : 0;
  n = std::min<uint64_t>(n, length);
  // The position is in samples. With channels 0 and 2 on, no decimation and start 10, channel 0 is
  // read from sample 20 and channel 2 from 21.
  uint64_t source = uint64_t{start} * stride;
  for (void* target : targets) {
    // When a copy fails, the answer is 0 even though buffers of earlier channels may already be
    // filled.
    if (target != nullptr &&
        zorvan_m_deinterleave(buffer.data, source, stride, n, buffer.sampleSize, target) != 0)
      return 0;
    // This advances for skipped targets too, otherwise the next channel would receive its
    // neighbour's samples.
    ++source;
  }
  return static_cast<uint32_t>(n);
}

}  // namespace Zorvan
