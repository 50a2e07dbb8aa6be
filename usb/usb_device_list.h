#pragma once

#include "device_list_callbacks.h"
#include "device_list_item.h"
#include "event_queue.h"

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace Zorvan::Usb {

class DeviceListItemLibUSB;

// The supported devices that are plugged in, and the callers' callbacks that
// hear of additions and removals on the "usb-devicelist" thread.
class UsbDeviceList {
public:
  struct DeviceListEvent {
    int kind;  // ZORVAN_USB_DEVICE_LIST_EVENT_*
    std::shared_ptr<AbstractUsbDeviceListItem> item;
  };
  using Items = std::list<std::shared_ptr<AbstractUsbDeviceListItem>>;

  UsbDeviceList();
  ~UsbDeviceList();

  UsbDeviceList(const UsbDeviceList&) = delete;
  UsbDeviceList& operator=(const UsbDeviceList&) = delete;

  // Drops the callbacks, ends delivery (undelivered events are dropped) and
  // releases the items, which marks devices still open removed.
  void shutdown();

  // Guards the items.
  std::mutex& mutex() { return m_mutex; }

  // Callers hold mutex().
  void add(std::shared_ptr<AbstractUsbDeviceListItem> item);
  void remove(Items::iterator position);
  Items::iterator findByLocation(uint8_t busNumber, uint8_t deviceAddress);
  // The first item accept takes, or end().
  Items::iterator findIf(const std::function<bool(const AbstractUsbDeviceListItem&)>& accept);
  Items::iterator end() { return m_items.end(); }
  const Items& items() const { return m_items; }

  DeviceListCallbacks& callbacks() { return *m_callbacks; }

private:
  std::mutex m_mutex;
  Items m_items;
  // Shared with the delivery thread, which may still be inside a delivery
  // when the list goes (a callback that finalises the library).
  const std::shared_ptr<DeviceListCallbacks> m_callbacks;
  const std::shared_ptr<EventQueue<DeviceListEvent>> m_events;
};

}  // namespace Zorvan::Usb
