#include "usb/usb_scanner.h"

#include "list/device_list.h"
#include "usb/device_list_item_usb.h"
#include "usb/open_errors.h"

#include <algorithm>
#include <chrono>
#include <cmath>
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

USBScanner::Update::Update(USBScanner& scanner)
    : m_scanner(scanner), m_awaits(std::make_shared<UpdateAwaits>()) {
  std::lock_guard lock(m_scanner.m_updatesMutex);
  if (m_scanner.m_updates.empty()) {
    m_scanner.m_detectionWasOff = !m_scanner.m_deviceList.getUsbHotplugDetectEnabled();
    if (m_scanner.m_detectionWasOff)
      m_scanner.m_deviceList.setUsbHotplugDetectEnabled(true);
  }
  m_scanner.m_updates.push_back(m_awaits);
}

USBScanner::Update::~Update() {
  std::lock_guard lock(m_scanner.m_updatesMutex);
  std::erase(m_scanner.m_updates, m_awaits);
  if (m_scanner.m_updates.empty() && m_scanner.m_detectionWasOff)
    m_scanner.m_deviceList.setUsbHotplugDetectEnabled(false);
}

void USBScanner::Update::rescan() { m_scanner.rescan(m_awaits.get()); }

void USBScanner::Update::waitForReturns(double seconds) {
  const auto limit = std::chrono::milliseconds(static_cast<int64_t>(std::ceil(seconds * 1000)));
  std::unique_lock lock(m_scanner.m_updatesMutex);
  m_scanner.m_updatesChanged.wait_for(lock, limit, [this] {
    return m_awaits->awaited.empty() && m_awaits->additionsRunning == 0;
  });
}

uint32_t USBScanner::update() { return rescan(nullptr); }

uint32_t USBScanner::rescan(UpdateAwaits* own) {
  // Whatever the rescan adds is announced at once when it is done.
  DeviceList::UpdateScope bracket(m_deviceList);
  if (zorvan_usb_update_device_list() != ZORVAN_USB_STATUS_SUCCESS)
    return 0;
  zorvan_usb_device_list_item** devices = nullptr;
  if (zorvan_usb_get_device_list(&devices, nullptr) != ZORVAN_USB_STATUS_SUCCESS)
    return 0;
  const std::unique_ptr<zorvan_usb_device_list_item*[], FreeDeviceList> owned(devices);
  Updates awaiting;
  {
    std::lock_guard lock(m_updatesMutex);
    for (const auto& update : m_updates) {
      if (update.get() != own)
        continue;
      awaiting.push_back(update);
      for (zorvan_usb_device_list_item** device = devices; *device != nullptr; ++device)
        update->known.insert((*device)->id);
    }
  }
  uint32_t givenFirmware = 0;
  for (zorvan_usb_device_list_item** device = devices; *device != nullptr; ++device) {
    // A device that cannot be opened now is offered again by the next
    // update or when it is plugged in again.
    if (offer(**device, awaiting))
      ++givenFirmware;
  }
  return givenFirmware;
}

bool USBScanner::offer(const zorvan_usb_device_list_item& item, const Updates& awaiting) {
  try {
    if (addDevice(item))
      noteAdded(item);
  } catch (const ENoFirmware&) {
    noteFirmwareGiven(item, awaiting);
    return true;
  } catch (const std::exception&) {
  }
  return false;
}

bool USBScanner::addDevice(const zorvan_usb_device_list_item& item) {
  if (item.vendor_id != ZORVAN_USB_VENDOR_ID)
    return false;
  const auto model =
      std::find_if(m_registry.begin(), m_registry.end(), [&](const DeviceInfo* info) {
        return info->usb->usbProductId == item.product_id;
      });
  if (model == m_registry.end())
    return false;
  std::lock_guard lock(m_mutex);
  m_deviceList.add(std::make_shared<DeviceListItemUSB>(**model, &item));
  return true;
}

// An instrument that comes back after receiving firmware is a new device of
// the same model: it ends the wait for one controller of that model in each
// update that had not seen the device before. (Another unit of the model
// plugged in meanwhile is taken for it; the wait stays bounded either way.)
void USBScanner::noteAdded(const zorvan_usb_device_list_item& item) {
  std::lock_guard lock(m_updatesMutex);
  for (const auto& update : m_updates) {
    const auto awaited = update->awaited.find(item.product_id);
    if (awaited != update->awaited.end() && !update->known.contains(item.id))
      update->awaited.erase(awaited);
  }
  m_updatesChanged.notify_all();
}

void USBScanner::noteFirmwareGiven(const zorvan_usb_device_list_item& item,
                                   const Updates& awaiting) {
  std::lock_guard lock(m_updatesMutex);
  for (const auto& update : awaiting) {
    update->known.insert(item.id);
    // Offered twice before it left (by the rescan and the handler), it is
    // still one instrument to wait for.
    if (update->givenFirmware.insert(item.id).second)
      update->awaited.insert(item.product_id);
  }
  m_updatesChanged.notify_all();
}

// A device announced while detection is on joins the updates then in
// progress: they wait for its addition to finish, and for its return when
// it is given firmware. Checked and joined in one step with an update's
// end, so that a device is either awaited or left to the next update.
void USBScanner::addAnnouncedDevice(const zorvan_usb_device_list_item& item) {
  Updates joined;
  {
    std::lock_guard lock(m_updatesMutex);
    if (!m_deviceList.getUsbHotplugDetectEnabled())
      return;
    joined = m_updates;
    for (const auto& update : joined)
      ++update->additionsRunning;
  }
  try {
    offer(item, joined);
  } catch (...) {
    // Reported by nobody on libzorvan-usb's thread; the updates go on.
  }
  std::lock_guard lock(m_updatesMutex);
  for (const auto& update : joined)
    --update->additionsRunning;
  m_updatesChanged.notify_all();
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
  if (scanner->m_withdrawn.load())
    return;
  // Nothing may leave into libzorvan-usb's device-list thread.
  try {
    if (kind == ZORVAN_USB_DEVICE_LIST_EVENT_ADDED)
      scanner->addAnnouncedDevice(*item);
    else if (kind == ZORVAN_USB_DEVICE_LIST_EVENT_REMOVED)
      scanner->removeDevice(item->id);
  } catch (...) {
  }
}

}  // namespace Zorvan
