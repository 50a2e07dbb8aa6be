#pragma once

#include "usb/compressed_image.h"
#include "usb/usb_io.h"

#include <memory>

namespace Zorvan {

// Whether an FX2 controller runs the instrument firmware: it then shows the
// family vendor id and device class 0.
bool isFirmwarePresentFX2(const std::shared_ptr<USBIO>& usbio);

// Inflates the embedded controller firmware and loads it; false when the
// image is damaged (nothing is sent then) or the load fails; never throws.
bool loadFirmwareFX2(const std::shared_ptr<USBIO>& usbio, const CompressedImage& image);

}  // namespace Zorvan
