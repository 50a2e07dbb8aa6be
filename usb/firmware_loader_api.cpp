// The exported firmware loaders.
#include "device_call.h"
#include "dfu_download.h"
#include "fx_loaders.h"
#include "imx7_download.h"

#include <zorvan/usb.h>

#include <cstdint>

using namespace Zorvan::Usb;

// The device is the only argument, so the options keep their defaults; the result comes from
// fx2Reset, which sleeps for 50 ms once both register writes succeed.
int zorvan_usb_fx2_reset(zorvan_usb_device* device) {
  return deviceCall(device, {}, [](AbstractUsbDevice& d) { return fx2Reset(d); });
}

int zorvan_usb_fx2_renumerate(zorvan_usb_device* device) {
  return deviceCall(device, {}, [](AbstractUsbDevice& d) { return fx2Renumerate(d); });
}

// A null image is accepted only together with size 0; the record format itself is checked later,
// in fx2LoadFirmware.
int zorvan_usb_fx2_load_firmware(zorvan_usb_device* device, const uint8_t* image, uint64_t size) {
  return deviceCall(device, {.argumentsValid = image != nullptr || size == 0},
                    [&](AbstractUsbDevice& d) { return fx2LoadFirmware(d, image, size); });
}

int zorvan_usb_fx3_load_firmware(zorvan_usb_device* device, const uint32_t* image,
                                 uint64_t wordCount) {
  // The loader reads the image as 32-bit words in place, which needs a suitably aligned pointer.
  // With an alignment of 4, address 0x1002 leaves a remainder of 2 and is refused.
  const bool aligned = reinterpret_cast<uintptr_t>(image) % alignof(uint32_t) == 0;
  // A count of 0 must not get through: checkFx3Image subtracts its starting position 1 from the
  // count in unsigned arithmetic.
  return deviceCall(device, {.argumentsValid = image != nullptr && wordCount != 0 && aligned},
                    [&](AbstractUsbDevice& d) { return fx3LoadFirmware(d, image, wordCount); });
}

// Size 0 is refused here, since dfuDownload would otherwise skip its loop and send just the
// closing block. A null progress is allowed and means no reports. The poll limit stays at its
// default of 10 seconds per block.
int zorvan_usb_dfu_download(zorvan_usb_device* device, const void* data, uint64_t size,
                            void (*progress)(void* user_data, double fraction), void* user_data) {
  return deviceCall(device, {.argumentsValid = data != nullptr && size != 0},
                    [&](AbstractUsbDevice& d) {
                      return dfuDownload(d, static_cast<const uint8_t*>(data), size, progress,
                                         user_data);
                    });
}

// Image and size must both be present; the bytes are passed on without a look at their content.
int zorvan_usb_imx7_load_firmware_spl(zorvan_usb_device* device, const void* image,
                                      uint64_t size) {
  return deviceCall(device, {.argumentsValid = image != nullptr && size != 0},
                    [&](AbstractUsbDevice& d) {
                      return imx7LoadSpl(d, static_cast<const uint8_t*>(image), size);
                    });
}

int zorvan_usb_imx7_load_firmware_uboot(zorvan_usb_device* device, const void* image,
                                        uint64_t size) {
  return deviceCall(device, {.argumentsValid = image != nullptr && size != 0},
                    [&](AbstractUsbDevice& d) {
                      return imx7LoadUboot(d, static_cast<const uint8_t*>(image), size);
                    });
}

int zorvan_usb_lpc4370_load_firmware(zorvan_usb_device* device, const void* image,
                                     uint64_t size) {
  // No transfer is made for this controller. The order of the checks decides the status: an
  // uninitialised library is reported before bad arguments, and a well-formed call gets the
  // not-supported status.
  if (!libraryInitialised())
    return ZORVAN_USB_STATUS_LIBRARY_NOT_INITIALIZED;
  if (device == nullptr || image == nullptr || size == 0)
    return ZORVAN_USB_STATUS_INVALID_PARAMETERS;
  return ZORVAN_USB_STATUS_NOT_SUPPORTED;
}
