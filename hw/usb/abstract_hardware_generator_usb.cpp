/*
 * Carries burst ends from the USB side to the event loop and drops those that no longer fit the
 * present burst. postUsbEvent notes the burst number and the time, and the posted task has
 * endsPresentBurst check both before the completion is reported. The FX2 class adds stream events
 * that switch control off and on, and joins the io of its two bases.
 */
#include "usb/abstract_hardware_generator_usb.h"

#include "models/abstract_hardware_generator_verify_fx2.h"

namespace Zorvan {

AbstractHardwareGeneratorUSB::AbstractHardwareGeneratorUSB() = default;
AbstractHardwareGeneratorUSB::~AbstractHardwareGeneratorUSB() = default;

void AbstractHardwareGeneratorUSB::postUsbEvent(uint32_t event) {
  if (event != eventBurstDone) {
    AbstractHardwareUSB::postUsbEvent(event);
    return;
  }
  // Both are noted before posting; read inside the task, the number would match whatever burst is
  // present by then. An end noted in burst 4 is dropped if a start has made it 5.
  const uint64_t burst = presentBurst.load();
  const auto handedOver = std::chrono::steady_clock::now();
  eventLoop.post(usbEventTask([this, burst, handedOver] {
    if (endsPresentBurst(burst, handedOver))
      eventBurstCompleted(burst);
  }));
}

bool AbstractHardwareGeneratorUSB::endsPresentBurst(uint64_t burst,
                                                    std::chrono::steady_clock::time_point handedOver) {
  // Under the driver mutex no start or stop replaces the burst while the
  // unit is asked about it.
  std::lock_guard lock(driverMutex);
  return isPresentBurst(burst) && hasBurstEnded(handedOver);
}

void AbstractHardwareGeneratorUSB::onUsbEvent(uint32_t event) {
  if (event == eventBurstDone)
    eventBurstCompleted();
  else
    AbstractHardwareUSB::onUsbEvent(event);
}

AbstractHardwareGeneratorFX2::AbstractHardwareGeneratorFX2(std::shared_ptr<FX2> fx2)
    : AbstractHardwareUSB(fx2 ? fx2->getUsbio() : nullptr), AbstractHardwareFX2(std::move(fx2)) {
  installVerify();
}

AbstractHardwareGeneratorFX2::~AbstractHardwareGeneratorFX2() = default;

void AbstractHardwareGeneratorFX2::installVerify() {
  verify = std::make_shared<AbstractHardwareGeneratorVerifyFX2>(capabilities);
}

void AbstractHardwareGeneratorFX2::onUsbEvent(uint32_t event) {
  if (event == eventStreamStarted)
    setControllable(false);
  else if (event == eventStreamStopped)
    setControllable(true);
  else
    AbstractHardwareGeneratorUSB::onUsbEvent(event);
}

uint32_t AbstractHardwareGeneratorFX2::io(uint32_t code, const uint8_t* in, uint32_t inLength,
                                          uint8_t* out, uint32_t* outLength) noexcept {
  // Only UnknownCode passes the request on; another answer, even an error, is final.
  // AbstractHardwareFX2::io has the same fallback, so a code that it does not know either reaches
  // AbstractHardwareUSB::io twice.
  const uint32_t answer = AbstractHardwareUSB::io(code, in, inLength, out, outLength);
  if (answer != IoResult::UnknownCode)
    return answer;
  return AbstractHardwareFX2::io(code, in, inLength, out, outLength);
}

}  // namespace Zorvan
