/*
 * Brings an FX2 controller to the point where a driver can take it over, giving each step after
 * the version check an exception type of its own for its failure.
 */
#include "usb/fx2_oscilloscope_open.h"

#include "usb/device_data/fx2_device_data.h"
#include "usb/open_errors.h"

#include <exception>

namespace Zorvan {

PreparedFX2Oscilloscope prepareFX2Oscilloscope(const std::shared_ptr<USBIO>& usbio,
                                               const DeviceInfo& model,
                                               const CompressedImage& fpgaImage) {
  auto controller = std::make_shared<FX2>(usbio);
  controller->checkFirmwareVersion(model.usb->requiredFirmwareVersion);
  try {
    controller->loadFpgaImage(fpgaImage);
  } catch (const std::exception&) {
    throw EInitializationErrorFPGAConfigurationFailed();
  }
  auto deviceData = readDeviceDataFX2(controller);
  // Device data without a root element is refused like missing data, so the driver can use
  // getRoot() without a null check.
  if (!deviceData || deviceData->getRoot() == nullptr)
    throw EInvalidEeprom();
  if (!controller->pipeOn())
    throw EInitializationErrorEventPipeEnableFailed();
  return {std::move(controller), std::move(deviceData)};
}

}  // namespace Zorvan
