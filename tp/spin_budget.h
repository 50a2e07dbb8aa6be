#pragma once

#include <algorithm>
#include <chrono>

namespace Zorvan::Tp {

// How long a pool thread that ran out of work polls for more before it
// blocks. Kernels call the pool in bursts, one loop right after the other,
// where polling saves a wake-up per burst; work that comes further apart
// (a stream read per buffer) would pay the whole poll after every burst
// for nothing. So each thread learns from its last wait: a poll that
// found nothing, followed by a sleep that a poll of the full time would
// not have cut short, halves its next poll, down to none; a wake-up that
// the full poll would have caught doubles it again, up to the full time.
class SpinBudget {
public:
  using Duration = std::chrono::nanoseconds;
  static constexpr Duration full = std::chrono::microseconds(50);
  // Polls shorter than this are not worth their clock reads: none at all.
  static constexpr Duration least = std::chrono::microseconds(1);

  Duration next() const { return m_budget; }

  // The poll (if any) found no work, and the thread slept this long until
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

}  // namespace Zorvan::Tp
