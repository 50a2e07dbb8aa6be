#pragma once
// Records the events that reach an object's callback, from whichever thread
// delivers them.

#include "core/event_object.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace Zorvan::Test {

class EventRecorder {
public:
  using Received = std::pair<Event, uint32_t>;

  // Becomes the object's callback; the recorder outlives the object's use
  // of it.
  void attach(EventObject& object) {
    object.setEventCallback([this](Event event, uint32_t value) {
      std::lock_guard lock(m_mutex);
      m_received.emplace_back(event, value);
    });
  }

  std::vector<Received> received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
  }

  size_t count(Event event) const {
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_received.begin(), m_received.end(),
                                             [event](const Received& r) { return r.first == event; }));
  }

private:
  mutable std::mutex m_mutex;
  std::vector<Received> m_received;
};

}  // namespace Zorvan::Test
