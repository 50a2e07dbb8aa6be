#include "core/handle_list.h"

#include "core/abstract_ref_count_object.h"
#include "core/event_loop.h"

#include <limits>
#include <stdexcept>
#include <utility>

namespace Zorvan {

HandleList::HandleList(EventLoop& eventLoop, std::shared_ptr<HandleNumbers> numbers)
    : m_eventLoop(eventLoop), m_numbers(std::move(numbers)) {}

HandleList::~HandleList() { m_slotGuard->close(); }

uint32_t HandleList::add(const std::shared_ptr<AbstractRefCountObject>& object) {
  if (!object)
    return 0;
  std::lock_guard lock(m_mutex);
  for (auto& [handle, entry] : m_entries) {
    if (entry.object == object) {
      ++entry.useCount;
      return handle;
    }
  }
  const uint32_t handle = takeFreeHandle();
  // The slot runs on whichever thread marks the object removed, possibly
  // inside a lock of its own, so it only posts the erasure.
  const AbstractRefCountObject* address = object.get();
  Entry entry{1, object, object->removed.connect([this, handle, address, guard = m_slotGuard] {
                guard->run([&] {
                  m_eventLoop.post([this, handle, address] { eraseRemoved(handle, address); });
                });
              })};
  // Marked removed before the slot was connected, the object never tells
  // the list: its handle names nothing from the start. A later mark finds
  // the slot.
  if (object->isRemoved())
    return handle;
  m_entries.emplace(handle, std::move(entry));
  return handle;
}

uint32_t HandleList::takeFreeHandle() {
  if (m_entries.size() == std::numeric_limits<uint32_t>::max())
    throw std::runtime_error("No free handle");
  // Numbers grow and wrap, skipping 0 and the numbers still open here.
  for (;;) {
    const uint32_t handle = m_numbers->take();
    if (m_entries.find(handle) == m_entries.end())
      return handle;
  }
}

bool HandleList::close(uint32_t handle) {
  if (handle == 0)
    return false;
  Entries::node_type last;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(handle);
    if (found == m_entries.end())
      return false;
    if (--found->second.useCount == 0)
      last = m_entries.extract(found);
  }
  // The object's destructor may stop threads and close hardware: it runs
  // here, after the list's mutex has been released.
  return true;
}

void HandleList::eraseRemoved(uint32_t handle, const AbstractRefCountObject* object) {
  Entries::node_type removedEntry;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(handle);
    // The number may have been closed and, after a wrap, handed out again.
    if (found == m_entries.end() || found->second.object.get() != object)
      return;
    removedEntry = m_entries.extract(found);
  }
  // Destroyed unlocked: a driver thread that resolves a handle from inside
  // a caller's callback must not wait for this erasure.
}

std::optional<std::shared_ptr<AbstractRefCountObject>> HandleList::get(uint32_t handle) const {
  if (handle == 0)
    return std::nullopt;
  std::lock_guard lock(m_mutex);
  const auto found = m_entries.find(handle);
  if (found == m_entries.end())
    return std::shared_ptr<AbstractRefCountObject>();
  return found->second.object;
}

void HandleList::setNextHandle(uint32_t handle) { m_numbers->setNext(handle); }

}  // namespace Zorvan
