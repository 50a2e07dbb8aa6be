#pragma once

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace Zorvan {

// Base of every hardware object. Besides its removed and destroyed signals
// it observes other objects' signals: connections made through
// connectTracked end with the object, so none of its slots can run once it
// is being torn down.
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
    m_tracked.push_back(signal.connect(std::forward<Slot>(slot)));
  }

  boost::signals2::signal<void()> destroyed;
  boost::signals2::signal<void()> removed;

protected:
  // Most derived destructors call this first, before any of their members
  // goes, so that no tracked slot runs into a half-destroyed object.
  void disconnectAll();

private:
  std::atomic<bool> m_removed{false};
  std::mutex m_observerMutex;
  std::vector<boost::signals2::connection> m_tracked;
};

}  // namespace Zorvan
