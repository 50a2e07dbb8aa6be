// Reads arbitrary bytes as the chunk tree of a PLA (both layouts) and of a
// KXP: whatever parses is either read or refused with an exception, never
// read past a chunk's end.
#include "core/eeprom_iff.h"
#include "usb/kxp/device_data_kxp.h"
#include "usb/pla/device_data_pla.h"

#include <exception>
#include <stdexcept>

using namespace Zorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EepromIFF tree;
  try {
    tree.load(data, static_cast<uint32_t>(size));
  } catch (const std::exception&) {
    return 0;
  }
  HardwareInfo info;
  CalibrationKXP kxp;
  try {
    readDeviceDataKXP(tree, kxp, info);
  } catch (const std::exception&) {
  }
  for (uint16_t usbProductId : {19, 65}) {
    CalibrationPLA pla;
    try {
      readDeviceDataPLA(tree, usbProductId, pla, info, [](const uint8_t* record, size_t length) {
        if (length < 19)
          throw std::length_error("Invalid size");
        volatile uint8_t last = record[18];
        (void)last;
      });
    } catch (const std::exception&) {
    }
  }
  return 0;
}
