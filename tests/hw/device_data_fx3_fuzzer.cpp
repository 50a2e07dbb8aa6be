// Checks arbitrary bytes at the start of an FX3 image (header included) and
// lays an EEPROM out from them: nothing is read or written outside it.
#include "usb/device_data/fx3_signed_data.h"

#include "instruments/memory_controller.h"

#include <algorithm>
#include <cstring>
#include <memory>

using namespace Zorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto cache = std::make_unique<EepromImage>();
  std::memcpy(cache->bytes.data(), data, std::min<size_t>(size, kEepromImageSize));
  checkSignedImage(*cache);
  Test::MemoryController controller(kEepromImageSize, ControllerFamily::FX3);
  controller.eeprom.assign(cache->bytes.begin(), cache->bytes.end());
  writeSignedImage(controller, *cache, cache->bytes.data(), kEepromImageSize);
  prepareDeviceDataLayout(controller, *cache, size > 2 ? data[0] | data[1] << 8 : 0);
  return 0;
}
