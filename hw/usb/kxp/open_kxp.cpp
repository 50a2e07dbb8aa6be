/*
 * Hands the KXP's firmware and FPGA images to the shared FX2 steps and creates the driver from
 * their result.
 */
#include "usb/kxp/open_kxp.h"

#include "usb/fx2_firmware.h"
#include "usb/fx2_oscilloscope_open.h"
#include "usb/images/images.h"
#include "usb/kxp/hardware_oscilloscope_kxp.h"

namespace Zorvan {

bool loadFirmwareKXP(const std::shared_ptr<USBIO>& usbio) {
  return loadFirmwareFX2(usbio, imageFx2FirmwareKXP);
}

void openKXP(const std::shared_ptr<USBIO>& usbio, const DeviceInfo& model,
             AbstractDeviceListItem::Hardware& hardware) {
  // Has to come first: the driver's constructor already reads registers through the prepared
  // controller.
  const PreparedFX2Oscilloscope prepared = prepareFX2Oscilloscope(usbio, model, imageFpgaKXP);
  hardware.oscilloscope =
      makeUsbHardware<HardwareOscilloscopeKXP>(prepared.controller, prepared.deviceData);
}

}  // namespace Zorvan
