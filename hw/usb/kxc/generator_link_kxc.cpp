#include "usb/kxc/generator_link_kxc.h"

namespace Zorvan {

std::shared_ptr<AbstractHardwareGenerator> makeHardwareGeneratorKXC(
    const std::shared_ptr<FX2>& /*controller*/, const std::shared_ptr<EepromIFF>& /*deviceData*/) {
  return nullptr;
}

}  // namespace Zorvan
