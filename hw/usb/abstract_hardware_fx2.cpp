#include "usb/abstract_hardware_fx2.h"

#include <cstring>
#include <stdexcept>

namespace Zorvan {
namespace {

constexpr uint32_t kIoI2CWrite = 0x4000a;
constexpr uint32_t kIoI2CRead = 0x4000b;
constexpr uint32_t kIoI2CWriteRead = 0x4000c;
constexpr uint32_t kIoControllerVersion = 0x5000001;

uint32_t le(const uint8_t* bytes, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = value << 8 | bytes[i];
  return value;
}

// Runs one I2C transfer; std::exception failures answer 1.
template <typename Transfer>
uint32_t i2cAnswer(Transfer&& transfer) {
  try {
    transfer();
    return IoResult::Done;
  } catch (const std::exception&) {
    return IoResult::Failed;
  }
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
  switch (code) {
    case kIoI2CWrite:
      if (in == nullptr || inLength < 2)
        return IoResult::WrongInput;
      if (out != nullptr || outLength != nullptr)
        return IoResult::WrongOutput;
      return i2cAnswer([&] { controller->i2cWrite(in[0], in + 1, inLength - 1, true); });
    case kIoI2CRead:
      if (in == nullptr || inLength != 1)
        return IoResult::WrongInput;
      if (out == nullptr || outLength == nullptr || *outLength == 0)
        return IoResult::WrongOutput;
      return i2cAnswer([&] { controller->i2cRead(in[0], out, *outLength, true); });
    case kIoI2CWriteRead:
      if (in == nullptr || inLength < 2)
        return IoResult::WrongInput;
      if (out == nullptr || outLength == nullptr || *outLength == 0)
        return IoResult::WrongOutput;
      return i2cAnswer(
        [&] { controller->i2cWriteRead(in[0], in + 1, inLength - 1, out, *outLength); });
    case kIoControllerVersion: {
      if (in != nullptr || inLength != 0 || out == nullptr || outLength == nullptr ||
          *outLength != 8)
        return IoResult::WrongInput;
      const Version& v = controller->getFirmwareVersion();
      const uint16_t words[4] = {v.getMajor(), v.getMinor(), v.getRelease(), v.getBuild()};
      std::memcpy(out, words, sizeof words);
      return IoResult::Done;
    }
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
  info.calibrationDate = le(record + 14, 2) << 16 | (le(record + 16, 2) & 0xFF) << 8 | record[18];
}

}  // namespace Zorvan
