// Reads arbitrary bytes as a KXF's device-data tree: every tree either
// gives a record or is refused as no calibration, and nothing is read
// outside a chunk.
#include "devices/abstract_hardware.h"
#include "usb/kxf/kxf_device_data.h"

#include <stdexcept>

using namespace Zorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EepromIFF tree;
  try {
    tree.load(data, static_cast<uint32_t>(size));
  } catch (const std::runtime_error&) {
    return 0;
  }
  try {
    parseKxfDeviceData(tree);
  } catch (const AbstractHardware::ENoCalibration&) {
  }
  return 0;
}
