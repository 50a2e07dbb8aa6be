/*
 * Runs the round on its own thread, steered by two flags under one mutex: wake() sets one, the
 * destructor the other.
 */
#include "resend_pump.h"

#include <chrono>

namespace Zorvan::Simulators {

ResendPump::ResendPump(Round round)
    : m_round(std::move(round)), m_thread([this] { run(); }) {}

ResendPump::~ResendPump() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  m_thread.join();
}

void ResendPump::wake() {
  {
    std::lock_guard lock(m_mutex);
    m_woken = true;
  }
  m_wake.notify_all();
}

void ResendPump::run() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return m_woken || m_stopping; });
    if (m_stopping)
      return;
    // Cleared before the round, so a wake() during it is kept and starts another.
    m_woken = false;
    // The round runs unlocked, so wake() need not wait for it to finish.
    lock.unlock();
    const bool waiting = m_round();
    lock.lock();
    // A message that began to wait during the round woke the pump again.
    if (waiting && !m_woken)
      m_wake.wait_for(lock, std::chrono::milliseconds(1), [this] { return m_stopping; });
    m_woken = m_woken || waiting;
  }
}

}  // namespace Zorvan::Simulators
