#pragma once

#include "core/slot_guard.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace Zorvan {

class AbstractRefCountObject;
class EventLoop;

// Handle numbers for the lists that share them: counting up from 1,
// wrapping, never 0. Lists that share them never give out the same number
// until every number has been given out, so the handles of one list do not
// name the objects of the next.
class HandleNumbers {
public:
  uint32_t take() {
    for (;;)
      if (const uint32_t number = m_next.fetch_add(1); number != 0)
        return number;
  }
  void setNext(uint32_t number) { m_next.store(number); }

private:
  std::atomic<uint32_t> m_next{1};
};

// The numbers through which the C interface names objects. A handle keeps
// its object alive while it is open; one object has at most one handle,
// handed out again with a use count. When an object is marked removed its
// handle is erased on the event loop, whatever its use count, so the handle
// of an unplugged instrument stops naming anything by itself.
class HandleList {
public:
  // Without numbers of others, the list numbers its handles from 1.
  explicit HandleList(EventLoop& eventLoop,
                      std::shared_ptr<HandleNumbers> numbers = std::make_shared<HandleNumbers>());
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

  // The number tried first for the next new handle (of every list that
  // shares the numbers).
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
  const std::shared_ptr<HandleNumbers> m_numbers;
  mutable std::mutex m_mutex;
  Entries m_entries;
};

}  // namespace Zorvan
