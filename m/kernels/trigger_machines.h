#pragma once
// State machines that more than one trigger kind runs. Each advances index
// from its current value and keeps its state number in the given field.
// Instantiated for int16_t, uint8_t, uint16_t, float and double.

#include "trigger_stream.h"

#include <span>

namespace Zorvan::M::Trigger {

constexpr int32_t fires = -1;
constexpr int32_t noDivert = -1;

// A state that waits for the first sample that meets until, then moves to
// next (or fires), or to divertTo when that sample also meets divert.
template <typename T>
struct Wait {
  Condition<T> until;
  int32_t next;
  Condition<T> divert = until;
  int32_t divertTo = noDivert;
};

// Runs the states firstState .. firstState + waits.size() - 1 of a machine,
// waits[k] being state firstState + k; a state outside them is unknown.
// Firing resets the state to 0.
template <typename T>
Outcome runWaits(const Samples<T>& samples, std::span<const Wait<T>> waits, int32_t firstState,
                 int32_t& state, uint64_t& index);

// Fires at the first sample at or above trigger after the signal was below arm.
template <typename T>
Outcome runEdgeRising(const Samples<T>& samples, T arm, T trigger, int32_t& state, uint64_t& index);

// Fires at the first sample at or below trigger after the signal was above arm.
template <typename T>
Outcome runEdgeFalling(const Samples<T>& samples, T arm, T trigger, int32_t& state, uint64_t& index);

// Fires at the first sample in [lower, upper], looking first at the sample at
// index without a scan (state 0).
template <typename T>
Outcome runWindowInside(const Samples<T>& samples, T upper, T lower, int32_t& state,
                        uint64_t& index);

// The state that the window-inside machine takes from its look at x: 1 above
// the window, 2 below it, 0 when x would fire (inside, or NaN).
template <typename T>
int32_t windowInsideLook(T x, T upper, T lower) {
  return x > upper ? 1 : x < lower ? 2 : 0;
}

}  // namespace Zorvan::M::Trigger
