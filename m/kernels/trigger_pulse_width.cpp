// Pulse-width trigger kinds: the width of a positive or negative pulse,
// tested against a time qualifier; the trigger position is the pulse's end.
#include "time_qualifier.h"
#include "trigger_state.h"
#include "trigger_stream.h"

#include <zorvan/m.h>

namespace Zorvan::M::Trigger {
namespace {

// A positive pulse begins at the first sample at or above the upper level
// after the signal was at or below the lower level, and ends at the next
// sample at or below the lower level; a negative pulse mirrors it.
//
// The end of a pulse that the qualifier rejects moves on to the next sample.
// With the upper level above the lower one that sample could not start a pulse
// anyway; with the levels the other way round one sample may meet both
// conditions, and re-examining it would start and end a pulse of width 0 on
// it for ever.
template <bool positive, typename T>
Outcome runPulseWidth(const Samples<T>& samples, T upper, T lower, TimeQualifier qualifier,
                      PulseWidthState& block, uint64_t& index) {
  using C = Condition<T>;
  const C idle = positive ? C::atOrBelow(lower) : C::atOrAbove(upper);
  const C active = positive ? C::atOrAbove(upper) : C::atOrBelow(lower);
  for (;;) {
    switch (block.state) {
      case 0:  // wait for the signal on the idle side
        if (!samples.advanceTo(index, idle))
          return Outcome::EndOfBlock;
        block.state = 1;
        break;
      case 1:  // wait for a pulse to begin
        if (!samples.advanceTo(index, active))
          return Outcome::EndOfBlock;
        block.state = 2;
        block.start = index;
        break;
      case 2:  // wait for it to end
        if (!samples.advanceTo(index, idle))
          return Outcome::EndOfBlock;
        block.state = 1;
        if (qualifier.passes(TimeQualifier::duration(index, block.start)))
          return Outcome::Fired;
        ++index;
        break;
      default:
        return Outcome::UnknownState;
    }
  }
}

template <bool positive, typename T>
int32_t pulseWidth(const T* data, uint64_t count, T upper, T lower, TimeQualifier qualifier,
                   uint64_t* position, void** state) {
  return searchStream<PulseWidthState>(data, count, position, state,
      [&](const Samples<T>& samples, PulseWidthState& block, uint64_t& index) {
        return runPulseWidth<positive>(samples, upper, lower, qualifier, block, index);
      });
}

}  // namespace
}  // namespace Zorvan::M::Trigger

using namespace Zorvan::M::Trigger;

#define ZORVAN_M_PULSE_WIDTH_EXPORTS(T, type)                                                  \
  int32_t zorvan_m_trigger_pulse_width_positive_##type(                                        \
      const T* data, uint64_t count, T l1, T l2, uint32_t kind, uint32_t t1, uint32_t t2,      \
      uint64_t* position, void** state) {                                                      \
    return pulseWidth<true>(data, count, l1, l2, TimeQualifier{kind, t1, t2}, position, state); \
  }                                                                                             \
  int32_t zorvan_m_trigger_pulse_width_negative_##type(                                        \
      const T* data, uint64_t count, T l1, T l2, uint32_t kind, uint32_t t1, uint32_t t2,      \
      uint64_t* position, void** state) {                                                      \
    return pulseWidth<false>(data, count, l1, l2, TimeQualifier{kind, t1, t2}, position,      \
                             state);                                                            \
  }
ZORVAN_M_PULSE_WIDTH_EXPORTS(int16_t, i16)
ZORVAN_M_PULSE_WIDTH_EXPORTS(uint8_t, u8)
ZORVAN_M_PULSE_WIDTH_EXPORTS(uint16_t, u16)
ZORVAN_M_PULSE_WIDTH_EXPORTS(float, f32)
ZORVAN_M_PULSE_WIDTH_EXPORTS(double, f64)
#undef ZORVAN_M_PULSE_WIDTH_EXPORTS
