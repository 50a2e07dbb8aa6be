#pragma once

#include "usb/compressed_image.h"
#include "usb/usb_io.h"

#include <cstdint>
#include <memory>

namespace Zorvan {

// Whether a KXF's controller runs its firmware: the family vendor id and
// device release 0.
bool isKxfFirmwarePresent(const std::shared_ptr<USBIO>& usbio);

// Loads the default or, with the library's flag, the alternative
// controller image; false on any failure.
bool loadKxfFirmware(const std::shared_ptr<USBIO>& usbio);

// Inflates the boot image and hands it to the FX3 loader; false, with
// nothing sent, unless the image inflates to exactly its size.
bool loadFx3Firmware(const std::shared_ptr<USBIO>& usbio, const CompressedImage& image);
bool loadFx3FirmwareRaw(const std::shared_ptr<USBIO>& usbio, const uint32_t* words,
                        uint64_t wordCount);

}  // namespace Zorvan
