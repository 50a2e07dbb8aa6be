#pragma once

#include <chrono>
#include <functional>

namespace Zorvan {

// The steady clock that spaced-out combination work (the wireless clock
// comparison) is scheduled by. Other waits keep real time.
std::chrono::nanoseconds combinedSteadyNow();

// Replaces the clock; an empty function restores the real one. For tests in
// the same process only: the library exports nothing of it.
void setCombinedSteadyClock(std::function<std::chrono::nanoseconds()> clock);

}  // namespace Zorvan
