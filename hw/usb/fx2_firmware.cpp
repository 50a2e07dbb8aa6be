#include "usb/fx2_firmware.h"

#include <exception>
#include <vector>

namespace Zorvan {

bool isFirmwarePresentFX2(const std::shared_ptr<USBIO>& usbio) {
  const zorvan_usb_device_descriptor& descriptor = usbio->getDeviceDescriptor();
  return descriptor.vendor_id == ZORVAN_USB_VENDOR_ID && descriptor.device_class == 0;
}

bool loadFirmwareFX2(const std::shared_ptr<USBIO>& usbio, const CompressedImage& image) {
  // An image that does not inflate whole is never sent: a partial firmware
  // would leave the controller in an unknown state.
  try {
    const std::vector<uint8_t> firmware = inflateImage(image);
    return zorvan_usb_fx2_load_firmware(usbio->getHandle(), firmware.data(), firmware.size()) ==
           ZORVAN_USB_STATUS_SUCCESS;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace Zorvan
