#include "list/device_list.h"

#include "core/event_loop.h"
#include "list/abstract_device_list_item.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace Zorvan {

DeviceList::DeviceList(EventLoop& eventLoop) : m_eventLoop(eventLoop) {}

DeviceList::~DeviceList() {
  m_slotGuard->close();
  m_openStateConnections.clear();
  m_removedConnections.clear();
  m_knownItems.clear();
  m_items.clear();
}

void DeviceList::beginUpdate() { ++m_updateDepth; }

void DeviceList::endUpdate() {
  if (--m_updateDepth != 0)
    return;
  if (!m_changed.exchange(false))
    return;
  // A notification that has not begun announces this change as well, since
  // it compares the list as it is when it runs: a source that changes the
  // list without end must not fill the loop that every other notification
  // waits in. A few may wait, so that changes made while one runs still get
  // one of their own.
  uint32_t waiting = m_notificationsWaiting.load();
  do {
    if (waiting >= kNotificationsWaiting)
      return;
  } while (!m_notificationsWaiting.compare_exchange_weak(waiting, waiting + 1));
  m_eventLoop.post([this] {
    // Begun: from here on a change needs a notification of its own.
    --m_notificationsWaiting;
    notify();
  });
}

void DeviceList::notify() {
  changed();
  // Another bracket is open and has changed the list: its end posts the
  // next notification, which announces everything at once.
  if (m_changed.load())
    return;
  processChanges();
}

void DeviceList::processChanges() {
  Items items;
  {
    std::lock_guard lock(m_mutex);
    items = m_items;
  }
  // Looked up by address, so that a change costs one pass over each list
  // however many items a server lists.
  std::unordered_set<const AbstractDeviceListItem*> listed;
  listed.reserve(items.size());
  for (const std::shared_ptr<AbstractDeviceListItem>& item : items)
    listed.insert(item.get());
  std::unordered_set<const AbstractDeviceListItem*> stillKnown;
  stillKnown.reserve(m_knownItems.size());
  for (const KnownItem& known : m_knownItems) {
    // An item that no longer exists matches nothing and is announced gone
    // with the values it was announced with.
    const std::shared_ptr<AbstractDeviceListItem> item = known.item.lock();
    if (item && listed.count(item.get()) != 0)
      stillKnown.insert(item.get());
    else
      deviceRemoved(known.serialNumber, known.types, known.productId);
  }
  for (const std::shared_ptr<AbstractDeviceListItem>& item : items) {
    if (stillKnown.count(item.get()) == 0)
      deviceAdded(item);
  }
  std::vector<KnownItem> announced;
  announced.reserve(items.size());
  for (const std::shared_ptr<AbstractDeviceListItem>& item : items)
    announced.push_back({item, item->getSerialNumber(), item->getTypes(), item->getProductId()});
  m_knownItems = std::move(announced);
}

void DeviceList::add(const std::shared_ptr<AbstractDeviceListItem>& item) {
  std::shared_ptr<AbstractDeviceListItem> removedAlready;
  {
    UpdateScope bracket(*this);
    const AbstractDeviceListItem* address = item.get();
    // The slot keeps the item alive until the list lets go of it; it only
    // posts, since the item may be marked removed inside a lock of a driver.
    boost::signals2::scoped_connection removedConnection =
        item->removed.connect([this, item, guard = m_slotGuard] {
          guard->run([&] { m_eventLoop.post([this, item] { remove(item); }); });
        });
    boost::signals2::scoped_connection openStateConnection = item->canOpenChanged.connect(
        [this, guard = m_slotGuard](const AbstractDeviceListItem& changedItem, DeviceType type) {
          guard->run([&] { canOpenChanged(changedItem, type); });
        });
    std::lock_guard lock(m_mutex);
    m_removedConnections[address] = std::move(removedConnection);
    m_openStateConnections[address] = std::move(openStateConnection);
    m_items.push_back(item);
    m_changed = true;
    // Marked removed before its slot was connected, the item never tells
    // the list: it leaves again at once. A later mark finds the slot.
    if (item->isRemoved())
      removedAlready = removeAt(m_items.size() - 1);
  }
  // Decrement only from above 0: concurrent additions must not wrap the
  // count of someone who waits.
  uint32_t pending = m_pendingCount.load();
  while (pending != 0 && !m_pendingCount.compare_exchange_weak(pending, pending - 1)) {
  }
  if (pending == 1)
    m_pendingEvent.signal();
}

std::shared_ptr<AbstractDeviceListItem> DeviceList::removeAt(size_t position) {
  UpdateScope bracket(*this);
  std::shared_ptr<AbstractDeviceListItem> item = std::move(m_items.at(position));
  m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(position));
  // Destroying the connections also releases the item that the removed
  // slot held.
  m_removedConnections.erase(item.get());
  m_openStateConnections.erase(item.get());
  m_changed = true;
  return item;
}

void DeviceList::remove(const std::shared_ptr<AbstractDeviceListItem>& item) {
  std::shared_ptr<AbstractDeviceListItem> removed;
  std::lock_guard lock(m_mutex);
  const auto found = std::find(m_items.begin(), m_items.end(), item);
  if (found != m_items.end())
    removed = removeAt(static_cast<size_t>(found - m_items.begin()));
}

void DeviceList::removeUnused() {
  UpdateScope bracket(*this);
  Items removed;
  std::lock_guard lock(m_mutex);
  for (;;) {
    const auto unused = std::find_if(m_items.begin(), m_items.end(), [](const auto& item) {
      return item->isRemovable() && !item->isAnyOpen();
    });
    if (unused == m_items.end())
      break;
    removed.push_back(removeAt(static_cast<size_t>(unused - m_items.begin())));
  }
}

void DeviceList::removeAll() {
  UpdateScope bracket(*this);
  Items removed;
  std::lock_guard lock(m_mutex);
  while (!m_items.empty())
    removed.push_back(removeAt(0));
}

uint32_t DeviceList::getCount() const {
  std::lock_guard lock(m_mutex);
  return static_cast<uint32_t>(m_items.size());
}

std::shared_ptr<AbstractDeviceListItem> DeviceList::getByIndex(uint32_t index) const {
  std::lock_guard lock(m_mutex);
  if (index >= m_items.size())
    return {};
  return m_items[index];
}

template <typename Match>
std::shared_ptr<AbstractDeviceListItem> DeviceList::findFirst(Match&& match) const {
  std::lock_guard lock(m_mutex);
  const auto found = std::find_if(m_items.begin(), m_items.end(),
                                  [&match](const auto& item) { return match(*item); });
  return found == m_items.end() ? nullptr : *found;
}

std::shared_ptr<AbstractDeviceListItem> DeviceList::getByProductId(ProductID productId) const {
  if (productId == ProductID::None)
    return {};
  return findFirst([productId](const AbstractDeviceListItem& item) {
    return item.getProductId() == productId;
  });
}

std::shared_ptr<AbstractDeviceListItem> DeviceList::getBySerialNumber(uint32_t serialNumber) const {
  if (serialNumber == 0)
    return {};
  return findFirst([serialNumber](const AbstractDeviceListItem& item) {
    return item.getSerialNumber() == serialNumber;
  });
}

void DeviceList::waitForPending(uint32_t count, double seconds) {
  if (count == 0)
    return;
  m_pendingEvent.clear();
  m_pendingCount.exchange(count);
  m_pendingEvent.wait(seconds);
  // Nobody waits any more: later additions must not count down for a wait
  // that is over.
  m_pendingCount.store(0);
}

void DeviceList::canOpenChanged(const AbstractDeviceListItem& item, DeviceType type) {
  const uint32_t serialNumber = item.getSerialNumber();
  {
    // Each change is told, up to a few waiting per instrument and type;
    // past them a waiting notification tells of the later changes too: a
    // server that toggles an instrument without end must not fill the loop
    // that every other notification waits in.
    std::lock_guard lock(m_canOpenMutex);
    uint32_t& waiting = m_canOpenPending[{serialNumber, type}];
    if (waiting == kCanOpenNotificationsWaiting)
      return;
    ++waiting;
  }
  m_eventLoop.post([this, serialNumber, type] {
    {
      std::lock_guard lock(m_canOpenMutex);
      const auto found = m_canOpenPending.find({serialNumber, type});
      if (found != m_canOpenPending.end() && --found->second == 0)
        m_canOpenPending.erase(found);
    }
    deviceCanOpenChanged(serialNumber, type);
  });
}

}  // namespace Zorvan
