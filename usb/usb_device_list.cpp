/*
 * Keeps the plugged-in devices and reports each change to the registered callbacks on a separate
 * thread. add and remove alter the list and queue an event under the mutex their caller holds; the
 * queue's thread later runs deliver. Each event shares ownership of its item, so a removed one
 * lives at least until its event is delivered or dropped.
 */
#include "usb_device_list.h"

#include <algorithm>

#include "device_list_item_libusb.h"

namespace Zorvan::Usb {
namespace {

void deliver(DeviceListCallbacks& callbacks, const UsbDeviceList::DeviceListEvent& event) {
  // An event without an item reaches the callbacks with a null record.
  if (!event.item) {
    callbacks.deliver(event.kind, nullptr);
    return;
  }
  const DeviceListItemRecord record(event.item);
  callbacks.deliver(event.kind, &record);
}

}  // namespace

UsbDeviceList::UsbDeviceList()
  : m_callbacks(std::make_shared<DeviceListCallbacks>()),
    m_events(std::make_shared<EventQueue<DeviceListEvent>>(
      [callbacks = m_callbacks](const DeviceListEvent& event) { deliver(*callbacks, event); })) {
  m_events->start("usb-devicelist");
}

UsbDeviceList::~UsbDeviceList() { shutdown(); }

void UsbDeviceList::shutdown() {
  // Cleared first, so that events delivered before the queue stops find no callbacks.
  m_callbacks->clear();
  m_events->stopAndWait();
  Items items;
  {
    std::lock_guard lock(m_mutex);
    items.swap(m_items);
  }
  // Released outside the lock: an item going marks its device removed.
  items.clear();
}

void UsbDeviceList::add(std::shared_ptr<AbstractUsbDeviceListItem> item) {
  m_items.push_back(item);
  m_events->push({ZORVAN_USB_DEVICE_LIST_EVENT_ADDED, std::move(item)});
}

void UsbDeviceList::remove(Items::iterator position) {
  // Taken out first, because erase destroys the list's pointer and invalidates position.
  std::shared_ptr<AbstractUsbDeviceListItem> item = std::move(*position);
  m_items.erase(position);
  m_events->push({ZORVAN_USB_DEVICE_LIST_EVENT_REMOVED, std::move(item)});
}

UsbDeviceList::Items::iterator UsbDeviceList::findByLocation(uint8_t busNumber,
                                                             uint8_t deviceAddress) {
  return findIf([&](const AbstractUsbDeviceListItem& candidate) {
    // Items of another type fail the cast and never match, whatever their location.
    const auto* item = dynamic_cast<const DeviceListItemLibUSB*>(&candidate);
    return item != nullptr && item->busNumber() == busNumber &&
           item->deviceAddress() == deviceAddress;
  });
}

UsbDeviceList::Items::iterator UsbDeviceList::findIf(
  const std::function<bool(const AbstractUsbDeviceListItem&)>& accept) {
  return std::find_if(m_items.begin(), m_items.end(),
                      [&](const auto& item) { return accept(*item); });
}

}  // namespace Zorvan::Usb
