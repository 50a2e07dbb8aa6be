#pragma once
// Software triggers of the demo oscilloscope: the trigger of one channel in
// its raw sample type, with the search state that libzorvan-m's streaming
// trigger kernels carry from one block to the next.

#include <zorvan/m.h>

#include <cstdint>

namespace Zorvan::Trigger {

class Trigger {
public:
  Trigger() = default;
  virtual ~Trigger();
  Trigger(const Trigger&) = delete;
  Trigger& operator=(const Trigger&) = delete;

  // The index within this block of the first sample at which the condition
  // is met, or count. Searches the next block of the stream on every call,
  // from its first sample; a condition begun in an earlier block is found.
  virtual uint64_t search(const void* data, uint64_t count) = 0;

protected:
  // The kernel's search state, allocated by the first search.
  void* m_state = nullptr;
};

// The exports of each kind for one sample type.
template <typename T>
struct Kernels;

#define ZORVAN_TRIGGER_KERNELS(T, suffix)                                                 \
  template <>                                                                             \
  struct Kernels<T> {                                                                     \
    static constexpr auto edgeRising = &zorvan_m_trigger_edge_rising_##suffix;            \
    static constexpr auto edgeFalling = &zorvan_m_trigger_edge_falling_##suffix;          \
    static constexpr auto windowInside = &zorvan_m_trigger_window_inside_##suffix;        \
    static constexpr auto windowOutside = &zorvan_m_trigger_window_outside_##suffix;      \
    static constexpr auto windowEnter = &zorvan_m_trigger_window_enter_##suffix;          \
    static constexpr auto windowExit = &zorvan_m_trigger_window_exit_##suffix;            \
    static constexpr auto pulseWidthPositive = &zorvan_m_trigger_pulse_width_positive_##suffix; \
    static constexpr auto pulseWidthNegative = &zorvan_m_trigger_pulse_width_negative_##suffix; \
    static constexpr auto runtPulsePositive = &zorvan_m_trigger_runt_pulse_positive_##suffix; \
    static constexpr auto runtPulseNegative = &zorvan_m_trigger_runt_pulse_negative_##suffix; \
    static constexpr auto runtPulseAny = &zorvan_m_trigger_runt_pulse_any_##suffix;       \
    static constexpr auto intervalPositive = &zorvan_m_trigger_interval_positive_##suffix; \
    static constexpr auto intervalNegative = &zorvan_m_trigger_interval_negative_##suffix; \
  };
ZORVAN_TRIGGER_KERNELS(unsigned char, u8)
ZORVAN_TRIGGER_KERNELS(unsigned short, u16)
ZORVAN_TRIGGER_KERNELS(float, f32)
#undef ZORVAN_TRIGGER_KERNELS

// Every search starts at the block's first sample. The kernel's status is
// not used: a corrupt state leaves the position the kernel wrote.

// Kinds with two levels and no time qualifier; Kernel takes the levels in
// field order.
template <typename T, auto Kernel>
class TwoLevelTrigger : public Trigger {
public:
  TwoLevelTrigger(T level1, T level2) : m_level1(level1), m_level2(level2) {}
  uint64_t search(const void* data, uint64_t count) override {
    uint64_t position = 0;
    Kernel(static_cast<const T*>(data), count, m_level1, m_level2, &position, &m_state);
    return position;
  }

private:
  T m_level1, m_level2;
};

// The outside window keeps no state: it judges each block on its own.
template <typename T, auto Kernel>
class StatelessTwoLevelTrigger : public Trigger {
public:
  StatelessTwoLevelTrigger(T level1, T level2) : m_level1(level1), m_level2(level2) {}
  uint64_t search(const void* data, uint64_t count) override {
    uint64_t position = 0;
    Kernel(static_cast<const T*>(data), count, m_level1, m_level2, &position);
    return position;
  }

private:
  T m_level1, m_level2;
};

template <typename T, auto Kernel>
class FourLevelTrigger : public Trigger {
public:
  FourLevelTrigger(T level1, T level2, T level3, T level4)
      : m_level1(level1), m_level2(level2), m_level3(level3), m_level4(level4) {}
  uint64_t search(const void* data, uint64_t count) override {
    uint64_t position = 0;
    Kernel(static_cast<const T*>(data), count, m_level1, m_level2, m_level3, m_level4, &position,
           &m_state);
    return position;
  }

private:
  T m_level1, m_level2, m_level3, m_level4;
};

// Kinds with two levels, a condition (0 any, 1 shorter than time 1, 2 longer
// than time 1, 3 from time 1 to time 2, 4 outside that) and times in samples.
template <typename T, auto Kernel>
class TimedTrigger : public Trigger {
public:
  TimedTrigger(T level1, T level2, uint32_t condition, uint32_t time1, uint32_t time2)
      : m_level1(level1), m_level2(level2), m_condition(condition), m_time1(time1),
        m_time2(time2) {}
  uint64_t search(const void* data, uint64_t count) override {
    uint64_t position = 0;
    Kernel(static_cast<const T*>(data), count, m_level1, m_level2, m_condition, m_time1, m_time2,
           &position, &m_state);
    return position;
  }

private:
  T m_level1, m_level2;
  uint32_t m_condition, m_time1, m_time2;
};

// Edges: the signal must first be beyond the arming level (below it for a
// rising edge); the trigger is the next sample at or past the trigger level.
template <typename T>
class RisingEdge final : public TwoLevelTrigger<T, Kernels<T>::edgeRising> {
public:
  RisingEdge(T armingLevel, T triggerLevel)
      : TwoLevelTrigger<T, Kernels<T>::edgeRising>(armingLevel, triggerLevel) {}
};

template <typename T>
class FallingEdge final : public TwoLevelTrigger<T, Kernels<T>::edgeFalling> {
public:
  FallingEdge(T armingLevel, T triggerLevel)
      : TwoLevelTrigger<T, Kernels<T>::edgeFalling>(armingLevel, triggerLevel) {}
};

// The first sample back at or inside [low, high] after the signal was
// outside; a stream that starts inside fires at its first sample.
template <typename T>
class InsideWindow final : public TwoLevelTrigger<T, Kernels<T>::windowInside> {
public:
  InsideWindow(T highLevel, T lowLevel)
      : TwoLevelTrigger<T, Kernels<T>::windowInside>(highLevel, lowLevel) {}
};

// The first sample above high or below low; each block is judged on its own.
template <typename T>
class OutsideWindow final : public StatelessTwoLevelTrigger<T, Kernels<T>::windowOutside> {
public:
  OutsideWindow(T highLevel, T lowLevel)
      : StatelessTwoLevelTrigger<T, Kernels<T>::windowOutside>(highLevel, lowLevel) {}
};

template <typename T>
class EnterWindow final : public FourLevelTrigger<T, Kernels<T>::windowEnter> {
public:
  EnterWindow(T upperArmingLevel, T upperLevel, T lowerArmingLevel, T lowerLevel)
      : FourLevelTrigger<T, Kernels<T>::windowEnter>(upperArmingLevel, upperLevel,
                                                      lowerArmingLevel, lowerLevel) {}
};

template <typename T>
class ExitWindow final : public FourLevelTrigger<T, Kernels<T>::windowExit> {
public:
  ExitWindow(T upperArmingLevel, T upperLevel, T lowerArmingLevel, T lowerLevel)
      : FourLevelTrigger<T, Kernels<T>::windowExit>(upperArmingLevel, upperLevel,
                                                     lowerArmingLevel, lowerLevel) {}
};

#define ZORVAN_TIMED_TRIGGER(Name, kernel, Level1, Level2)                                    \
  template <typename T>                                                                       \
  class Name final : public TimedTrigger<T, Kernels<T>::kernel> {                            \
  public:                                                                                     \
    Name(T Level1, T Level2, uint32_t condition, uint32_t time1, uint32_t time2)              \
        : TimedTrigger<T, Kernels<T>::kernel>(Level1, Level2, condition, time1, time2) {}    \
  };
ZORVAN_TIMED_TRIGGER(PulseWidthPositive, pulseWidthPositive, upperLevel, lowerLevel)
ZORVAN_TIMED_TRIGGER(PulseWidthNegative, pulseWidthNegative, upperLevel, lowerLevel)
ZORVAN_TIMED_TRIGGER(RuntPulsePositive, runtPulsePositive, upperLevel, lowerLevel)
ZORVAN_TIMED_TRIGGER(RuntPulseNegative, runtPulseNegative, upperLevel, lowerLevel)
ZORVAN_TIMED_TRIGGER(RuntPulseEither, runtPulseAny, upperLevel, lowerLevel)
// The rising interval holds its levels in its kernel's order: trigger level
// first.
ZORVAN_TIMED_TRIGGER(IntervalRising, intervalPositive, triggerLevel, armingLevel)
ZORVAN_TIMED_TRIGGER(IntervalFalling, intervalNegative, armingLevel, triggerLevel)
#undef ZORVAN_TIMED_TRIGGER

}  // namespace Zorvan::Trigger
