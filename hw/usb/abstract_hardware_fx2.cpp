/*
 * Answers I2C and controller-version requests for an instrument behind an FX2 and decodes its
 * identification record. A request in io is offered to the I2C handler first, then compared with
 * the version code, and otherwise falls to AbstractHardwareUSB, which also takes over when there
 * is no controller.
 */
#include "usb/abstract_hardware_fx2.h"

#include "usb/controller_io.h"

#include <stdexcept>

namespace Zorvan {
namespace {

constexpr uint32_t kIoControllerVersion = 0x5000001;

uint32_t le(const uint8_t* bytes, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = value << 8 | bytes[i];
  return value;
}

}  // namespace

AbstractHardwareFX2::AbstractHardwareFX2(std::shared_ptr<FX2> fx2)
    : AbstractHardwareUSB(fx2 ? fx2->getUsbio() : nullptr), controller(std::move(fx2)) {
  if (controller)
    info.version = controller->getFirmwareVersion();
}

AbstractHardwareFX2::~AbstractHardwareFX2() = default;

uint32_t AbstractHardwareFX2::io(uint32_t code, const uint8_t* in, uint32_t inLength,
                                 uint8_t* out, uint32_t* outLength) noexcept {
  if (controller == nullptr)
    return AbstractHardwareUSB::io(code, in, inLength, out, outLength);
  // A set answer ends the request even if it reports a failure; only an empty one lets the code go
  // on to the switch.
  if (const auto answer = answerControllerI2cIo(*controller, code, in, inLength, out, outLength))
    return *answer;
  switch (code) {
    case kIoControllerVersion:
      return answerControllerVersionIo(controller->getFirmwareVersion(), in, inLength, out,
                                       outLength);
    default: return AbstractHardwareUSB::io(code, in, inLength, out, outLength);
  }
}

void AbstractHardwareFX2::setIdentification(const uint8_t* record, size_t length) {
  if (record == nullptr)
    return;
  // The record comes from the instrument's own memory: a short one must
  // not make us read past it.
  if (length < identificationSize)
    throw std::length_error("Invalid size");
  info.evidValue = le(record + 2, 2);
  info.serialNumber = le(record + 4, 4);
  // Bytes 14 to 18 holding E8 07 05 00 0C pack to 0x07E8050C. The mask keeps byte 17 out of the
  // upper half, and byte 18 is the last one the size check has to cover.
  info.calibrationDate = le(record + 14, 2) << 16 | (le(record + 16, 2) & 0xFF) << 8 | record[18];
}

}  // namespace Zorvan
