#pragma once

#include "core/slot_gate.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Zorvan {

// Base of every hardware object. Besides its removed and destroyed signals
// it observes other objects' signals: connections made through
// connectTracked end with the object, so none of its slots can run once it
// is being torn down, and its teardown waits for a slot that is running on
// another thread (disconnecting alone does not).
class Object {
public:
  Object() = default;
  // Emits destroyed, then cuts the tracked connections that are left.
  virtual ~Object();

  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  bool isRemoved() const { return m_removed.load(); }
  // The first call sets the flag and emits removed; later calls do nothing.
  void setRemoved();
  // Emits removed without touching the flag, for objects that hand their
  // instrument over to another one (such as members of a combination).
  void notifyRemoved();

  // Connects a slot of this object to another object's signal for as long
  // as this object lives.
  template <typename Signal, typename Slot>
  void connectTracked(Signal& signal, Slot&& slot) {
    std::lock_guard lock(m_observerMutex);
    m_tracked.push_back(signal.connect(
        [gate = m_slotGate, slot = std::forward<Slot>(slot)](auto&&... arguments) mutable {
          gate->pass([&] { slot(std::forward<decltype(arguments)>(arguments)...); });
        }));
  }

  boost::signals2::signal<void()> destroyed;
  boost::signals2::signal<void()> removed;

protected:
  // Most derived destructors call this first, before any of their members
  // goes, so that no tracked slot runs into a half-destroyed object.
  void disconnectAll();

private:
  std::atomic<bool> m_removed{false};
  // Shared with the slots: a signal may still hold a slot after this object
  // has gone.
  const std::shared_ptr<SlotGate> m_slotGate = std::make_shared<SlotGate>();
  std::mutex m_observerMutex;
  std::vector<boost::signals2::connection> m_tracked;
};

}  // namespace Zorvan
