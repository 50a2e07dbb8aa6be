/*
 * Stores the settings and callbacks for one USB model; the by-value arguments are moved into the
 * members to spare a second copy of the function objects.
 */
#include "usb/device_info.h"

#include <utility>

namespace Zorvan {

DeviceInfoUSB::DeviceInfoUSB(uint16_t usbProductId, FirmwareFunction isFirmwarePresent,
                             FirmwareFunction loadFirmware, Version requiredFirmwareVersion,
                             OpenFunction open)
    : usbProductId(usbProductId),
      isFirmwarePresent(std::move(isFirmwarePresent)),
      loadFirmware(std::move(loadFirmware)),
      requiredFirmwareVersion(std::move(requiredFirmwareVersion)),
      open(std::move(open)) {}

DeviceInfoUSB::~DeviceInfoUSB() = default;

}  // namespace Zorvan
