#pragma once

#include "core/abstract_ref_count_object.h"
#include "core/event.h"
#include "replaceable_callback.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>

namespace Zorvan {

// An object with the caller's event callback. Events of one object reach the
// caller one at a time, and a callback is never replaced while it runs on
// another thread.
class EventObject : public AbstractRefCountObject {
public:
  using EventCallback = ReplaceableCallback<Event, uint32_t>::Function;

  // Marking the object removed fires event 1, before any other slot of the
  // removed signal runs.
  EventObject();
  ~EventObject() override;

  // An empty callable switches events off. The previous callback is
  // destroyed before this returns, unless it is the one running on this
  // very thread, which lives on until it has returned.
  void setEventCallback(EventCallback callback);
  void fireEvent(Event event, uint32_t value);
  // Fires the event if stillDue() holds once the callback is free: a report
  // that waited for the callback to return on another thread is dropped
  // when what it reports has been overtaken meanwhile.
  template <typename StillDue>
  void fireEventIf(Event event, uint32_t value, const StillDue& stillDue) {
    m_callback.callIf(stillDue, event, value);
  }
  // Whether the event callback runs on this thread: an event fired on
  // another thread meanwhile waits until it has returned.
  bool isDeliveringEventHere() const { return m_callback.isCallingHere(); }

private:
  boost::signals2::scoped_connection m_removedConnection;
  // A callback may replace its own object's callback or fire further events
  // without waiting for itself.
  ReplaceableCallback<Event, uint32_t> m_callback;
};

}  // namespace Zorvan
