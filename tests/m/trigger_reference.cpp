/*
 * Finds trigger positions by stepping a small state machine over a stream, one sample at a time.
 * referenceTriggers passes the sample at the current index to Walker::step, which picks the method
 * for the trigger kind. Move makes the loop offer the same sample again in the new state, while
 * Pass and Fire go on to the next index. The timed kinds also keep the index where an edge, pulse
 * or stay in the band began and let passes judge the distance to the current one. A Walker carries
 * its state between steps, so it serves one stream, read in index order.
 */
#include "trigger_reference.h"

#include <stdexcept>

namespace Zorvan::Test {
namespace {

// Kinds 1 and 2 are strict, kind 3 includes both bounds and kind 4 is its complement: with t1 2
// and t2 5, a distance of 5 passes kind 3 and fails kind 4. An unknown kind rejects all distances
// instead of reporting an error.
bool passes(Qualifier q, uint32_t d) {
  switch (q.kind) {
    case 0: return true;
    case 1: return d < q.t1;
    case 2: return d > q.t1;
    case 3: return q.t1 <= d && d <= q.t2;
    case 4: return d < q.t1 || d > q.t2;
    default: return false;
  }
}

// What a sample does to the machine.
enum class Step { Pass, Move, Fire };

template <typename T>
class Walker {
public:
  // Keeps the pointer, not the levels, so the array must outlive the walker.
  Walker(TriggerKind kind, const T* levels, Qualifier qualifier)
      : m_kind(kind), m_l(levels), m_q(qualifier) {}

  Step step(T v, uint64_t i) {
    switch (m_kind) {
      case TriggerKind::EdgeRising: return edge(m_state, v, m_l[0], m_l[1], true);
      case TriggerKind::EdgeFalling: return edge(m_state, v, m_l[0], m_l[1], false);
      case TriggerKind::EdgeAny: return edgeAny(v);
      case TriggerKind::WindowInside: return windowInside(m_state, v, m_l[0], m_l[1]);
      case TriggerKind::WindowOutside:
        // Strict comparisons put a sample equal to a level inside. No state is kept, so successive
        // samples outside fire one after the other.
        return v < m_l[1] || v > m_l[0] ? Step::Fire : Step::Pass;
      case TriggerKind::WindowEnter: return windowEnter(v);
      case TriggerKind::WindowExit: return windowExit(v);
      case TriggerKind::IntervalPositive: return interval(v, i, true);
      case TriggerKind::IntervalNegative: return interval(v, i, false);
      case TriggerKind::PulseWidthPositive: return pulseWidth(v, i, true);
      case TriggerKind::PulseWidthNegative: return pulseWidth(v, i, false);
      case TriggerKind::RuntPositive:
      case TriggerKind::RuntNegative:
      case TriggerKind::RuntAny: return runt(v, i);
    }
    return Step::Pass;
  }

private:
  // Rising: armed once below arm, at arm again, fires at or above trigger.
  static Step edge(int& s, T v, T arm, T trigger, bool rising) {
    // With arm 20 and trigger 50, the samples 60 30 10 30 60 arm at 10, move to state 2 at the
    // second 30 and fire at index 4. A NaN fails each comparison and so leaves the state as it is.
    switch (s) {
      case 0:
        if (rising ? v < arm : v > arm) { s = 1; return Step::Move; }
        return Step::Pass;
      case 1:
        if (rising ? v >= arm : v <= arm) { s = 2; return Step::Move; }
        return Step::Pass;
      default:
        if (rising ? v >= trigger : v <= trigger) { s = 0; return Step::Fire; }
        return Step::Pass;
    }
  }

  static Step windowInside(int& s, T v, T upper, T lower) {
    // Firing leaves state 0 in place, so a signal that stays in the window fires at each sample.
    // States 1 and 2 test only the side the signal left by: with 50 and 20, a jump from 90 to 5
    // fires at 5 although that lies below the window.
    if (s == 0) {
      if (v > upper) { s = 1; return Step::Move; }
      if (v < lower) { s = 2; return Step::Move; }
      return Step::Fire;
    }
    if (s == 1 ? v <= upper : v >= lower) { s = 0; return Step::Fire; }
    return Step::Pass;
  }

  Step edgeAny(T v) {
    // With levels 90, 10, 50 the samples 100 80 40 go through states 1 and 3 and fire at 40;
    // states 2 and 4 mirror this for a signal coming from below.
    const T upperArm = m_l[0], lowerArm = m_l[1], trigger = m_l[2];
    switch (m_state) {
      case 0:
        if (v < lowerArm || v > upperArm) { m_state = v >= upperArm ? 1 : 2; return Step::Move; }
        return Step::Pass;
      case 1:
        if (v <= upperArm) { m_state = 3; return Step::Move; }
        return Step::Pass;
      case 2:
        if (v >= lowerArm) { m_state = 4; return Step::Move; }
        return Step::Pass;
      case 3:
        if (v <= trigger) { m_state = 0; return Step::Fire; }
        return Step::Pass;
      default:
        if (v >= trigger) { m_state = 0; return Step::Fire; }
        return Step::Pass;
    }
  }

  Step windowEnter(T v) {
    // The arming levels lie outside the window here. With 80, 60, 20, 40 the samples 90 70 55
    // reach state 1, then state 2, and fire at 55, the first one at or below 60.
    const T upperArm = m_l[0], upper = m_l[1], lowerArm = m_l[2], lower = m_l[3];
    switch (m_state) {
      case 0:
        if (v < lowerArm || v > upperArm) { m_state = v > upperArm ? 1 : 3; return Step::Move; }
        return Step::Pass;
      case 1:
        if (v <= upperArm) { m_state = 2; return Step::Move; }
        return Step::Pass;
      case 2:
        if (v <= upper) { m_state = 0; return Step::Fire; }
        return Step::Pass;
      case 3:
        if (v >= lowerArm) { m_state = 4; return Step::Move; }
        return Step::Pass;
      default:
        if (v >= lower) { m_state = 0; return Step::Fire; }
        return Step::Pass;
    }
  }

  // The look of state 0 happens once, when the walk starts and after each
  // trigger; afterwards the machine waits for the signal to leave the window.
  Step windowExit(T v) {
    // State 3 is armed, state 4 waits for a first exit, and states 1 and 2 wait for the return
    // from above or below. With 60, 80, 40, 20 the samples 70 90 50 10 take states 4, 1 and 3 and
    // fire at 10.
    const T upperArm = m_l[0], upper = m_l[1], lowerArm = m_l[2], lower = m_l[3];
    const bool outsideWindow = v < lower || v > upper;
    switch (m_state) {
      case 0:
        m_state = lowerArm <= v && v <= upperArm ? 3 : 4;
        return Step::Move;
      case 4:
        if (outsideWindow) { m_state = v > upper ? 1 : 2; return Step::Move; }
        return Step::Pass;
      case 1:
        if (v <= upperArm) { m_state = 3; return Step::Move; }
        return Step::Pass;
      case 2:
        if (v >= lowerArm) { m_state = 3; return Step::Move; }
        return Step::Pass;
      default:
        if (outsideWindow) { m_state = 0; return Step::Fire; }
        return Step::Pass;
    }
  }

  // An edge that is not a trigger is examined again by the edge machine
  // from its state 0, as the search goes on from the edge itself.
  Step interval(T v, uint64_t i, bool positive) {
    const T upper = m_l[0], lower = m_l[1];
    const Step e = positive ? edge(m_state, v, lower, upper, true) : edge(m_state, v, upper, lower, false);
    if (e != Step::Fire)
      return e;
    const uint64_t previous = m_start;
    // The start moves on even when the distance is rejected, so each distance runs between
    // neighbouring edges. With "longer than 2", edges at 1, 3 and 6 give 2, rejected, and 3, which
    // fires at 6.
    m_start = i;
    // The first edge has no predecessor to measure from; it only starts the count.
    if (m_phase == 0) {
      m_phase = 1;
      return Step::Move;
    }
    return passes(m_q, static_cast<uint32_t>(i - previous)) ? Step::Fire : Step::Move;
  }

  // The end of a pulse never starts the next one on the same sample.
  Step pulseWidth(T v, uint64_t i, bool positive) {
    const T upper = m_l[0], lower = m_l[1];
    const bool idle = positive ? v <= lower : v >= upper;
    const bool active = positive ? v >= upper : v <= lower;
    switch (m_state) {
      case 0:
        if (idle) { m_state = 1; return Step::Move; }
        return Step::Pass;
      case 1:
        if (active) { m_state = 2; m_start = i; return Step::Move; }
        return Step::Pass;
      default:
        if (!idle)
          return Step::Pass;
        // Goes back to state 1, not 0, because the sample that ends a pulse is already idle. A
        // rejected width returns Pass rather than Move: with reversed levels one sample can be
        // both idle and active, and Move would swing it between states 1 and 2 without end.
        m_state = 1;
        return passes(m_q, static_cast<uint32_t>(i - m_start)) ? Step::Fire : Step::Pass;
    }
  }

  int look(T v) const { return v > m_l[0] ? 1 : v < m_l[1] ? 2 : 0; }

  Step runt(T v, uint64_t i) {
    // State 1 is inside the band; states 2 and 3 mean the signal was last above or below it.
    // m_origin uses the same 2 and 3 for the side from which the band was entered.
    const T upper = m_l[0], lower = m_l[1];
    const bool below = v < lower, outside = below || v > upper;
    switch (m_state) {
      case 0:
        if (!outside)
          return Step::Pass;
        m_origin = 0;
        m_state = below ? 3 : 2;
        m_sub = look(v);
        return Step::Move;
      case 1: {
        if (!outside)
          return Step::Pass;
        const bool ok = passes(m_q, static_cast<uint32_t>(i - m_start));
        const int from = below ? 3 : 2;
        m_state = from;
        m_sub = look(v);
        // A runt leaves the band on the side it came from. With 50 and 20, 10 30 30 10 enters from
        // below at 1 and leaves below at 3, so the width is 2; 10 30 60 leaves on the other side
        // and does not count.
        if (m_origin == from && ok) {
          m_origin = 1;
          const bool positive = from == 3;
          if (m_kind == TriggerKind::RuntAny || (positive == (m_kind == TriggerKind::RuntPositive)))
            return Step::Fire;
        }
        return Step::Move;
      }
      default: {
        // The window-inside machine waits for the way back into the band.
        bool back;
        if (m_sub == 0) {
          if (v > upper) { m_sub = 1; return Step::Move; }
          if (v < lower) { m_sub = 2; return Step::Move; }
          back = true;
        } else {
          back = m_sub == 1 ? v <= upper : v >= lower;
        }
        if (!back)
          return Step::Pass;
        m_sub = 0;
        const bool fromAbove = m_state == 2;
        m_origin = fromAbove ? 2 : 3;
        if (fromAbove ? v >= lower : v <= upper) {
          m_state = 1;
          m_start = i;
        } else {
          // The sample jumped through the whole band, as from 90 to 5, so the machine now waits on
          // the opposite side and no width is measured.
          m_state = fromAbove ? 3 : 2;
          m_sub = look(v);
        }
        return Step::Move;
      }
    }
  }

  TriggerKind m_kind;
  const T* m_l;
  Qualifier m_q;
  // The state numbers have a separate meaning for each kind. m_phase serves the interval kinds
  // only, m_origin and m_sub the runt kinds only.
  int m_state = 0, m_phase = 0, m_origin = 0, m_sub = 0;
  uint64_t m_start = 0;
};

}  // namespace

template <typename T>
std::vector<uint64_t> referenceTriggers(TriggerKind kind, const std::vector<T>& samples,
                                        const T* levels, Qualifier qualifier) {
  Walker<T> walker(kind, levels, qualifier);
  std::vector<uint64_t> fires;
  int moves = 0;
  for (uint64_t i = 0; i < samples.size();) {
    const Step s = walker.step(samples[i], i);
    if (s == Step::Move) {
      // The count restarts with each sample. A jump from 10 to 60 with arm 20 and trigger 50 needs
      // one move before it fires, so 8 is reached only by a machine going round in circles.
      if (++moves > 8)
        throw std::logic_error("a sample keeps moving the machine");
      continue;
    }
    if (s == Step::Fire)
      fires.push_back(i);
    moves = 0;
    ++i;
  }
  return fires;
}

// The template body is visible only in this source file, so a sample type without a line here
// would fail to link.
template std::vector<uint64_t> referenceTriggers(TriggerKind, const std::vector<int16_t>&, const int16_t*, Qualifier);
template std::vector<uint64_t> referenceTriggers(TriggerKind, const std::vector<uint8_t>&, const uint8_t*, Qualifier);
template std::vector<uint64_t> referenceTriggers(TriggerKind, const std::vector<uint16_t>&, const uint16_t*, Qualifier);
template std::vector<uint64_t> referenceTriggers(TriggerKind, const std::vector<float>&, const float*, Qualifier);
template std::vector<uint64_t> referenceTriggers(TriggerKind, const std::vector<double>&, const double*, Qualifier);

}  // namespace Zorvan::Test
