/*
 * Turns an attached USB device into a list item, recording either its hardware or an error. The
 * constructor first checks for the firmware, then open calls the model's open function. A refused
 * firmware version leads to one reload and a second try; other failures go to classifyOpenFailure,
 * which maps standard exceptions to an error code.
 */
#include "usb/device_list_item_usb.h"

#include "devices/abstract_hardware.h"
#include "usb/abstract_fx.h"
#include "usb/open_errors.h"

#include <functional>

namespace Zorvan {
namespace {

namespace ItemError {
constexpr uint32_t InvalidFirmware = 1;
constexpr uint32_t InvalidEeprom = 2;
constexpr uint32_t InitializationFailed = 4;
constexpr uint32_t Other = 5;
}  // namespace ItemError

void callOpen(const std::shared_ptr<USBIO>& usbio, const DeviceInfo& deviceInfo,
              AbstractDeviceListItem::Hardware& hardware) {
  // An empty open function ends up as ItemError::Other, since classifyOpenFailure catches
  // std::exception.
  if (!deviceInfo.usb->open)
    throw std::bad_function_call();
  deviceInfo.usb->open(usbio, deviceInfo, hardware);
}

}  // namespace

DeviceListItemUSB::DeviceListItemUSB(const DeviceInfo& deviceInfo,
                                     const zorvan_usb_device_list_item* item)
    : AbstractDeviceListItem(true), usbio(std::make_shared<USBIO>(item)), usbDeviceId(item->id) {
  setIdentity(deviceInfo.name, deviceInfo.shortName, static_cast<ProductID>(deviceInfo.productId));
  const DeviceInfoUSB& usb = *deviceInfo.usb;
  if (!usb.isFirmwarePresent(usbio) && usb.loadFirmware) {
    // The controller re-enumerates with its firmware and comes back as a
    // new device; this one is gone then.
    usb.loadFirmware(usbio);
    throw ENoFirmware();
  }
  open(deviceInfo);
  // Also reached after a classified failure, when m_hardware has been emptied.
  initFromHardware();
}

DeviceListItemUSB::~DeviceListItemUSB() { usbio.reset(); }

void DeviceListItemUSB::open(const DeviceInfo& deviceInfo) {
  try {
    callOpen(usbio, deviceInfo, m_hardware);
  } catch (const EInvalidFirmwareVersion& refused) {
    retryAfterFirmwareReload(deviceInfo, refused);
  } catch (...) {
    classifyOpenFailure(std::current_exception());
  }
}

void DeviceListItemUSB::retryAfterFirmwareReload(const DeviceInfo& deviceInfo,
                                                 const EInvalidFirmwareVersion& refused) {
  const DeviceInfoUSB& usb = *deviceInfo.usb;
  try {
    if (usb.loadFirmware && usb.loadFirmware(usbio)) {
      // The refused attempt may have filled part of the record, so the retry starts from an empty
      // one.
      m_hardware = {};
      callOpen(usbio, deviceInfo, m_hardware);
      return;
    }
  } catch (...) {
    // A second version refusal lands here too, so there is no further reload.
    classifyOpenFailure(std::current_exception());
    return;
  }
  // With no loader, or one that returned false, the original refusal is what gets reported.
  classifyOpenFailure(std::make_exception_ptr(refused));
}

void DeviceListItemUSB::classifyOpenFailure(std::exception_ptr failure) {
  // An item that failed to open offers nothing, whatever the open function
  // had built before it gave up.
  m_hardware = {};
  try {
    std::rethrow_exception(failure);
  } catch (const EInvalidFirmwareVersion& e) {
    setError(ItemError::InvalidFirmware, 0);
    setVersion(e.getActual());
  } catch (const EInvalidEeprom&) {
    setError(ItemError::InvalidEeprom, 0);
  } catch (const AbstractHardware::ENoCalibration&) {
    setError(ItemError::InvalidEeprom, 0);
  } catch (const EInitializationError& e) {
    setError(ItemError::InitializationFailed, e.getCode());
  } catch (const ENoFirmware&) {
    // Passes on out of the constructor, so no list item comes into being.
    throw;
  } catch (const std::exception&) {
    setError(ItemError::Other, 0);
  }
}

}  // namespace Zorvan
