#pragma once

#include "core/eeprom_iff.h"
#include "usb/compressed_image.h"
#include "usb/device_info.h"
#include "usb/fx2.h"
#include "usb/usb_io.h"

#include <memory>

namespace Zorvan {

// The controller of an FX2 oscilloscope family with one FPGA image, made
// ready for its driver: the firmware version checked, the FPGA configured,
// the device data read and the event pipe switched on, in that order.
struct PreparedFX2Oscilloscope {
  std::shared_ptr<FX2> controller;
  std::shared_ptr<EepromIFF> deviceData;
};

// Throws what the item turns into its error code; nothing is kept then.
PreparedFX2Oscilloscope prepareFX2Oscilloscope(const std::shared_ptr<USBIO>& usbio,
                                               const DeviceInfo& model,
                                               const CompressedImage& fpgaImage);

}  // namespace Zorvan
