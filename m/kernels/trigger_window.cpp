// Window trigger kinds: inside, outside, enter and exit.
#include "trigger_machines.h"
#include "trigger_state.h"

#include <zorvan/m.h>

namespace Zorvan::M::Trigger {

// State 0 looks at the sample at the index without a scan; states 1 (above
// the window) and 2 (below it) wait for the way back, and the sample that
// ends the wait fires even when it lies beyond the other level.
template <typename T>
Outcome runWindowInside(const Samples<T>& samples, T upper, T lower, int32_t& state,
                        uint64_t& index) {
  using C = Condition<T>;
  if (state == 0) {
    state = windowInsideLook(samples.data[index], upper, lower);
    if (state == 0)
      return Outcome::Fired;
  }
  const Wait<T> waits[] = {{C::atOrBelow(upper), fires}, {C::atOrAbove(lower), fires}};
  return runWaits<T>(samples, waits, 1, state, index);
}

template Outcome runWindowInside<int16_t>(const Samples<int16_t>&, int16_t, int16_t, int32_t&, uint64_t&);
template Outcome runWindowInside<uint8_t>(const Samples<uint8_t>&, uint8_t, uint8_t, int32_t&, uint64_t&);
template Outcome runWindowInside<uint16_t>(const Samples<uint16_t>&, uint16_t, uint16_t, int32_t&, uint64_t&);
template Outcome runWindowInside<float>(const Samples<float>&, float, float, int32_t&, uint64_t&);
template Outcome runWindowInside<double>(const Samples<double>&, double, double, int32_t&, uint64_t&);

namespace {

// Arms while the signal is outside the arming levels, on the side it is on,
// and fires when it comes back past the window level on the same side.
template <typename T>
Outcome runWindowEnter(const Samples<T>& samples, T upperArm, T upper, T lowerArm, T lower,
                       int32_t& state, uint64_t& index) {
  using C = Condition<T>;
  const Wait<T> waits[] = {
    {C::outside(lowerArm, upperArm), 3, C::above(upperArm), 1},
    {C::atOrBelow(upperArm), 2},
    {C::atOrBelow(upper), fires},
    {C::atOrAbove(lowerArm), 4},
    {C::atOrAbove(lower), fires},
  };
  return runWaits<T>(samples, waits, 0, state, index);
}

// State 0 of window exit looks once at its first sample. When that sample does
// not arm the machine, the scan for the signal leaving the window goes on in
// state leavingWindow, so a block boundary during that scan does not repeat
// the look: the next block's first sample must not arm a machine that has not
// yet seen the signal leave the window.
constexpr int32_t leavingWindow = 4;

// Arms only while the signal is inside the arming levels, well inside the
// window, and fires when it leaves the window.
template <typename T>
Outcome runWindowExit(const Samples<T>& samples, T upperArm, T upper, T lowerArm, T lower,
                      int32_t& state, uint64_t& index) {
  using C = Condition<T>;
  if (state == 0) {
    const T x = samples.data[index];
    state = lowerArm <= x && x <= upperArm ? 3 : leavingWindow;
  }
  const Wait<T> waits[] = {
    {C::atOrBelow(upperArm), 3},                           // 1: left above, coming back
    {C::atOrAbove(lowerArm), 3},                           // 2: left below, coming back
    {C::outside(lower, upper), fires},                     // 3: armed
    {C::outside(lower, upper), 2, C::above(upper), 1},     // leavingWindow
  };
  return runWaits<T>(samples, waits, 1, state, index);
}

template <typename T>
int32_t windowOutside(const T* data, uint64_t count, T upper, T lower, uint64_t* position) {
  *position = findFirst(data, count, *position, Condition<T>::outside(lower, upper),
                        SearchIsa::fromOptions());
  return statusSuccess;
}

}  // namespace
}  // namespace Zorvan::M::Trigger

using namespace Zorvan::M::Trigger;

#define ZORVAN_M_WINDOW_EXPORTS(T, type)                                                        \
  int32_t zorvan_m_trigger_window_inside_##type(const T* data, uint64_t count, T l1, T l2,     \
                                                uint64_t* position, void** state) {            \
    return searchStream<LevelState>(data, count, position, state,                              \
                                    [=](const Samples<T>& s, LevelState& b, uint64_t& i) {     \
                                      return runWindowInside(s, l1, l2, b.state, i);           \
                                    });                                                        \
  }                                                                                             \
  int32_t zorvan_m_trigger_window_outside_##type(const T* data, uint64_t count, T l1, T l2,    \
                                                 uint64_t* position) {                         \
    return windowOutside(data, count, l1, l2, position);                                       \
  }                                                                                             \
  int32_t zorvan_m_trigger_window_enter_##type(const T* data, uint64_t count, T l1, T l2,      \
                                               T l3, T l4, uint64_t* position, void** state) { \
    return searchStream<LevelState>(data, count, position, state,                              \
                                    [=](const Samples<T>& s, LevelState& b, uint64_t& i) {     \
                                      return runWindowEnter(s, l1, l2, l3, l4, b.state, i);    \
                                    });                                                        \
  }                                                                                             \
  int32_t zorvan_m_trigger_window_exit_##type(const T* data, uint64_t count, T l1, T l2,       \
                                              T l3, T l4, uint64_t* position, void** state) {  \
    return searchStream<LevelState>(data, count, position, state,                              \
                                    [=](const Samples<T>& s, LevelState& b, uint64_t& i) {     \
                                      return runWindowExit(s, l1, l2, l3, l4, b.state, i);     \
                                    });                                                        \
  }
ZORVAN_M_WINDOW_EXPORTS(int16_t, i16)
ZORVAN_M_WINDOW_EXPORTS(uint8_t, u8)
ZORVAN_M_WINDOW_EXPORTS(uint16_t, u16)
ZORVAN_M_WINDOW_EXPORTS(float, f32)
ZORVAN_M_WINDOW_EXPORTS(double, f64)
#undef ZORVAN_M_WINDOW_EXPORTS
