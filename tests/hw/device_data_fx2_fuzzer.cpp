// Reads arbitrary bytes as an FX2 device-data block and as an enciphered
// payload: the answer is a tree or nothing, never a crash.
#include "usb/device_data/fx2_device_data.h"

#include "instruments/memory_controller.h"

#include <algorithm>
#include <cstring>

using namespace Zorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (ControllerFamily family : {ControllerFamily::FX2, ControllerFamily::Other}) {
    auto controller = std::make_shared<Test::MemoryController>(4096, family);
    std::memcpy(controller->eeprom.data(), data, std::min<size_t>(size, 4096));
    readDeviceDataFX2(controller);
    uint8_t raw[64];
    uint32_t length = sizeof raw;
    readRawDeviceData(*controller, raw, &length);
  }
  decryptDeviceData(data, static_cast<uint32_t>(std::min<size_t>(size, 4096)));
  return 0;
}
