// Checks arbitrary bytes as SPL and U-Boot images for the i.MX7 serial
// download; an accepted image has the header it claims.
#include "imx7_download.h"

#include <cstring>
#include <memory>

using namespace Zorvan::Usb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly size bytes, so a read past them is caught.
  auto image = std::make_unique<uint8_t[]>(size);
  if (size > 0)
    std::memcpy(image.get(), data, size);
  if (splTargetAddress(image.get(), size) && (size < 32 || image[0] != 0xD1))
    __builtin_trap();
  const auto uboot = ubootTargetAddress(image.get(), size);
  if (uboot && (size < 64 || image[0] != 0x27 || *uboot > 0xFFFFFFFFu - 64))
    __builtin_trap();
  return 0;
}
