#pragma once
// When a vector body writes with streaming (non-temporal) stores.
//
// Included by the instruction-set translation units only; the helpers have
// internal linkage so that no copy compiled for one instruction set can
// stand in for another's.

#include <cstdint>

namespace Zorvan::M {
namespace {

// Output this large cannot stay in the caches anyway; writing it around them
// saves reading every destination line before it is overwritten, a third of
// the memory traffic of a de-interleave.
constexpr int64_t streamingBytes = int64_t(8) << 20;

// For a de-interleave of count samples into Channels arrays: the number of
// samples (whole frames) to split before the destinations reach the
// streaming stores' alignment, or -1 when the block is too small or the
// arrays cannot all be aligned together.
template <int Channels, int Alignment, class T>
int64_t streamingStart(T* const* dst, int count) {
  if (static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(T)) < streamingBytes)
    return -1;
  const uintptr_t phase = reinterpret_cast<uintptr_t>(dst[0]) % Alignment;
  if (phase % sizeof(T) != 0)
    return -1;
  for (int k = 1; k < Channels; ++k) {
    if (reinterpret_cast<uintptr_t>(dst[k]) % Alignment != phase)
      return -1;
  }
  const int64_t frames = static_cast<int64_t>((Alignment - phase) % Alignment / sizeof(T));
  return frames * Channels;
}

}  // namespace
}  // namespace Zorvan::M
