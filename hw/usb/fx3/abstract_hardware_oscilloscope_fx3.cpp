/*
 * Joins the oscilloscope's USB data path with the FX3 controller's io codes, using the
 * controller's reply endpoint as the stream.
 */
#include "usb/fx3/abstract_hardware_oscilloscope_fx3.h"

#include "models/abstract_hardware_oscilloscope_verify_fx3.h"

#include <exception>

namespace Zorvan {

AbstractHardwareOscilloscopeFX3::AbstractHardwareOscilloscopeFX3(std::shared_ptr<FX3> fx3,
                                                                 uint16_t channelCount)
    : AbstractHardwareOscilloscopeUSB(channelCount), AbstractHardwareFX3(std::move(fx3)) {
  streamEndpoint = FX3::replyEndpoint;
  // The body runs after the bases are built, so capabilities already exists when the verifier
  // receives it.
  verify = std::make_shared<AbstractHardwareOscilloscopeVerifyFX3>(capabilities);
}

AbstractHardwareOscilloscopeFX3::~AbstractHardwareOscilloscopeFX3() = default;

uint32_t AbstractHardwareOscilloscopeFX3::io(uint32_t code, const uint8_t* in, uint32_t inLength,
                                             uint8_t* out, uint32_t* outLength) noexcept {
  const uint32_t answer = AbstractHardwareOscilloscopeUSB::io(code, in, inLength, out, outLength);
  // Only UnknownCode lets the controller's codes have a turn. Any other answer, an error included,
  // is final, so the data path decides a code both bases know.
  if (answer != IoResult::UnknownCode)
    return answer;
  return AbstractHardwareFX3::io(code, in, inLength, out, outLength);
}

uint16_t AbstractHardwareOscilloscopeFX3::getStreamMaxPacketSize() {
  try {
    return usbio->getMaxPacketSize(FX3::replyEndpoint);
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace Zorvan
