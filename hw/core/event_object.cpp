#include "core/event_object.h"

#include <utility>

namespace Zorvan {

EventObject::EventObject()
    : m_removedConnection(removed.connect([this] { fireEvent(Event::Removed, 0); })) {}

// The members go in reverse order: the callback before the removed
// connection, both before the base part emits destroyed.
EventObject::~EventObject() = default;

void EventObject::setEventCallback(EventCallback callback) { m_callback.set(std::move(callback)); }

void EventObject::fireEvent(Event event, uint32_t value) { m_callback.call(event, value); }

}  // namespace Zorvan
