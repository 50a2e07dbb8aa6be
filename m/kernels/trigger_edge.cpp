// Edge trigger kinds: rising, falling and either, each with an arming level
// that gives the hysteresis.
#include "trigger_machines.h"
#include "trigger_state.h"

#include <zorvan/m.h>

namespace Zorvan::M::Trigger {

// A rising edge counts only after the signal has been below the arming
// level; the sample that brings it back to the arming level is itself tested
// against the trigger level.
template <typename T>
Outcome runEdgeRising(const Samples<T>& samples, T arm, T trigger, int32_t& state,
                      uint64_t& index) {
  using C = Condition<T>;
  // With arm 10 and trigger 20, the samples 12, 5, 15, 25 end state 0 at the 5, state 1 at the 15
  // and state 2 at the 25, which fires at index 3. A jump from 5 straight to 25 ends states 1 and
  // 2 on the same sample.
  const Wait<T> waits[] = {{C::below(arm), 1}, {C::atOrAbove(arm), 2}, {C::atOrAbove(trigger), fires}};
  // The machine must begin at state 0: that is what a zero-filled block holds and what runWaits
  // stores after firing.
  return runWaits<T>(samples, waits, 0, state, index);
}

// Arming needs a sample strictly above arm, so a signal that merely rests on arm does not arm the
// machine.
template <typename T>
Outcome runEdgeFalling(const Samples<T>& samples, T arm, T trigger, int32_t& state,
                       uint64_t& index) {
  using C = Condition<T>;
  // With arm 20 and trigger 10, the samples 25, 15, 8 end one state each, and the 8 fires at index
  // 2.
  const Wait<T> waits[] = {{C::above(arm), 1}, {C::atOrBelow(arm), 2}, {C::atOrBelow(trigger), fires}};
  return runWaits<T>(samples, waits, 0, state, index);
}

namespace {

// A falling edge from above upperArm or a rising edge from below lowerArm,
// whichever comes first.
template <typename T>
Outcome runEdgeAny(const Samples<T>& samples, T upperArm, T lowerArm, T trigger, int32_t& state,
                   uint64_t& index) {
  using C = Condition<T>;
  // State 0 picks the side: a sample at or above upperArm diverts to the falling path, states 1
  // and 3, and otherwise the rising path, states 2 and 4, follows. The machine then stays on that
  // path until it fires. With arms 30 and 10 and trigger 20, the samples 15, 5, 12, 22 go through
  // states 2 and 4 and fire at index 3.
  const Wait<T> waits[] = {
    {C::outside(lowerArm, upperArm), 2, C::atOrAbove(upperArm), 1},
    {C::atOrBelow(upperArm), 3},
    {C::atOrAbove(lowerArm), 4},
    {C::atOrBelow(trigger), fires},
    {C::atOrAbove(trigger), fires},
  };
  return runWaits<T>(samples, waits, 0, state, index);
}

}  // namespace

// The interval kinds call these two machines from another translation unit, so their bodies must
// be instantiated here; runEdgeAny is local and needs no entry.
#define ZORVAN_M_EDGE_MACHINES(T)                                                          \
  template Outcome runEdgeRising<T>(const Samples<T>&, T, T, int32_t&, uint64_t&);         \
  template Outcome runEdgeFalling<T>(const Samples<T>&, T, T, int32_t&, uint64_t&);
ZORVAN_M_EDGE_MACHINES(int16_t)
ZORVAN_M_EDGE_MACHINES(uint8_t)
ZORVAN_M_EDGE_MACHINES(uint16_t)
ZORVAN_M_EDGE_MACHINES(float)
ZORVAN_M_EDGE_MACHINES(double)
#undef ZORVAN_M_EDGE_MACHINES

}  // namespace Zorvan::M::Trigger

using namespace Zorvan::M::Trigger;

// Levels pass by position: l1 arms and l2 triggers, while the any kind takes upper arm, lower arm
// and trigger. All share one type, so a swapped pair still compiles.
#define ZORVAN_M_EDGE_EXPORTS(T, type)                                                       \
  int32_t zorvan_m_trigger_edge_rising_##type(const T* data, uint64_t count, T l1, T l2,    \
                                              uint64_t* position, void** state) {           \
    return searchStream<LevelState>(data, count, position, state,                           \
                                    [=](const Samples<T>& s, LevelState& b, uint64_t& i) {  \
                                      return runEdgeRising(s, l1, l2, b.state, i);          \
                                    });                                                     \
  }                                                                                          \
  int32_t zorvan_m_trigger_edge_falling_##type(const T* data, uint64_t count, T l1, T l2,   \
                                               uint64_t* position, void** state) {          \
    return searchStream<LevelState>(data, count, position, state,                           \
                                    [=](const Samples<T>& s, LevelState& b, uint64_t& i) {  \
                                      return runEdgeFalling(s, l1, l2, b.state, i);         \
                                    });                                                     \
  }                                                                                          \
  int32_t zorvan_m_trigger_edge_any_##type(const T* data, uint64_t count, T l1, T l2, T l3,  \
                                           uint64_t* position, void** state) {              \
    return searchStream<LevelState>(data, count, position, state,                           \
                                    [=](const Samples<T>& s, LevelState& b, uint64_t& i) {  \
                                      return runEdgeAny(s, l1, l2, l3, b.state, i);         \
                                    });                                                     \
  }
ZORVAN_M_EDGE_EXPORTS(int16_t, i16)
ZORVAN_M_EDGE_EXPORTS(uint8_t, u8)
ZORVAN_M_EDGE_EXPORTS(uint16_t, u16)
ZORVAN_M_EDGE_EXPORTS(float, f32)
ZORVAN_M_EDGE_EXPORTS(double, f64)
#undef ZORVAN_M_EDGE_EXPORTS
