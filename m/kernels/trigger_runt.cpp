// Runt-pulse trigger kinds: a pulse that enters the band between the levels
// from one side and leaves it on the same side, tested on the time it spent
// in the band. The trigger position is the first sample outside the band
// after the runt.
#include "time_qualifier.h"
#include "trigger_machines.h"
#include "trigger_state.h"

#include <zorvan/m.h>

namespace Zorvan::M::Trigger {
namespace {

enum class Polarity { Positive, Negative, Any };

enum RuntPhase : int32_t {
  seekingSide = 0,  // no sample outside the band seen yet
  inBand = 1,
  aboveBand = 2,
  belowBand = 3,
};

enum Origin : int32_t {
  noOrigin = 0,
  runtTaken = 1,
  fromAbove = 2,
  fromBelow = 3,
};

template <Polarity polarity, typename T>
Outcome runRunt(const Samples<T>& samples, T upper, T lower, TimeQualifier qualifier,
                RuntState& block, uint64_t& index) {
  // Entering the side above or below makes the window-inside machine look at
  // the sample that got there at once, before any trigger is returned: a
  // search continued after the trigger must wait for the signal to come back
  // from this side, not from wherever the next sample lies.
  const auto enterSide = [&](int32_t side) {
    block.state = side;
    block.subState = windowInsideLook(samples.data[index], upper, lower);
  };
  const Condition<T> outsideBand = Condition<T>::outside(lower, upper);
  for (;;) {
    switch (block.state) {
      case seekingSide:
        if (!samples.advanceTo(index, outsideBand))
          return Outcome::EndOfBlock;
        block.origin = noOrigin;
        enterSide(samples.data[index] < lower ? belowBand : aboveBand);
        break;
      case inBand: {
        if (!samples.advanceTo(index, outsideBand))
          return Outcome::EndOfBlock;
        const bool passes = qualifier.passes(TimeQualifier::duration(index, block.start));
        if (samples.data[index] < lower) {
          enterSide(belowBand);
          if (block.origin == fromBelow && passes) {
            block.origin = runtTaken;
            if (polarity != Polarity::Negative)
              return Outcome::Fired;
          }
        } else {
          enterSide(aboveBand);
          if (block.origin == fromAbove && passes) {
            block.origin = runtTaken;
            if (polarity != Polarity::Positive)
              return Outcome::Fired;
          }
        }
        break;
      }
      case aboveBand:
      case belowBand: {
        const Outcome back = runWindowInside(samples, upper, lower, block.subState, index);
        if (back != Outcome::Fired)
          return back;
        const T x = samples.data[index];
        const bool fromAboveSide = block.state == aboveBand;
        block.origin = fromAboveSide ? fromAbove : fromBelow;
        if (fromAboveSide ? x >= lower : x <= upper) {
          block.state = inBand;
          block.start = index;
        } else {  // jumped through the band in one sample
          enterSide(fromAboveSide ? belowBand : aboveBand);
        }
        break;
      }
      default:
        return Outcome::UnknownState;
    }
  }
}

template <Polarity polarity, typename T>
int32_t runt(const T* data, uint64_t count, T upper, T lower, TimeQualifier qualifier,
             uint64_t* position, void** state) {
  return searchStream<RuntState>(data, count, position, state,
      [&](const Samples<T>& samples, RuntState& block, uint64_t& index) {
        return runRunt<polarity>(samples, upper, lower, qualifier, block, index);
      });
}

}  // namespace
}  // namespace Zorvan::M::Trigger

using namespace Zorvan::M::Trigger;

#define ZORVAN_M_RUNT_EXPORT(T, type, word, polarity)                                       \
  int32_t zorvan_m_trigger_runt_pulse_##word##_##type(                                      \
      const T* data, uint64_t count, T l1, T l2, uint32_t kind, uint32_t t1, uint32_t t2,   \
      uint64_t* position, void** state) {                                                   \
    return runt<Polarity::polarity>(data, count, l1, l2, TimeQualifier{kind, t1, t2},      \
                                    position, state);                                       \
  }
#define ZORVAN_M_RUNT_EXPORTS(T, type)                \
  ZORVAN_M_RUNT_EXPORT(T, type, positive, Positive)   \
  ZORVAN_M_RUNT_EXPORT(T, type, negative, Negative)   \
  ZORVAN_M_RUNT_EXPORT(T, type, any, Any)
ZORVAN_M_RUNT_EXPORTS(int16_t, i16)
ZORVAN_M_RUNT_EXPORTS(uint8_t, u8)
ZORVAN_M_RUNT_EXPORTS(uint16_t, u16)
ZORVAN_M_RUNT_EXPORTS(float, f32)
ZORVAN_M_RUNT_EXPORTS(double, f64)
#undef ZORVAN_M_RUNT_EXPORTS
#undef ZORVAN_M_RUNT_EXPORT
