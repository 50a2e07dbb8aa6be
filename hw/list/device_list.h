#pragma once

#include "core/event_fd.h"
#include "core/slot_guard.h"
#include "devices/device_type.h"
#include "devices/product_id.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Zorvan {

class AbstractDeviceListItem;
class EventLoop;

// The library's list of instruments that can be opened.
//
// Changes are announced in batches on the event loop thread: every change
// runs inside an update bracket, and when the outermost bracket closes one
// notification compares the list with what was announced last and emits
// changed, then deviceRemoved for each announced item that is gone, then
// deviceAdded for each item not announced before; while a few such
// notifications wait for the loop, a closing bracket adds none, since they
// will see its changes. Open-state edges of the items are forwarded to the
// event loop at once, one notification each. No signal is emitted while the
// list holds its mutex.
class DeviceList {
public:
  using Items = std::vector<std::shared_ptr<AbstractDeviceListItem>>;

  // Closes its bracket on every way out of a scope.
  class UpdateScope {
  public:
    explicit UpdateScope(DeviceList& list) : m_list(list) { m_list.beginUpdate(); }
    ~UpdateScope() { m_list.endUpdate(); }

    UpdateScope(const UpdateScope&) = delete;
    UpdateScope& operator=(const UpdateScope&) = delete;

  private:
    DeviceList& m_list;
  };

  // Throws std::runtime_error "eventfd failed" when the pending event
  // cannot be created.
  explicit DeviceList(EventLoop& eventLoop);
  // Disconnects from every item and emits nothing.
  ~DeviceList();

  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;

  // Brackets nest and may be opened and closed on any thread.
  void beginUpdate();
  void endUpdate();

  // Appends the item (an item added twice is listed twice) and follows its
  // removed and open-state signals.
  void add(const std::shared_ptr<AbstractDeviceListItem>& item);
  // For those that may outlive the list and add to it from threads of their
  // own (an instrument server's connection): what runs through the guard
  // does nothing once the list's destruction has begun, and that waits for
  // a run under way.
  std::shared_ptr<SlotGuard> lifetimeGuard() const { return m_slotGuard; }
  // Removes the first entry of that item; nothing when it is not listed.
  void remove(const std::shared_ptr<AbstractDeviceListItem>& item);
  // The caller holds getMutex(). Returns the removed item so that the caller
  // can let it go after unlocking: an item's last release may stop threads
  // and close hardware.
  [[nodiscard]] std::shared_ptr<AbstractDeviceListItem> removeAt(size_t position);
  // Removes every item that is removable and not open as any type.
  void removeUnused();
  void removeAll();

  uint32_t getCount() const;
  // Empty when the index is not below the count.
  std::shared_ptr<AbstractDeviceListItem> getByIndex(uint32_t index) const;
  // The first item with that product id or serial number; empty for 0 or
  // when no item matches.
  std::shared_ptr<AbstractDeviceListItem> getByProductId(ProductID productId) const;
  std::shared_ptr<AbstractDeviceListItem> getBySerialNumber(uint32_t serialNumber) const;

  // Waits until count further items have been added or the time (seconds;
  // negative: no limit) has passed, without saying which.
  void waitForPending(uint32_t count, double seconds);

  // Whether the USB scanner adds instruments that are plugged in.
  bool getUsbHotplugDetectEnabled() const { return m_usbHotplugDetectEnabled.load(); }
  void setUsbHotplugDetectEnabled(bool enabled) { m_usbHotplugDetectEnabled.exchange(enabled); }

  // Slot for the items' canOpenChanged signals.
  void canOpenChanged(const AbstractDeviceListItem& item, DeviceType type);

  // For callers that find and remove items themselves (removeAt); never
  // emit or wait for the event loop while holding it.
  std::mutex& getMutex() { return m_mutex; }
  // The caller holds getMutex().
  const Items& getItemsLocked() const { return m_items; }

  boost::signals2::signal<void()> changed;
  boost::signals2::signal<void(const std::shared_ptr<const AbstractDeviceListItem>&)> deviceAdded;
  boost::signals2::signal<void(uint32_t serialNumber, uint32_t types, ProductID productId)>
      deviceRemoved;
  boost::signals2::signal<void(uint32_t serialNumber, DeviceType type)> deviceCanOpenChanged;

private:
  // An item as the last notification announced it.
  struct KnownItem {
    std::weak_ptr<AbstractDeviceListItem> item;
    uint32_t serialNumber;
    uint32_t types;
    ProductID productId;
  };
  using Connections = std::map<const AbstractDeviceListItem*, boost::signals2::scoped_connection>;

  void notify();
  void processChanges();
  template <typename Match>
  std::shared_ptr<AbstractDeviceListItem> findFirst(Match&& match) const;

  EventLoop& m_eventLoop;
  // Shared with the slots the list connects to its items.
  const std::shared_ptr<SlotGuard> m_slotGuard = std::make_shared<SlotGuard>();
  mutable std::mutex m_mutex;
  Items m_items;
  Connections m_removedConnections;
  Connections m_openStateConnections;
  // Touched only on the event loop thread.
  std::vector<KnownItem> m_knownItems;
  std::atomic<bool> m_changed{false};
  std::atomic<uint32_t> m_updateDepth{0};
  std::atomic<uint32_t> m_pendingCount{0};
  // Signalled when the additions someone waits for have all arrived.
  EventFd m_pendingEvent;
  std::atomic<bool> m_usbHotplugDetectEnabled{false};
  // The list notifications posted and not yet begun, at most
  // kNotificationsWaiting.
  static constexpr uint32_t kNotificationsWaiting = 16;
  std::atomic<uint32_t> m_notificationsWaiting{0};
  // The can-open notifications posted and not yet run, per instrument and
  // type, at most kCanOpenNotificationsWaiting of each.
  static constexpr uint32_t kCanOpenNotificationsWaiting = 16;
  std::mutex m_canOpenMutex;
  std::map<std::pair<uint32_t, DeviceType>, uint32_t> m_canOpenPending;
};

}  // namespace Zorvan
