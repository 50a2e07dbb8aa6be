/*
 * Lets tests choose a trigger kind at run time and still reach the library's separate C function
 * for each kind and sample type. The small functions describe a kind: its name for messages, how
 * many levels it needs, whether it is timed and whether it leaves a state behind. callTrigger then
 * picks the entry point and spreads the level array and qualifier over its arguments. These
 * descriptions must agree with the argument lists in callTrigger, because callers size their level
 * arrays and check the state pointer by them.
 */
#include "trigger_kinds.h"

#include <zorvan/m.h>

namespace Zorvan::Test {

// The enumerator's value is the index, so the names must stay in the order of the enum. A kind
// added to the enum needs its name at the same place.
std::string kindName(TriggerKind kind) {
  static const char* names[] = {"edge_rising", "edge_falling", "edge_any", "window_inside",
                                "window_outside", "window_enter", "window_exit",
                                "interval_positive", "interval_negative",
                                "pulse_width_positive", "pulse_width_negative",
                                "runt_pulse_positive", "runt_pulse_negative", "runt_pulse_any"};
  return names[static_cast<int>(kind)];
}

// The count covers the highest level index that callTrigger reads for the kind, such as l[3] for
// the two window kinds with four levels. A smaller number would let it read past the caller's
// array.
int levelCount(TriggerKind kind) {
  switch (kind) {
    case TriggerKind::EdgeAny: return 3;
    case TriggerKind::WindowEnter:
    case TriggerKind::WindowExit: return 4;
    default: return 2;
  }
}

// Depends on enum order: IntervalPositive and whatever follows it count as timed. An untimed kind
// therefore has to be placed before it.
bool takesQualifier(TriggerKind kind) { return kind >= TriggerKind::IntervalPositive; }

// WindowOutside is the one kind whose entry point takes no state argument, so the caller's state
// pointer stays as it was.
bool keepsState(TriggerKind kind) { return kind != TriggerKind::WindowOutside; }

// Defines callTrigger for one sample type, pasting the suffix onto the function names. Position
// and state pointers are handed through, so a caller can continue a stream with the same state. A
// value outside the enum falls through to -100 with the position untouched, which callers
// expecting 0 report as a failure.
#define ZORVAN_TEST_CALL_TRIGGER(T, type)                                                     \
  template <>                                                                                 \
  int32_t callTrigger<T>(TriggerKind kind, const T* d, uint64_t n, const T* l, Qualifier q,  \
                         uint64_t* p, void** s) {                                             \
    switch (kind) {                                                                           \
      case TriggerKind::EdgeRising: return zorvan_m_trigger_edge_rising_##type(d, n, l[0], l[1], p, s); \
      case TriggerKind::EdgeFalling: return zorvan_m_trigger_edge_falling_##type(d, n, l[0], l[1], p, s); \
      case TriggerKind::EdgeAny: return zorvan_m_trigger_edge_any_##type(d, n, l[0], l[1], l[2], p, s); \
      case TriggerKind::WindowInside: return zorvan_m_trigger_window_inside_##type(d, n, l[0], l[1], p, s); \
      case TriggerKind::WindowOutside: return zorvan_m_trigger_window_outside_##type(d, n, l[0], l[1], p); \
      case TriggerKind::WindowEnter:                                                          \
        return zorvan_m_trigger_window_enter_##type(d, n, l[0], l[1], l[2], l[3], p, s);     \
      case TriggerKind::WindowExit:                                                           \
        return zorvan_m_trigger_window_exit_##type(d, n, l[0], l[1], l[2], l[3], p, s);      \
      case TriggerKind::IntervalPositive:                                                     \
        return zorvan_m_trigger_interval_positive_##type(d, n, l[0], l[1], q.kind, q.t1, q.t2, p, s); \
      case TriggerKind::IntervalNegative:                                                     \
        return zorvan_m_trigger_interval_negative_##type(d, n, l[0], l[1], q.kind, q.t1, q.t2, p, s); \
      case TriggerKind::PulseWidthPositive:                                                   \
        return zorvan_m_trigger_pulse_width_positive_##type(d, n, l[0], l[1], q.kind, q.t1, q.t2, p, s); \
      case TriggerKind::PulseWidthNegative:                                                   \
        return zorvan_m_trigger_pulse_width_negative_##type(d, n, l[0], l[1], q.kind, q.t1, q.t2, p, s); \
      case TriggerKind::RuntPositive:                                                         \
        return zorvan_m_trigger_runt_pulse_positive_##type(d, n, l[0], l[1], q.kind, q.t1, q.t2, p, s); \
      case TriggerKind::RuntNegative:                                                         \
        return zorvan_m_trigger_runt_pulse_negative_##type(d, n, l[0], l[1], q.kind, q.t1, q.t2, p, s); \
      case TriggerKind::RuntAny:                                                              \
        return zorvan_m_trigger_runt_pulse_any_##type(d, n, l[0], l[1], q.kind, q.t1, q.t2, p, s); \
    }                                                                                         \
    return -100;                                                                              \
  }
// The suffix has to match the sample type, since it alone selects the library function.
ZORVAN_TEST_CALL_TRIGGER(int16_t, i16)
ZORVAN_TEST_CALL_TRIGGER(uint8_t, u8)
ZORVAN_TEST_CALL_TRIGGER(uint16_t, u16)
ZORVAN_TEST_CALL_TRIGGER(float, f32)
ZORVAN_TEST_CALL_TRIGGER(double, f64)
#undef ZORVAN_TEST_CALL_TRIGGER

}  // namespace Zorvan::Test
