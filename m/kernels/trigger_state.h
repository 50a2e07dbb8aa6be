#pragma once
// The state blocks of the trigger kinds. A zero-filled block is the initial
// state of every kind. Only the kinds that measure time keep an index; it is
// relative to the block being searched.

#include <cstdint>

namespace Zorvan::M::Trigger {

// Edge, window inside, window enter and window exit.
struct LevelState {
  int32_t state;

  void rebase(uint64_t) {}
};

struct IntervalState {
  int32_t edgeState;  // state number of the edge machine that finds the edges
  int32_t phase;      // 0 before the first edge, 1 after it
  uint64_t start;     // index of the last edge

  void rebase(uint64_t count) { start -= count; }
};

struct PulseWidthState {
  int32_t state;
  uint64_t start;  // index at which the current pulse began

  void rebase(uint64_t count) { start -= count; }
};

struct RuntState {
  int32_t origin;    // 0 none yet, 2 entered the band from above, 3 from below, 1 runt taken
  int32_t state;
  int32_t subState;  // state number of the window-inside machine
  uint64_t start;    // index at which the signal entered the band

  void rebase(uint64_t count) { start -= count; }
};

}  // namespace Zorvan::M::Trigger
