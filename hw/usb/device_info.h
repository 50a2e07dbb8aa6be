#pragma once

#include "core/version.h"
#include "list/abstract_device_list_item.h"
#include "usb/usb_io.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace Zorvan {

struct DeviceInfo;

// How the USB path finds, prepares and opens one model. Each model family
// has its own class of this layout.
struct DeviceInfoUSB {
  using FirmwareFunction = std::function<bool(const std::shared_ptr<USBIO>&)>;
  using OpenFunction = std::function<void(const std::shared_ptr<USBIO>&, const DeviceInfo&,
                                          AbstractDeviceListItem::Hardware&)>;

  DeviceInfoUSB(uint16_t usbProductId, FirmwareFunction isFirmwarePresent,
                FirmwareFunction loadFirmware, Version requiredFirmwareVersion,
                OpenFunction open);
  virtual ~DeviceInfoUSB();

  // Under the family vendor id.
  uint16_t usbProductId;
  // True when the controller runs the instrument firmware.
  FirmwareFunction isFirmwarePresent;
  // Loads the embedded controller firmware; true on success. May be empty.
  FirmwareFunction loadFirmware;
  // What AbstractFX::checkFirmwareVersion demands.
  Version requiredFirmwareVersion;
  // Fills the hardware record; may be empty.
  OpenFunction open;
};

// One supported USB model.
struct DeviceInfo {
  const char* name;
  const char* shortName;
  uint32_t productId;
  uint32_t flags;
  const DeviceInfoUSB* usb;
};

// What every FX2 family requires of its controller firmware.
inline const Version kRequiredFirmwareVersionFX2{2, 2, 39, 0};

}  // namespace Zorvan
