/*
 * Emits an object's removal and teardown signals and cuts its tracked connections.
 */
#include "core/object.h"

namespace Zorvan {

Object::~Object() {
  destroyed();
  disconnectAll();
}

void Object::setRemoved() {
  // The atomic exchange lets just one of several racing callers emit.
  if (!m_removed.exchange(true))
    removed();
}

void Object::notifyRemoved() { removed(); }

void Object::disconnectAll() {
  m_slotGate->close();
  std::lock_guard lock(m_observerMutex);
  for (boost::signals2::connection& connection : m_tracked)
    connection.disconnect();
  m_tracked.clear();
}

}  // namespace Zorvan
