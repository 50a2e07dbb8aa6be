#include "core/event_object.h"

#include <utility>

namespace Zorvan {

EventObject::EventObject()
    : m_removedConnection(removed.connect([this] { fireEvent(Event::Removed, 0); })) {}

// The members go in reverse order: the callback before the removed
// connection, both before the base part emits destroyed.
EventObject::~EventObject() = default;

void EventObject::setEventCallback(EventCallback callback) {
  std::shared_ptr<const EventCallback> replacement;
  if (callback)
    replacement = std::make_shared<const EventCallback>(std::move(callback));
  std::lock_guard lock(m_callbackLock);
  m_callback.swap(replacement);
  replacement.reset();
}

void EventObject::fireEvent(Event event, uint32_t value) {
  std::lock_guard lock(m_callbackLock);
  // The copy keeps the callable alive should it replace itself.
  const std::shared_ptr<const EventCallback> callback = m_callback;
  if (callback)
    (*callback)(event, value);
}

}  // namespace Zorvan
