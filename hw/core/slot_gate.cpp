/*
 * Counts the slots running in a gate and notes per thread which gates it has entered, so that
 * close() waits for other threads' slots but not its own.
 */
#include "core/slot_gate.h"

#include <algorithm>
#include <vector>

namespace Zorvan {
namespace {

// The gates whose slots run on this thread, once per nested entry.
thread_local std::vector<const SlotGate*> t_enteredGates;

}  // namespace

bool SlotGate::enter() {
  {
    std::lock_guard lock(m_mutex);
    if (m_closed)
      return false;
    ++m_running;
  }
  try {
    t_enteredGates.push_back(this);
  } catch (...) {
    leave();
    throw;
  }
  return true;
}

void SlotGate::leave() noexcept {
  const auto entry = std::find(t_enteredGates.rbegin(), t_enteredGates.rend(), this);
  if (entry != t_enteredGates.rend())
    t_enteredGates.erase(std::next(entry).base());
  std::lock_guard lock(m_mutex);
  --m_running;
  // Notified under the lock: once close() returns the gate may be destroyed, and a later notify
  // would touch a dead condition variable.
  m_idle.notify_all();
}

void SlotGate::close() noexcept {
  const auto own = static_cast<size_t>(std::count(t_enteredGates.begin(), t_enteredGates.end(), this));
  std::unique_lock lock(m_mutex);
  m_closed = true;
  // A slot that closes its gate from a nested entry of depth 2 has own = 2, so the wait ends when
  // m_running falls to 2.
  m_idle.wait(lock, [this, own] { return m_running <= own; });
}

}  // namespace Zorvan
