/*
 * Builds the family's generator behind its abstract interface, so callers of the factory need not
 * include the concrete class.
 */
#include "usb/kxc/generator_link_kxc.h"

#include "usb/kxc/hardware_generator_kxc.h"

namespace Zorvan {

std::shared_ptr<AbstractHardwareGenerator> makeHardwareGeneratorKXC(
    const std::shared_ptr<FX2>& controller, const std::shared_ptr<EepromIFF>& deviceData) {
  return makeUsbHardware<HardwareGeneratorKXC>(controller, deviceData);
}

}  // namespace Zorvan
