#include "usbsim/model/usb_function.h"

#include <cerrno>

namespace Zorvan::Test::UsbSim {

Reply UsbFunction::control(const ControlSetup&, const std::vector<uint8_t>&) {
  return {.status = -EPIPE, .data = {}, .accepted = {}};
}

Reply UsbFunction::out(uint8_t, const std::vector<uint8_t>&) { return {}; }

void UsbFunction::attached(Port&) {}

void UsbFunction::detached() {}

}  // namespace Zorvan::Test::UsbSim
