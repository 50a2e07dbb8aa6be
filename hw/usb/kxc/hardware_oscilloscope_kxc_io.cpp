/*
 * Answers numeric control codes for the oscilloscope and gives access to the oldest segment record
 * and the combine mode. A listed code takes driverMutex in io, is served by ioLocked and, if it
 * concerns device data, goes on to deviceDataIo; other codes go to the base class before that lock
 * is taken. The position accessors take only recordMutex and work on the front of
 * segmentStore.records. Code that needs both mutexes takes driverMutex first.
 */
#include "usb/kxc/hardware_oscilloscope_kxc.h"

#include "core/iff_chunk.h"
#include "devices/io_arguments.h"
#include "models/kxc/verify_kxc.h"
#include "usb/device_data/fx2_device_data.h"
#include "usb/factory_serial.h"
#include "usb/kxc/combi_detect_qmb_kxc.h"

#include <cmath>
#include <exception>

namespace Zorvan {
namespace {

enum KxcIoCode : uint32_t {
  kIoSamplesPerClockKXC = 0x5000A,
  kIoSyncPositionKXC = 0x5000B,
  kIoFineAdjustKXC = 0x50018,
  kIoLatencyKXC = 0x5001B,
  kIoReadDeviceDataKXC = 0x3000000,
  kIoVerifyDeviceDataKXC = 0x3000001,
  kIoWriteDeviceDataKXC = 0x3000002,
  kIoRawDeviceDataKXC = 0x40006,
  kIoTemperatureKXC = 0x4000D,
  kIoOscillatorOffsetKXC = 0x4000F,
};

// The largest block that ends inside the EEPROM with its header.
constexpr uint32_t kDeviceDataPayloadMaxKXC = kDeviceDataBlockMaxTotal - kDeviceDataBlockHeaderSize;
constexpr uint32_t kRawImageSizeKXC = 65536;
// One flag byte, the image and a 32-bit length add up to 65541 bytes, with the length at offset
// 65537.
constexpr uint32_t kRawWriteInputKXC = 1 + kRawImageSizeKXC + 4;
constexpr uint16_t kCombinedRegisterKXC = 0x77;
constexpr uint16_t kBusTimingRegisterKXC = 0x7E;
constexpr uint32_t kBusLineKXC = 1;
constexpr uint64_t kRecordLengthLimitKXC = 0x4000001;

// Whether a signed block decodes into device data of this instrument.
bool isOwnDeviceDataKXC(const uint8_t* block, uint32_t length, uint32_t serialNumber) {
  const std::shared_ptr<EepromIFF> data = decryptDeviceData(block, length);
  if (!data || data->getRoot() == nullptr)
    return false;
  const IffChunk* identification = data->getRoot()->findChunk(makeIffId("EIDT"));
  // The serial number is read from bytes 4 to 7 of the chunk, so a chunk shorter than 8 bytes is
  // refused before the read.
  if (identification == nullptr || identification->getDataSize() < 8)
    return false;
  return Io::read<uint32_t>(identification->getData() + 4) == serialNumber;
}

}  // namespace

uint32_t HardwareOscilloscopeKXC::io(uint32_t code, const uint8_t* in, uint32_t inLength,
                                     uint8_t* out, uint32_t* outLength) noexcept {
  // This list has to match the cases of ioLocked and deviceDataIo. A code added only there would
  // fall into the default branch and reach the base class instead.
  switch (code) {
    case kIoSamplesPerClockKXC:
    case kIoSyncPositionKXC:
    case kIoFineAdjustKXC:
    case kIoLatencyKXC:
    case kIoReadDeviceDataKXC:
    case kIoVerifyDeviceDataKXC:
    case kIoWriteDeviceDataKXC:
    case kIoRawDeviceDataKXC:
    case kIoTemperatureKXC:
    case kIoOscillatorOffsetKXC:
      break;
    default:
      return AbstractHardwareOscilloscopeFX2::io(code, in, inLength, out, outLength);
  }
  // The method is noexcept, so an exception that escaped would end the process. The lock is taken
  // inside the try block so that a failure to lock also becomes Failed.
  try {
    std::lock_guard lock(driverMutex);
    return ioLocked(code, in, inLength, out, outLength);
  } catch (const std::exception&) {
    return IoResult::Failed;
  }
}

uint32_t HardwareOscilloscopeKXC::ioLocked(uint32_t code, const uint8_t* in, uint32_t inLength,
                                           uint8_t* out, uint32_t* outLength) {
  switch (code) {
    case kIoSamplesPerClockKXC:
      if (!Io::noInput(in, inLength) || !Io::outputOfExactly(out, outLength, 1))
        return IoResult::WrongInput;
      Io::write(out, outLength, static_cast<uint8_t>(getSamplesPerClock()));
      return IoResult::Done;
    case kIoSyncPositionKXC:
    case kIoLatencyKXC: {
      if (!Io::noInput(in, inLength) || !Io::outputOfExactly(out, outLength, 4))
        return IoResult::WrongInput;
      // recordMutex is taken while driverMutex is already held, the same order as in stop and
      // eventDataReady. Reversing it in one place could deadlock.
      std::lock_guard records(recordMutex);
      // Before the first record there is no measurement to answer for.
      if (segmentStore.records.empty())
        return IoResult::Failed;
      const KxcSegmentRecord& oldest = segmentStore.records.front();
      Io::write(out, outLength,
                code == kIoSyncPositionKXC ? uint32_t{oldest.syncPosition} : oldest.latency);
      return IoResult::Done;
    }
    case kIoFineAdjustKXC: {
      if (!Io::inputOf(in, inLength, sizeof(double)))
        return IoResult::WrongInput;
      if (!Io::noOutput(out, outLength))
        return IoResult::WrongOutput;
      const auto value = Io::read<double>(in);
      // The next start's clock arithmetic needs a number.
      if (!std::isfinite(value))
        return IoResult::WrongInput;
      // The value is only stored here. setCombineMode puts it back to 0, so it has to be sent
      // again after a change of mode.
      requestedFineAdjust = value;
      return IoResult::Done;
    }
    case kIoTemperatureKXC:
      if (!Io::noInput(in, inLength) || !Io::outputOfExactly(out, outLength, 4))
        return IoResult::WrongInput;
      // This answers with the stored value; the request itself causes no transfer to the device.
      Io::write(out, outLength, lastTemperature);
      return IoResult::Done;
    case kIoOscillatorOffsetKXC:
      if (!Io::noInput(in, inLength) || !Io::outputOfExactly(out, outLength, 1))
        return IoResult::WrongInput;
      Io::write(out, outLength, static_cast<uint8_t>(calibration.oscillatorOffsetValid ? 1 : 0));
      return IoResult::Done;
    default:
      return deviceDataIo(code, in, inLength, out, outLength);
  }
}

uint32_t HardwareOscilloscopeKXC::deviceDataIo(uint32_t code, const uint8_t* in, uint32_t inLength,
                                               uint8_t* out, uint32_t* outLength) {
  const uint32_t serial = info.serialNumber;
  switch (code) {
    case kIoReadDeviceDataKXC:
      if (!Io::noInput(in, inLength))
        return IoResult::WrongInput;
      if (out == nullptr || outLength == nullptr || *outLength == 0)
        return IoResult::WrongOutput;
      return readRawDeviceData(*controller, out, outLength) ? IoResult::Done : IoResult::Failed;
    case kIoVerifyDeviceDataKXC:
      if (in == nullptr || inLength == 0)
        return IoResult::WrongInput;
      if (!Io::outputOfExactly(out, outLength, 1))
        return IoResult::WrongOutput;
      // The length is tested first, so an oversized block is never decoded. A block with another
      // serial number ends in Failed, not in a "differs" answer.
      if (inLength > kDeviceDataPayloadMaxKXC || !isOwnDeviceDataKXC(in, inLength, serial))
        return IoResult::Failed;
      // The byte is 0 when compareDeviceData returns true and 1 when it returns false. Both are a
      // completed request, so the result code alone does not tell whether the data match.
      Io::write(out, outLength,
                static_cast<uint8_t>(compareDeviceData(*controller, in, inLength) ? 0 : 1));
      return IoResult::Done;
    case kIoWriteDeviceDataKXC:
      if (in == nullptr || inLength == 0)
        return IoResult::WrongInput;
      if (!Io::noOutput(out, outLength))
        return IoResult::WrongOutput;
      if (inLength > kDeviceDataPayloadMaxKXC || !isOwnDeviceDataKXC(in, inLength, serial))
        return IoResult::Failed;
      return writeDeviceData(*controller, in, inLength) ? IoResult::Done : IoResult::Failed;
    case kIoRawDeviceDataKXC: {
      if (!Io::inputOf(in, inLength, kRawWriteInputKXC))
        return IoResult::WrongInput;
      if (!Io::noOutput(out, outLength))
        return IoResult::WrongOutput;
      const bool allowed = (in[0] & 1) != 0 || serial == factorySerialNumber();
      // The length says how much of the fixed-size image is written, starting right after the flag
      // byte. Zero and anything above the payload limit are refused before the controller is
      // touched.
      const auto length = Io::read<uint32_t>(in + 1 + kRawImageSizeKXC);
      if (!allowed || length == 0 || length > kDeviceDataPayloadMaxKXC)
        return IoResult::Failed;
      return writeDeviceData(*controller, in + 1, length) ? IoResult::Done : IoResult::Failed;
    }
    default:
      return IoResult::UnknownCode;
  }
}

void HardwareOscilloscopeKXC::setCombineMode(uint32_t mode) {
  std::lock_guard lock(driverMutex);
  AbstractHardwareOscilloscope::setCombineMode(mode);
  requestedFineAdjust = 0;
  // Modes 1 and 2 need 180 and 300000 samples more than the basic 1024. The same two numbers are
  // subtracted from the maximum record length below, so they have to change together.
  const uint32_t reserve = mode == 1 ? 1204 : mode == 2 ? 301024 : 1024;
  if (auto* twin = dynamic_cast<HardwareOscilloscopeVerifyKXC*>(verify.get()))
    twin->data.reservedSamples = reserve;
  if (CombiDetectQMBKXC* detector = getDetectorKXC())
    detector->setBusLine(kBusLineKXC, mode != 2);
  controller->writeRegisterU8(kCombinedRegisterKXC, mode == 1 ? 1 : 0);
  controller->writeRegisterU8(kBusTimingRegisterKXC, mode == 2 ? 29 : 21);
  uint64_t maximum = calibration.maxRecordLength;
  // A maximum of 67108864 plus 1204 passes the limit in mode 1, so 67108684 is reported; in mode 2
  // it becomes 66808864. The subtraction cannot wrap, because the condition only holds for a
  // maximum far above 300000. In other modes the calibrated value stays.
  if (maximum + reserve >= kRecordLengthLimitKXC && (mode == 1 || mode == 2))
    maximum -= mode == 1 ? 180 : 300000;
  capabilities.recordLengthMax[MeasureMode::Block] = maximum;
}

uint64_t HardwareOscilloscopeKXC::getSamplePositionPeriod() {
  std::lock_guard lock(recordMutex);
  // Without singlePair the period is halved: a stored period of 1000 gives 500 positions.
  // setSamplePosition and readSegment use the same rule.
  return singlePair ? segmentStore.positionPeriod : segmentStore.positionPeriod / 2;
}

uint64_t HardwareOscilloscopeKXC::getSamplePosition() {
  std::lock_guard lock(recordMutex);
  // 0 is also a possible position, so the result alone does not show whether a record exists.
  return segmentStore.records.empty() ? 0 : segmentStore.records.front().position;
}

void HardwareOscilloscopeKXC::setSamplePosition(uint64_t position) {
  std::lock_guard lock(recordMutex);
  if (segmentStore.records.empty())
    return;
  // The period is worked out here because getSamplePositionPeriod would take recordMutex a second
  // time.
  const int64_t period =
    singlePair ? segmentStore.positionPeriod : segmentStore.positionPeriod / 2;
  KxcSegmentRecord& oldest = segmentStore.records.front();
  // Moving the position changes the number of valid pre-samples by the same distance. With a
  // period of 1000, going from 950 to 50 gives d = -900; the correction of 1000 turns that into
  // +100, so 200 valid pre-samples become 300.
  const int64_t d = static_cast<int64_t>(position) - static_cast<int64_t>(oldest.position);
  // A position that wrapped past either end of the period moves by the
  // period the other way.
  int64_t correction = 0;
  if (d < -(period / 2))
    correction = period;
  else if (d > period / 2)
    correction = -period;
  const int64_t valid = static_cast<int64_t>(oldest.validPreSamples) + d + correction;
  // A move back by more than the valid pre-samples leaves 0 instead of wrapping to a huge unsigned
  // count.
  oldest.validPreSamples = valid > 0 ? static_cast<uint32_t>(std::min<int64_t>(valid, UINT32_MAX)) : 0;
  oldest.position = static_cast<uint32_t>(position);
}

uint32_t HardwareOscilloscopeKXC::getSyncPosition() {
  std::lock_guard lock(recordMutex);
  return segmentStore.records.empty() ? 0 : segmentStore.records.front().syncPosition;
}

uint32_t HardwareOscilloscopeKXC::getSamplesPerClock() {
  return adcMode == 3 ? 1 : adcMode == 1 ? 4 : 8;
}

}  // namespace Zorvan
