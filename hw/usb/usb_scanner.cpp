#include "usb/usb_scanner.h"

#include "list/device_list.h"
#include "usb/device_list_item_usb.h"
#include "usb/open_errors.h"

#include <algorithm>
#include <exception>
#include <memory>

namespace Zorvan {
namespace {

struct FreeDeviceList {
  void operator()(zorvan_usb_device_list_item** list) const { zorvan_usb_free_device_list(list); }
};

}  // namespace

// The scanner's own libzorvan-usb reference keeps the USB device list alive
// for as long as the callback is registered.
USBScanner::USBScanner(DeviceList& deviceList, USBDeviceRegistry registry)
    : m_deviceList(deviceList), m_registry(std::move(registry)) {
  zorvan_usb_init();
  zorvan_usb_register_device_list_event_callback(&USBScanner::onDeviceListEvent, this,
                                                 &m_callbackId);
}

USBScanner::~USBScanner() {
  zorvan_usb_deregister_device_list_event_callback(m_callbackId);
  zorvan_usb_fini();
}

uint32_t USBScanner::update() {
  // Whatever the rescan adds is announced at once when it is done.
  DeviceList::UpdateScope bracket(m_deviceList);
  if (zorvan_usb_update_device_list() != ZORVAN_USB_STATUS_SUCCESS)
    return 0;
  zorvan_usb_device_list_item** devices = nullptr;
  if (zorvan_usb_get_device_list(&devices, nullptr) != ZORVAN_USB_STATUS_SUCCESS)
    return 0;
  const std::unique_ptr<zorvan_usb_device_list_item*[], FreeDeviceList> owned(devices);
  uint32_t awaitingFirmware = 0;
  for (zorvan_usb_device_list_item** device = devices; *device != nullptr; ++device) {
    try {
      addDevice(**device);
    } catch (const ENoFirmware&) {
      ++awaitingFirmware;
    } catch (const std::exception&) {
      // A device that cannot be opened now is offered again by the next
      // update or when it is plugged in again.
    }
  }
  return awaitingFirmware;
}

void USBScanner::addDevice(const zorvan_usb_device_list_item& item) {
  if (item.vendor_id != ZORVAN_USB_VENDOR_ID)
    return;
  const auto model =
      std::find_if(m_registry.begin(), m_registry.end(), [&](const DeviceInfo* info) {
        return info->usb->usbProductId == item.product_id;
      });
  if (model == m_registry.end())
    return;
  std::lock_guard lock(m_mutex);
  m_deviceList.add(std::make_shared<DeviceListItemUSB>(**model, &item));
}

void USBScanner::removeDevice(uint64_t usbDeviceId) {
  // Released after the list's mutex: an item's last release closes its
  // device and hardware.
  std::shared_ptr<AbstractDeviceListItem> removed;
  std::lock_guard lock(m_deviceList.getMutex());
  const DeviceList::Items& items = m_deviceList.getItemsLocked();
  const auto found = std::find_if(items.begin(), items.end(), [&](const auto& candidate) {
    const auto* usbItem = dynamic_cast<const DeviceListItemUSB*>(candidate.get());
    return usbItem != nullptr && usbItem->getUsbDeviceId() == usbDeviceId;
  });
  if (found != items.end())
    removed = m_deviceList.removeAt(static_cast<size_t>(found - items.begin()));
}

void USBScanner::onDeviceListEvent(int kind, const zorvan_usb_device_list_item* item,
                                   void* user) {
  auto* scanner = static_cast<USBScanner*>(user);
  // Nothing may leave into libzorvan-usb's device-list thread. A device that
  // was given firmware comes back by itself; others wait for the next update.
  try {
    if (kind == ZORVAN_USB_DEVICE_LIST_EVENT_ADDED) {
      if (scanner->m_deviceList.getUsbHotplugDetectEnabled())
        scanner->addDevice(*item);
    } else if (kind == ZORVAN_USB_DEVICE_LIST_EVENT_REMOVED) {
      scanner->removeDevice(item->id);
    }
  } catch (...) {
  }
}

}  // namespace Zorvan
