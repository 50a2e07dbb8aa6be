/*
 * Answers the instrument's numbered object requests and keeps the combination mode and sample
 * position that go with them. A request enters at io, which takes the driver mutex and hands it to
 * ioLocked; a code that ioLocked does not know goes on to the base class once the mutex is free.
 * Argument sizes are tested with the Io helpers, and a mismatch answers an error code instead of
 * throwing. The position methods at the end work on the trigger position and pre-sample count that
 * a finished block measurement leaves behind.
 */
#include "usb/kxf/hardware_oscilloscope_kxf.h"

#include "core/byte_order.h"
#include "core/eeprom_iff.h"
#include "devices/io_arguments.h"
#include "usb/factory_serial.h"
#include "usb/kxf/combi_detect_qmb_kxf.h"

#include <cmath>
#include <cstring>
#include <exception>

namespace Zorvan {
namespace {

constexpr uint32_t kKxfIoEcheFlag = 0x50001;
constexpr uint32_t kKxfIoInitialised = 0x50002;
constexpr uint32_t kKxfIoFirstBranch = 0x50003;
constexpr uint32_t kKxfIoSecondBranch = 0x50004;
constexpr uint32_t kKxfIoSamplesPerClock = 0x5000A;
constexpr uint32_t kKxfIoSyncPosition = 0x5000B;
constexpr uint32_t kKxfIoSyncOffset = 0x5001B;
constexpr uint32_t kKxfIoClockTrim = 0x50018;
constexpr uint32_t kKxfIoWriteImage = 0x40006;
constexpr uint32_t kKxfIoReadMainRegister = 0x40007;
constexpr uint32_t kKxfIoWriteMainRegister = 0x40008;
constexpr uint32_t kKxfIoTemperature = 0x4000D;
constexpr uint32_t kKxfIoHighSpeedSupply = 0x4000E;
constexpr uint32_t kKxfIoFrequencyOffset = 0x4000F;
constexpr uint32_t kKxfIoVerifySigned = 0x3000001;
constexpr uint32_t kKxfIoWriteSigned = 0x3000002;

constexpr uint8_t kKxfMainController = 0x34;
constexpr uint8_t kKxfMainRegister = 31;
constexpr uint8_t kKxfTemperatureRegister = 26;
constexpr uint32_t kKxfImageInput = 65541;
constexpr uint32_t kKxfImageStart = 128;
constexpr uint32_t kKxfSignedImageSize = 65536;
constexpr uint16_t kKxfRegCabled = 132;
constexpr uint16_t kKxfRegWirelessMode = 133;
constexpr uint32_t kKxfMemoryBytes = 0x10000000;

// Units of the series whose supply is the high-speed one although their
// device data do not say so.
bool kxfHighSpeedSerial(uint32_t serial) {
  // Both runs are half-open: 40595 to 40629 and 41509 to 41515, so 40630 is already outside.
  return (serial >= 40595 && serial < 40595 + 35) || (serial >= 41509 && serial < 41509 + 7);
}

// A chunk read as a number; shorter than four bytes counts as 0.
uint32_t kxfChunkNumber(const EepromIFF& data, uint32_t id) {
  const IffChunk* root = data.getRoot();
  const IffChunk* chunk = root != nullptr ? root->findChunk(id) : nullptr;
  if (chunk == nullptr || chunk->getDataSize() < 4)
    return 0;
  return readLE32(chunk->getData());
}

// Accepts an output buffer larger than the value, while kxfAnswerExactly below refuses any size
// but sizeof(T). Both answer WrongInput for an unsuitable output too, and then leave the value
// unwritten.
template <typename T>
uint32_t kxfAnswer(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength,
                   T value) {
  if (!Io::noInput(in, inLength))
    return IoResult::WrongInput;
  if (!Io::outputOfAtLeast(out, outLength, sizeof(T)))
    return IoResult::WrongInput;
  Io::write(out, outLength, value);
  return IoResult::Done;
}

template <typename T>
uint32_t kxfAnswerExactly(const uint8_t* in, uint32_t inLength, uint8_t* out,
                          uint32_t* outLength, T value) {
  if (!Io::noInput(in, inLength) || !Io::outputOfExactly(out, outLength, sizeof(T)))
    return IoResult::WrongInput;
  Io::write(out, outLength, value);
  return IoResult::Done;
}

}  // namespace

uint32_t HardwareOscilloscopeKXF::io(uint32_t code, const uint8_t* in, uint32_t inLength,
                                     uint8_t* out, uint32_t* outLength) noexcept {
  try {
    // The lock lives only as long as the try block, and that is what frees the mutex before the
    // base call below.
    std::unique_lock lock(driverMutex);
    const uint32_t answer = ioLocked(code, in, inLength, out, outLength);
    if (answer != IoResult::UnknownCode)
      return answer;
  } catch (const std::exception&) {
    // A controller or I2C failure inside object io is a failed request.
    return IoResult::Failed;
  }
  // The base codes reach setters and position operations that take the
  // driver mutex themselves.
  return AbstractHardwareOscilloscopeFX3::io(code, in, inLength, out, outLength);
}

uint32_t HardwareOscilloscopeKXF::ioLocked(uint32_t code, const uint8_t* in, uint32_t inLength,
                                           uint8_t* out, uint32_t* outLength) {
  switch (code) {
    case kKxfIoEcheFlag: {
      if (!Io::inputOf(in, inLength, 2) || !Io::outputOfExactly(out, outLength, 1))
        return IoResult::WrongInput;
      const auto channel = Io::read<uint16_t>(in);
      // Only four channel records exist.
      if (channel >= channelCount)
        return IoResult::WrongInput;
      out[0] = deviceData.channels[channel].echeFlag ? 1 : 0;
      return IoResult::Done;
    }
    case kKxfIoInitialised:
      return kxfAnswerExactly<uint8_t>(in, inLength, out, outLength, initialised ? 1 : 0);
    case kKxfIoFirstBranch:
    case kKxfIoSecondBranch:
      // Before initialisation these codes count as unknown, so io passes them on to the base class
      // instead of answering the zeros the array starts with.
      if (!initialised)
        return IoResult::UnknownCode;
      return kxfAnswerExactly<uint16_t>(in, inLength, out, outLength,
                                        branchNumbers[code == kKxfIoFirstBranch ? 0 : 1]);
    case kKxfIoSamplesPerClock:
      return kxfAnswer<uint8_t>(in, inLength, out, outLength,
                                static_cast<uint8_t>(getSamplesPerClock()));
    case kKxfIoSyncPosition:
      // Taken from the field because getSyncPosition would lock the driver mutex, which io already
      // holds. getSamplesPerClock takes no lock and can be called from here.
      return kxfAnswer<uint32_t>(in, inLength, out, outLength, syncPosition);
    case kKxfIoSyncOffset:
      return kxfAnswer<uint32_t>(in, inLength, out, outLength, syncOffset);
    case kKxfIoClockTrim: {
      if (!Io::inputOf(in, inLength, 8))
        return IoResult::WrongInput;
      if (!Io::noOutput(out, outLength))
        return IoResult::WrongOutput;
      const auto trim = Io::read<double>(in);
      // The next clock set-up would spread a non-finite trim into every
      // frequency it computes.
      if (!std::isfinite(trim))
        return IoResult::WrongInput;
      // The request only stores the trim and sets no clock itself. A later setCombineMode puts it
      // back to 0, so a trim has to be sent after the combination mode.
      userClockTrim = trim;
      return IoResult::Done;
    }
    case kKxfIoWriteImage: {
      if (!Io::inputOf(in, inLength, kKxfImageInput))
        return IoResult::WrongInput;
      if (!Io::noOutput(out, outLength))
        return IoResult::WrongOutput;
      // With bit 0 of the leading byte clear, the write goes ahead only while the device data
      // carry factorySerialNumber().
      if ((in[0] & 1) == 0 && deviceData.serialNumber != factorySerialNumber())
        return IoResult::Failed;
      // The image follows the leading byte, and its first 128 bytes are left out: the data start
      // at in[129] and go to offset 128, so the start of the stored image stays as it is.
      return controller->writeEeprom(kKxfImageStart, in + 1 + kKxfImageStart,
                                     kEepromImageSize - kKxfImageStart)
               ? IoResult::Done
               : IoResult::Failed;
    }
    case kKxfIoReadMainRegister: {
      if (!Io::noInput(in, inLength) || !Io::outputOfExactly(out, outLength, 1))
        return IoResult::WrongInput;
      controller->i2cWriteRead(kKxfMainController, &kKxfMainRegister, 1, out, 1);
      return IoResult::Done;
    }
    case kKxfIoWriteMainRegister: {
      if (!Io::inputOf(in, inLength, 1))
        return IoResult::WrongInput;
      if (!Io::noOutput(out, outLength))
        return IoResult::WrongOutput;
      controller->i2cWriteRegisterU8(kKxfMainController, kKxfMainRegister, in[0]);
      return IoResult::Done;
    }
    case kKxfIoTemperature: {
      uint8_t raw[2] = {};
      controller->i2cWriteRead(kKxfMainController, &kKxfTemperatureRegister, 1, raw, 2);
      // The low byte comes first. The reading is scaled, then 0.5 is taken off and each 0.01
      // counts as one degree: a raw value of 1280 gives about 0.750, and (0.750 - 0.5) / 0.01 is
      // about 25 degrees.
      const auto value = static_cast<uint16_t>(raw[0] | raw[1] << 8);
      const auto celsius = static_cast<float>((value * 0.0005860806 - 0.5) / 0.01);
      return kxfAnswer<float>(in, inLength, out, outLength, celsius);
    }
    case kKxfIoHighSpeedSupply:
      return kxfAnswerExactly<uint8_t>(
        in, inLength, out, outLength,
        deviceData.ehss || kxfHighSpeedSerial(deviceData.serialNumber) ? 1 : 0);
    case kKxfIoFrequencyOffset:
      return kxfAnswer<uint8_t>(in, inLength, out, outLength,
                                deviceData.frequencyOffsetStored ? 1 : 0);
    case kKxfIoVerifySigned:
    case kKxfIoWriteSigned: return signedImageIo(code, in, inLength, out, outLength);
    default: return IoResult::UnknownCode;
  }
}

// Shared by the verify and write requests, which differ only in the output they accept and in the
// last step. The input must pass the signature check before its content is looked at.
uint32_t HardwareOscilloscopeKXF::signedImageIo(uint32_t code, const uint8_t* in,
                                                uint32_t inLength, uint8_t* out,
                                                uint32_t* outLength) {
  if (in == nullptr || inLength == 0)
    return IoResult::WrongInput;
  if (code == kKxfIoWriteSigned && !Io::noOutput(out, outLength))
    return IoResult::WrongOutput;
  if (code == kKxfIoVerifySigned && !Io::outputOfExactly(out, outLength, 1))
    return IoResult::WrongInput;
  try {
    const auto data = FX3::verifySignedImage(in, inLength);
    // The image must also belong to this very unit: serial number and calibration date have to
    // equal those in the device data. A missing chunk reads as 0 and is compared as such.
    if (data == nullptr || inLength != kKxfSignedImageSize ||
        kxfChunkNumber(*data, makeIffId("ESN ")) != deviceData.serialNumber ||
        kxfChunkNumber(*data, makeIffId("CALD")) != deviceData.calibrationDate)
      return IoResult::Failed;
    if (code == kKxfIoWriteSigned)
      return controller->writeSignedImage(in, inLength) ? IoResult::Done : IoResult::Failed;
    // The answer is inverted: 0 means the instrument already has this signature, 1 means it
    // differs.
    out[0] = controller->isSameSignature(in, inLength) ? 0 : 1;
    return IoResult::Done;
  } catch (const std::exception&) {
    return IoResult::Failed;
  }
}

void HardwareOscilloscopeKXF::setCombineMode(uint32_t mode) {
  std::lock_guard lock(driverMutex);
  AbstractHardwareOscilloscopeFX3::setCombineMode(mode);
  userClockTrim = 0.0;
  try {
    controller->writeRegisterU8(kKxfRegCabled, mode == 1 ? 1 : 0);
    if (auto* detect = dynamic_cast<CombiDetectQMBKXF*>(combiDetect.get()))
      detect->setBusLine(1, mode != 2);
    controller->writeRegisterU8(kKxfRegWirelessMode, mode == 2 ? 2 : 0);
  } catch (const std::exception&) {
    // The setter has no way to report; the next start finds the bus as the
    // instrument has it.
  }
}

// The number of samples after which a position in the acquisition memory repeats, or 0 without an
// enabled channel. It must not lock, since setSamplePosition calls it with the driver mutex held.
uint64_t HardwareOscilloscopeKXF::getSamplePositionPeriod() {
  const size_t count = enabledChannelCount();
  if (count == 0)
    return 0;
  // Three channels occupy four lanes, as four channels do. With 2-byte samples that gives
  // 0x10000000 / 8 = 33554432 samples; one 8-bit channel has the full 268435456.
  const uint32_t lanes = count == 3 ? 4 : static_cast<uint32_t>(count);
  const uint32_t bytes = resolution == 8 ? 1 : 2;
  return kKxfMemoryBytes / (lanes * bytes);
}

void HardwareOscilloscopeKXF::setSamplePosition(uint64_t position) {
  std::lock_guard lock(driverMutex);
  // The subtraction is unsigned and the cast turns a backward move into a negative number. With a
  // period of 1000, going from 990 to 10 gives -980, below -500, so 1000 is added back and the
  // pre-sample count grows by 20.
  const int64_t delta = static_cast<int64_t>(position - triggerPosition);
  const auto period = static_cast<int64_t>(getSamplePositionPeriod());
  int64_t measured = static_cast<int64_t>(measuredPreSamples) + delta;
  // A move past half a period is a wrap of the position counter, either way.
  if (delta < -period / 2)
    measured += period;
  else if (delta > period / 2)
    measured -= period;
  // A move back beyond the first kept sample leaves no pre-samples, not a negative count that
  // would turn huge as an unsigned value.
  measuredPreSamples = measured > 0 ? static_cast<uint64_t>(measured) : 0;
  triggerPosition = static_cast<uint32_t>(position);
}

uint32_t HardwareOscilloscopeKXF::getSamplesPerClock() {
  return kxfSamplesPerClock(static_cast<uint32_t>(enabledChannelCount()));
}

}  // namespace Zorvan
