/*
 * Answers the object io codes that belong to an FX3 controller. A code is offered to the I2C
 * handler first, then compared with the two codes known here, and finally passed to
 * AbstractHardwareUSB; without a controller it goes straight to that base.
 */
#include "usb/fx3/abstract_hardware_fx3.h"

#include "usb/controller_io.h"

#include <exception>

namespace Zorvan {
namespace {

constexpr uint32_t kFx3IoRequestB1 = 0x4000001;
constexpr uint32_t kFx3IoControllerVersion = 0x4000002;

}  // namespace

// Bases are initialized before members, so fx3 is still whole when getUsbio() is called and is
// moved from only afterwards.
AbstractHardwareFX3::AbstractHardwareFX3(std::shared_ptr<FX3> fx3)
    : AbstractHardwareUSB(fx3 ? fx3->getUsbio() : nullptr), controller(std::move(fx3)) {
  if (controller)
    info.version = controller->getFirmwareVersion();
}

AbstractHardwareFX3::~AbstractHardwareFX3() = default;

uint32_t AbstractHardwareFX3::io(uint32_t code, const uint8_t* in, uint32_t inLength,
                                 uint8_t* out, uint32_t* outLength) noexcept {
  if (controller == nullptr)
    return AbstractHardwareUSB::io(code, in, inLength, out, outLength);
  if (const auto answer = answerControllerI2cIo(*controller, code, in, inLength, out, outLength))
    return *answer;
  switch (code) {
    case kFx3IoRequestB1:
      // The request carries no data either way, so a buffer or length is refused before the
      // controller is asked.
      if (in != nullptr || inLength != 0)
        return IoResult::WrongInput;
      if (out != nullptr || outLength != nullptr)
        return IoResult::WrongOutput;
      try {
        controller->requestB1();
        return IoResult::Done;
      } catch (const std::exception&) {
        return IoResult::Failed;
      }
    case kFx3IoControllerVersion:
      return answerControllerVersionIo(controller->getFirmwareVersion(), in, inLength, out,
                                       outLength);
    default: return AbstractHardwareUSB::io(code, in, inLength, out, outLength);
  }
}

}  // namespace Zorvan
