/*
 * Brings a USB controller to a working state and builds the oscilloscope and, if there is one, the
 * generator on top of it. Both drivers share the same controller and device data.
 */
#include "usb/kxc/open_kxc.h"

#include "usb/device_data/fx2_device_data.h"
#include "usb/images/images.h"
#include "usb/kxc/generator_link_kxc.h"
#include "usb/kxc/hardware_oscilloscope_kxc.h"
#include "usb/open_errors.h"

#include <exception>

namespace Zorvan {
namespace {

constexpr uint16_t kEepromPageSizeKXC = 4;
constexpr uint16_t kThreeChannelUsbProductIdKXC = 68;

}  // namespace

uint16_t channelCountKXC(uint16_t usbProductId) {
  return usbProductId == kThreeChannelUsbProductIdKXC ? 3 : 2;
}

// The steps run in a fixed order, and the first failure ends them by an exception.
PreparedControllerKXC prepareControllerKXC(const std::shared_ptr<USBIO>& usbio) {
  PreparedControllerKXC prepared;
  prepared.controller = std::make_shared<FX2>(usbio);
  prepared.controller->checkFirmwareVersion(kRequiredFirmwareVersionFX2);
  prepared.controller->setEepromPageSize(kEepromPageSizeKXC);
  // Any standard exception from loading the image is reported as one configuration error, so the
  // original cause is not passed on.
  try {
    prepared.controller->loadFpgaImage(imageFpgaKXC);
  } catch (const std::exception&) {
    throw EInitializationErrorFPGAConfigurationFailed();
  }
  prepared.deviceData = readDeviceDataFX2(prepared.controller);
  if (!prepared.deviceData || prepared.deviceData->getRoot() == nullptr)
    throw EInvalidEeprom();
  if (!prepared.controller->pipeOn())
    throw EInitializationErrorEventPipeEnableFailed();
  return prepared;
}

void openKXC(const std::shared_ptr<USBIO>& usbio, const DeviceInfo& /*info*/,
             AbstractDeviceListItem::Hardware& hardware) {
  PreparedControllerKXC prepared = prepareControllerKXC(usbio);
  const uint16_t channels = channelCountKXC(usbio->getDeviceDescriptor().product_id);
  auto scope =
    makeUsbHardware<HardwareOscilloscopeKXC>(prepared.controller, prepared.deviceData, channels);
  hardware.oscilloscope = scope;
  // The result may be null, which leaves the device without a generator. Otherwise the scope gets
  // a link through which it has the generator set its clock again after changing the shared clock
  // chip.
  hardware.generator = makeHardwareGeneratorKXC(prepared.controller, prepared.deviceData);
  if (hardware.generator)
    scope->setGeneratorLink(std::dynamic_pointer_cast<KxcClockRestorer>(hardware.generator));
}

}  // namespace Zorvan
