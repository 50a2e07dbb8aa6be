#pragma once
// The 14 trigger kinds as tests call them: one entry point for every kind
// and sample type, with the levels in argument order.

#include <cstdint>
#include <string>

namespace Zorvan::Test {

enum class TriggerKind {
  EdgeRising, EdgeFalling, EdgeAny,
  WindowInside, WindowOutside, WindowEnter, WindowExit,
  IntervalPositive, IntervalNegative,
  PulseWidthPositive, PulseWidthNegative,
  RuntPositive, RuntNegative, RuntAny,
};
constexpr int triggerKindCount = 14;

std::string kindName(TriggerKind kind);
int levelCount(TriggerKind kind);
bool takesQualifier(TriggerKind kind);
bool keepsState(TriggerKind kind);

struct Qualifier {
  uint32_t kind = 0, t1 = 0, t2 = 0;
};

// Calls the export of the kind for T (int16_t, uint8_t, uint16_t, float,
// double); window outside ignores state.
template <typename T>
int32_t callTrigger(TriggerKind kind, const T* data, uint64_t count, const T* levels,
                    Qualifier qualifier, uint64_t* position, void** state);

}  // namespace Zorvan::Test
