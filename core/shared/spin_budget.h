#pragma once

#include <algorithm>
#include <chrono>

namespace Zorvan {

// How long a thread that waits for something polls for it before it
// blocks: waking a blocked thread costs a system call on both sides and, in
// a virtual machine, tens of microseconds. Pool threads poll for work
// after a burst, where kernels call the pool one loop right after the
// other; a caller polls its connection for the response to its request,
// which on loopback and fast links comes within that time. What comes
// further apart (a stream read per buffer, a slow instrument's answer)
// would pay the whole poll every time for nothing. So each waiter learns
// from its last wait: a poll that found nothing, followed by a sleep that
// a poll of the full time would not have cut short, halves its next poll,
// down to none; a wake-up that the full poll would have caught doubles it
// again, up to the full time.
class SpinBudget {
public:
  using Duration = std::chrono::nanoseconds;
  static constexpr Duration full = std::chrono::microseconds(50);
  // Polls shorter than this are not worth their clock reads: none at all.
  static constexpr Duration least = std::chrono::microseconds(1);

  Duration next() const { return m_budget; }

  // The poll (if any) found nothing, and the thread slept this long until
  // it was woken.
  void wokeAfter(Duration slept) {
    if (m_budget + slept <= full) {
      m_budget = std::clamp(m_budget * 2, least, full);
    } else {
      m_budget /= 2;
      if (m_budget < least)
        m_budget = Duration::zero();
    }
  }

private:
  Duration m_budget = full;
};

}  // namespace Zorvan
