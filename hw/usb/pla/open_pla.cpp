/*
 * Connects the PLA's firmware and FPGA images to the shared FX2 opening steps. The oscilloscope is
 * assigned only after preparation and construction have both succeeded, so an exception leaves the
 * hardware entry unchanged.
 */
#include "usb/pla/open_pla.h"

#include "usb/fx2_firmware.h"
#include "usb/fx2_oscilloscope_open.h"
#include "usb/images/images.h"
#include "usb/pla/hardware_oscilloscope_pla.h"

namespace Zorvan {

bool loadFirmwarePLA(const std::shared_ptr<USBIO>& usbio) {
  return loadFirmwareFX2(usbio, imageFx2FirmwarePLA);
}

void openPLA(const std::shared_ptr<USBIO>& usbio, const DeviceInfo& model,
             AbstractDeviceListItem::Hardware& hardware) {
  const PreparedFX2Oscilloscope prepared = prepareFX2Oscilloscope(usbio, model, imageFpgaPLA);
  hardware.oscilloscope =
      makeUsbHardware<HardwareOscilloscopePLA>(prepared.controller, prepared.deviceData);
}

}  // namespace Zorvan
