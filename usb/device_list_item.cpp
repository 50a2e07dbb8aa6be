#include "device_list_item.h"

#include <atomic>

namespace Zorvan::Usb {
namespace {

// Ids are never reused in the process, also across init and fini.
std::atomic<uint64_t> g_lastItemId{0};

}  // namespace

AbstractUsbDeviceListItem::AbstractUsbDeviceListItem() : m_id(g_lastItemId.fetch_add(1) + 1) {}

AbstractUsbDeviceListItem::~AbstractUsbDeviceListItem() {
  if (std::shared_ptr<AbstractUsbDevice> device = m_opened.lock())
    device->markRemoved();
}

void AbstractUsbDeviceListItem::setOpenedDevice(const std::shared_ptr<AbstractUsbDevice>& device) {
  std::lock_guard lock(m_openedMutex);
  m_opened = device;
}

DeviceListItemRecord::DeviceListItemRecord(const std::shared_ptr<AbstractUsbDeviceListItem>& from)
  : zorvan_usb_device_list_item{from->id(), from->vendorId(), from->productId()}, item(from) {}

}  // namespace Zorvan::Usb
