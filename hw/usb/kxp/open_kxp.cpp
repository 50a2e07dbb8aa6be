#include "usb/kxp/open_kxp.h"

#include "usb/device_data/fx2_device_data.h"
#include "usb/fx2.h"
#include "usb/fx2_firmware.h"
#include "usb/images/images.h"
#include "usb/open_errors.h"
#include "usb/kxp/hardware_oscilloscope_kxp.h"

#include <exception>

namespace Zorvan {

bool loadFirmwareKXP(const std::shared_ptr<USBIO>& usbio) {
  try {
    return loadFirmwareFX2(usbio, imageFx2FirmwareKXP);
  } catch (const std::exception&) {
    return false;
  }
}

void openKXP(const std::shared_ptr<USBIO>& usbio, const DeviceInfo& model,
             AbstractDeviceListItem::Hardware& hardware) {
  auto fx2 = std::make_shared<FX2>(usbio);
  fx2->checkFirmwareVersion(model.usb->requiredFirmwareVersion);
  try {
    fx2->loadFpgaImage(imageFpgaKXP);
  } catch (const std::exception&) {
    throw EInitializationErrorFPGAConfigurationFailed();
  }
  const auto deviceData = readDeviceDataFX2(fx2);
  if (!deviceData || deviceData->getRoot() == nullptr)
    throw EInvalidEeprom();
  if (!fx2->pipeOn())
    throw EInitializationErrorEventPipeEnableFailed();
  hardware.oscilloscope = makeUsbHardware<HardwareOscilloscopeKXP>(fx2, deviceData);
}

}  // namespace Zorvan
