// Interval trigger kinds: the time between two successive edges of the same
// direction, tested against a time qualifier.
#include "time_qualifier.h"
#include "trigger_machines.h"
#include "trigger_state.h"

#include <zorvan/m.h>

namespace Zorvan::M::Trigger {
namespace {

// Every edge after the first ends one interval and starts the next. Positive
// intervals are measured between rising edges (armed below the lower level,
// at the first sample at or above the upper level), negative ones between
// falling edges (armed above the upper level, at or below the lower level).
template <bool positive, typename T>
Outcome runInterval(const Samples<T>& samples, T upper, T lower, TimeQualifier qualifier,
                    IntervalState& block, uint64_t& index) {
  if (block.phase != 0 && block.phase != 1)
    return Outcome::UnknownState;
  for (;;) {
    const Outcome edge = positive
                             ? runEdgeRising(samples, lower, upper, block.edgeState, index)
                             : runEdgeFalling(samples, upper, lower, block.edgeState, index);
    if (edge != Outcome::Fired)
      return edge;
    const uint64_t previous = block.start;
    block.start = index;
    if (block.phase == 0) {
      block.phase = 1;
      continue;
    }
    if (qualifier.passes(TimeQualifier::duration(index, previous)))
      return Outcome::Fired;
  }
}

template <bool positive, typename T>
int32_t interval(const T* data, uint64_t count, T upper, T lower, TimeQualifier qualifier,
                 uint64_t* position, void** state) {
  return searchStream<IntervalState>(data, count, position, state,
      [&](const Samples<T>& samples, IntervalState& block, uint64_t& index) {
        return runInterval<positive>(samples, upper, lower, qualifier, block, index);
      });
}

}  // namespace
}  // namespace Zorvan::M::Trigger

using namespace Zorvan::M::Trigger;

#define ZORVAN_M_INTERVAL_EXPORTS(T, type)                                                      \
  int32_t zorvan_m_trigger_interval_positive_##type(const T* data, uint64_t count, T l1, T l2, \
                                                    uint32_t kind, uint32_t t1, uint32_t t2,   \
                                                    uint64_t* position, void** state) {        \
    return interval<true>(data, count, l1, l2, TimeQualifier{kind, t1, t2}, position, state);  \
  }                                                                                             \
  int32_t zorvan_m_trigger_interval_negative_##type(const T* data, uint64_t count, T l1, T l2, \
                                                    uint32_t kind, uint32_t t1, uint32_t t2,   \
                                                    uint64_t* position, void** state) {        \
    return interval<false>(data, count, l1, l2, TimeQualifier{kind, t1, t2}, position, state); \
  }
ZORVAN_M_INTERVAL_EXPORTS(int16_t, i16)
ZORVAN_M_INTERVAL_EXPORTS(uint8_t, u8)
ZORVAN_M_INTERVAL_EXPORTS(uint16_t, u16)
ZORVAN_M_INTERVAL_EXPORTS(float, f32)
ZORVAN_M_INTERVAL_EXPORTS(double, f64)
#undef ZORVAN_M_INTERVAL_EXPORTS
