/*
 * Brings a KXA into service over USB, first by loading the controller firmware and then, once that
 * runs, by building its drivers. Opening keeps a fixed order: firmware version check, FPGA image,
 * EEPROM image, event pipe, drivers. Oscilloscope and generator share one FX2 object, and a
 * failure at any step ends the opening with an exception.
 */
#include "usb/kxa/open_kxa.h"

#include "usb/fx2.h"
#include "usb/fx2_firmware.h"
#include "usb/images/images.h"
#include "usb/kxa/eeprom_image_kxa.h"
#include "usb/kxa/hardware_generator_kxa.h"
#include "usb/kxa/hardware_oscilloscope_kxa.h"
#include "usb/open_errors.h"

#include <exception>

namespace Zorvan {

bool loadFirmwareKXA(const std::shared_ptr<USBIO>& usbio) {
  return loadFirmwareFX2(usbio, imageFx2FirmwareKXA);
}

void openKXA(const std::shared_ptr<USBIO>& usbio, const DeviceInfo& model,
             AbstractDeviceListItem::Hardware& hardware) {
  auto fx2 = std::make_shared<FX2>(usbio);
  fx2->checkFirmwareVersion(model.usb->requiredFirmwareVersion);
  try {
    fx2->loadFpgaImage(imageFpgaKXA12);
  } catch (const std::exception&) {
    throw EInitializationErrorFPGAConfigurationFailed();
  }
  const auto image = readEepromImageKXA(*fx2);
  if (!image)
    throw EInvalidEeprom();
  if (!fx2->pipeOn())
    throw EInitializationErrorEventPipeEnableFailed();

  // Built aside and handed over whole, so that a failing constructor leaves
  // the caller's record as it was.
  auto oscilloscope = makeUsbHardware<HardwareOscilloscopeKXA>(fx2, *image);
  std::shared_ptr<HardwareGeneratorKXA> generator;
  if (image->hasGenerator())
    generator = makeUsbHardware<HardwareGeneratorKXA>(fx2, *image);
  hardware.oscilloscope = oscilloscope;
  // When the EEPROM image reports no generator, the record's generator member keeps what the
  // caller had there.
  if (generator) {
    hardware.generator = generator;
    oscilloscope->setGenerator(generator);
  }
}

}  // namespace Zorvan
