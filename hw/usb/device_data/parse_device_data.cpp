/*
 * Runs the EepromIFF constructor on the bytes and turns its std::runtime_error into an empty
 * pointer.
 */
#include "usb/device_data/parse_device_data.h"

#include <stdexcept>

namespace Zorvan {

std::shared_ptr<EepromIFF> parseDeviceData(const uint8_t* bytes, uint32_t length) {
  try {
    return std::make_shared<EepromIFF>(bytes, length);
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

}  // namespace Zorvan
