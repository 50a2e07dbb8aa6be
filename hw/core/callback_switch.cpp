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
  if (!callbacks.m_on.load()) {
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
  m_callbacks->ended();
}

void CallbackSwitch::ended() noexcept {
  if (m_running.fetch_sub(1) != 1 || m_on.load())
    return;
  // Under the mutex, so that a waiter between its look and its sleep hears it.
  std::lock_guard lock(m_mutex);
  m_noneRuns.notify_all();
}

void CallbackSwitch::switchOff() noexcept { m_on.store(false); }

void CallbackSwitch::waitUntilNoneRuns() noexcept {
  if (isCallingBackHere())
    return;
  std::unique_lock lock(m_mutex);
  m_noneRuns.wait(lock, [this] { return m_running.load() == 0; });
}

bool CallbackSwitch::isCallingBackHere() noexcept { return t_callingBack != 0; }

}  // namespace Zorvan
