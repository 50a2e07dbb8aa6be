#include "core/callback_switch.h"

namespace Zorvan {
namespace {

// Callbacks of the caller running on this thread, one inside another's call.
thread_local size_t t_callingBack = 0;

}  // namespace

CallbackSwitch::Call::Call(CallbackSwitch& callbacks) noexcept : m_callbacks(&callbacks) {
  // Counted before the switch is read: a fini that switches off after this
  // count sees it and waits, one that switched off before is seen here.
  callbacks.m_running.fetch_add(1);
  callbacks.m_uncalled.fetch_add(1);
  if (!callbacks.m_on.load()) {
    callbacks.calledOrLeft();
    callbacks.ended();
    m_callbacks = nullptr;
    return;
  }
  ++t_callingBack;
}

CallbackSwitch::Call::~Call() {
  if (m_callbacks == nullptr)
    return;
  --t_callingBack;
  if (!m_calling)
    m_callbacks->calledOrLeft();
  m_callbacks->ended();
}

void CallbackSwitch::Call::calling() noexcept {
  m_calling = true;
  m_callbacks->calledOrLeft();
}

void CallbackSwitch::calledOrLeft() noexcept {
  if (m_uncalled.fetch_sub(1) == 1 && !m_on.load())
    notifyWaiters();
}

void CallbackSwitch::ended() noexcept {
  if (m_running.fetch_sub(1) != 1 || m_on.load())
    return;
  notifyWaiters();
}

void CallbackSwitch::notifyWaiters() noexcept {
  // Under the mutex, so that a waiter between its look and its sleep hears it.
  std::lock_guard lock(m_mutex);
  m_noneRuns.notify_all();
}

void CallbackSwitch::switchOff() noexcept { m_on.store(false); }

void CallbackSwitch::waitUntilNoneRuns() noexcept {
  std::unique_lock lock(m_mutex);
  // Inside a callback, not for those that run: they may wait for this one.
  if (isCallingBackHere())
    m_noneRuns.wait(lock, [this] { return m_uncalled.load() == 0; });
  else
    m_noneRuns.wait(lock, [this] { return m_running.load() == 0; });
}

bool CallbackSwitch::isCallingBackHere() noexcept { return t_callingBack != 0; }

}  // namespace Zorvan
