/*
 * Answers object-io requests for the controller's I2C bus and firmware version. Buffers are
 * checked before a transfer starts, so a malformed request causes no bus traffic, and transfer
 * exceptions become result codes.
 */
#include "usb/controller_io.h"

#include "devices/abstract_hardware.h"

#include <cstring>
#include <exception>

namespace Zorvan {
namespace {

constexpr uint32_t kControllerIoI2CWrite = 0x4000a;
constexpr uint32_t kControllerIoI2CRead = 0x4000b;
constexpr uint32_t kControllerIoI2CWriteRead = 0x4000c;

// Runs one I2C transfer; std::exception failures answer 1.
template <typename Transfer>
uint32_t answerI2cTransfer(Transfer&& transfer) {
  // The caller is noexcept, so an exception that escaped from here would end the process.
  try {
    transfer();
    return IoResult::Done;
  } catch (const std::exception&) {
    return IoResult::Failed;
  }
}

}  // namespace

std::optional<uint32_t> answerControllerI2cIo(AbstractFX& controller, uint32_t code,
                                              const uint8_t* in, uint32_t inLength, uint8_t* out,
                                              uint32_t* outLength) noexcept {
  switch (code) {
    case kControllerIoI2CWrite:
      // One byte for the transfer's first argument and at least one of data: a length of 3 sends 2
      // data bytes.
      if (in == nullptr || inLength < 2)
        return IoResult::WrongInput;
      // A write returns no data, so an output buffer is refused, not ignored.
      if (out != nullptr || outLength != nullptr)
        return IoResult::WrongOutput;
      return answerI2cTransfer([&] { controller.i2cWrite(in[0], in + 1, inLength - 1, true); });
    case kControllerIoI2CRead:
      if (in == nullptr || inLength != 1)
        return IoResult::WrongInput;
      if (out == nullptr || outLength == nullptr || *outLength == 0)
        return IoResult::WrongOutput;
      return answerI2cTransfer([&] { controller.i2cRead(in[0], out, *outLength, true); });
    case kControllerIoI2CWriteRead:
      if (in == nullptr || inLength < 2)
        return IoResult::WrongInput;
      if (out == nullptr || outLength == nullptr || *outLength == 0)
        return IoResult::WrongOutput;
      return answerI2cTransfer(
        [&] { controller.i2cWriteRead(in[0], in + 1, inLength - 1, out, *outLength); });
    // Tells the caller that the code is not an I2C one, which differs from a transfer that failed.
    default: return std::nullopt;
  }
}

uint32_t answerControllerVersionIo(const Version& v, const uint8_t* in, uint32_t inLength,
                                   uint8_t* out, uint32_t* outLength) noexcept {
  if (in != nullptr || inLength != 0 || out == nullptr || outLength == nullptr ||
      *outLength != 8)
    return IoResult::WrongInput;
  const uint16_t words[4] = {v.getMajor(), v.getMinor(), v.getRelease(), v.getBuild()};
  // Copied bytewise because out need not be aligned for 16-bit access; the words keep the host's
  // byte order.
  std::memcpy(out, words, sizeof words);
  return IoResult::Done;
}

}  // namespace Zorvan
