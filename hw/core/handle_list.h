#pragma once

#include "core/slot_guard.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace Zorvan {

class AbstractRefCountObject;
class EventLoop;

// The numbers through which the C interface names objects. A handle keeps
// its object alive while it is open; one object has at most one handle,
// handed out again with a use count. When an object is marked removed its
// handle is erased on the event loop, whatever its use count, so the handle
// of an unplugged instrument stops naming anything by itself.
class HandleList {
public:
  explicit HandleList(EventLoop& eventLoop);
  ~HandleList();

  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;

  // The object's handle, never 0; 0 for an empty reference.
  uint32_t add(const std::shared_ptr<AbstractRefCountObject>& object);
  // Drops one use; false when the handle names no entry (or is 0).
  bool close(uint32_t handle);
  // No answer for handle 0; an empty reference when the handle names no
  // entry; the object otherwise.
  std::optional<std::shared_ptr<AbstractRefCountObject>> get(uint32_t handle) const;

  // The number tried first for the next new handle.
  void setNextHandle(uint32_t handle);

private:
  struct Entry {
    uint64_t useCount;
    std::shared_ptr<AbstractRefCountObject> object;
    boost::signals2::scoped_connection removedConnection;
  };
  using Entries = std::map<uint32_t, Entry>;

  uint32_t takeFreeHandle();
  void eraseRemoved(uint32_t handle, const AbstractRefCountObject* object);

  EventLoop& m_eventLoop;
  // Shared with the slots the list connects to its objects.
  const std::shared_ptr<SlotGuard> m_slotGuard = std::make_shared<SlotGuard>();
  mutable std::mutex m_mutex;
  uint32_t m_nextHandle = 1;
  Entries m_entries;
};

}  // namespace Zorvan
