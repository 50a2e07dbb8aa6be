#pragma once

#include "usb_device.h"

#include <zorvan/usb.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace Zorvan::Usb {

// An entry of the device list; it opens its device.
class AbstractUsbDeviceListItem {
public:
  AbstractUsbDeviceListItem();
  // Marks the device last opened from this item removed, if it still lives.
  virtual ~AbstractUsbDeviceListItem();

  AbstractUsbDeviceListItem(const AbstractUsbDeviceListItem&) = delete;
  AbstractUsbDeviceListItem& operator=(const AbstractUsbDeviceListItem&) = delete;

  // Opens the device with the handler for its events; a status.
  virtual int open(std::shared_ptr<AbstractUsbDevice>& result,
                   AbstractUsbDevice::EventHandler handler) = 0;

  uint64_t id() const { return m_id; }
  uint16_t vendorId() const { return m_vendorId; }
  uint16_t productId() const { return m_productId; }

protected:
  void setOpenedDevice(const std::shared_ptr<AbstractUsbDevice>& device);

  uint16_t m_vendorId = 0;
  uint16_t m_productId = 0;

private:
  const uint64_t m_id;
  std::mutex m_openedMutex;
  std::weak_ptr<AbstractUsbDevice> m_opened;
};

// The C record of an item: the public fields, then the library's weak
// reference. Records are made only by the library, so a record pointer from
// a caller can be taken back to this type.
struct DeviceListItemRecord : zorvan_usb_device_list_item {
  explicit DeviceListItemRecord(const std::shared_ptr<AbstractUsbDeviceListItem>& from);

  std::weak_ptr<AbstractUsbDeviceListItem> item;
};

}  // namespace Zorvan::Usb
