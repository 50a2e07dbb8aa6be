/*
 * Sends a boot image to the FX3 controller, and tells from the USB descriptor whether the firmware
 * is there. The image is chosen by the library's flag, inflated, repacked as 32-bit words and
 * passed to the USB library's loader.
 */
#include "usb/kxf/kxf_firmware.h"

#include "core/alternative_firmware.h"
#include "usb/images/images.h"

#include <zorvan/usb.h>

#include <cstring>
#include <exception>
#include <vector>

namespace Zorvan {

bool isKxfFirmwarePresent(const std::shared_ptr<USBIO>& usbio) {
  const zorvan_usb_device_descriptor& descriptor = usbio->getDeviceDescriptor();
  return descriptor.vendor_id == ZORVAN_USB_VENDOR_ID && descriptor.bcd_device == 0;
}

// Catches everything, since loadFx3Firmware itself only handles exceptions from inflating.
bool loadKxfFirmware(const std::shared_ptr<USBIO>& usbio) {
  try {
    const bool alternative = isAlternativeFirmwareEnabled();
    return loadFx3Firmware(usbio, alternative ? imageFx3FirmwareKXFAlternative
                                              : imageFx3FirmwareKXF);
  } catch (...) {
    return false;
  }
}

bool loadFx3Firmware(const std::shared_ptr<USBIO>& usbio, const CompressedImage& image) {
  std::vector<uint8_t> bytes;
  try {
    bytes = inflateImage(image);
  } catch (const std::exception&) {
    return false;
  }
  // The loader takes whole 32-bit words.
  std::vector<uint32_t> words(bytes.size() / 4);
  // The division drops a remainder, so 10 bytes give 2 words. The guard keeps null pointers of
  // empty vectors away from memcpy.
  if (!words.empty())
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return loadFx3FirmwareRaw(usbio, words.data(), words.size());
}

bool loadFx3FirmwareRaw(const std::shared_ptr<USBIO>& usbio, const uint32_t* words,
                        uint64_t wordCount) {
  return zorvan_usb_fx3_load_firmware(usbio->getHandle(), words, wordCount) ==
         ZORVAN_USB_STATUS_SUCCESS;
}

}  // namespace Zorvan
