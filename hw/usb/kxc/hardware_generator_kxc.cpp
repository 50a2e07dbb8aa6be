/*
 * Sets the generator up from its device data and turns amplitude, offset and output settings into
 * DAC codes, attenuator steps and switch sequences. The public setters take the driver mutex and
 * hand over to the Locked bodies, which call each other and must not take it again. The last
 * written DAC and attenuator codes are cached, so an unchanged value causes no bus traffic. An
 * amplitude change also leaves behind the offset correction that later offset changes use, so
 * amplitude goes before offset when the output is switched on.
 */
#include "usb/kxc/hardware_generator_kxc.h"

#include "core/iff_chunk.h"
#include "devices/generator_numbering.h"
#include "devices/io_arguments.h"
#include "models/kxc/capabilities_kxc.h"
#include "models/kxc/verify_kxc.h"
#include "usb/checked_integer.h"
#include "usb/kxc/device_model_kxc.h"
#include "usb/kxc/generator_levels_kxc.h"
#include "usb/kxc/generator_registers_kxc.h"
#include "usb/usb_wait.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

namespace Zorvan {
namespace {

using namespace std::chrono_literals;
namespace Reg = GeneratorRegisterKXC;

// The middle of the codes 0 to 4095; the fine offset rests here when no calibration point applies.
constexpr uint16_t kDacMiddleCodeKXC = 2048;
// Coarse amplitude codes per fine-offset calibration point.
constexpr uint16_t kCodesPerAmplitudePointKXC = 273;
// The interpolation also reads point + 1, so 15 is the highest index used. Code 4095 is point 15
// (4095 / 273) and is not interpolated.
constexpr size_t kLastInterpolatedPointKXC = 14;

namespace GeneratorIoKXC {
constexpr uint32_t cornerFrequencies = 0x1030007;
constexpr uint32_t gain = 0x1030008;
constexpr uint32_t setGain = 0x1030009;
constexpr uint32_t amplitudeLimit = 0x103000A;
}  // namespace GeneratorIoKXC
constexpr double kGainMinKXC = 1.0;
constexpr double kGainMaxKXC = 2.0;
constexpr double kAmplitudeLimitKXC = 12.6;

}  // namespace

HardwareGeneratorKXC::HardwareGeneratorKXC(std::shared_ptr<FX2> fx2,
                                           const std::shared_ptr<EepromIFF>& deviceData)
    : AbstractHardwareUSB(fx2->getUsbio()), AbstractHardwareGeneratorFX2(fx2) {
  info.fpgaWord1 = readFpgaRegister8(*controller);
  // Brings registers 87 and 89 in line with their cached members. setTriggerOutput writes register
  // 89 only when its cached value changes, so the two must agree from the start.
  controller->writeRegisterU8(Reg::reserved87, register87);
  controller->writeRegisterU8(Reg::triggerOutputRouting, register89);
  if (!deviceData)
    throw ENoCalibration();
  parseCalibration(*deviceData);
  const auto productId = static_cast<uint32_t>(info.productId);
  info.name = std::string(getProductNameKXC(productId, false));
  info.shortName = std::string(getProductNameKXC(productId, true));
  buildGeneratorCapabilitiesKXC(capabilities, info);
  twin = makeGeneratorVerifyKXC(capabilities);
  verify = twin;
  lowerCapabilities();
  // Started last, when calibration, capabilities and verify are in place.
  eventLoop.start();
}

// tearDown runs here, while this class's members and overrides still exist; in a base destructor
// virtual calls would no longer reach them.
HardwareGeneratorKXC::~HardwareGeneratorKXC() { tearDown(); }

void HardwareGeneratorKXC::parseCalibration(const EepromIFF& deviceData) {
  KxcIdentification identification;
  // Whatever is wrong with the device data, the instrument is uncalibrated.
  try {
    parseGeneratorCalibrationKXC(deviceData, calibration, identification);
    setIdentification(identification.record.data(), identification.record.size());
  } catch (const std::exception&) {
    throw ENoCalibration();
  }
  if (identification.nameSuffix)
    info.nameSuffix = *identification.nameSuffix;
  if (identification.pcbVersion)
    info.pcbVersion = *identification.pcbVersion;
}

// Runs after the calibration is parsed and the capabilities are built, since it combines both.
// Taking the minimum means the calibration can only tighten a limit. Frequency modes a signal type
// does not offer keep their table entries.
void HardwareGeneratorKXC::lowerCapabilities() {
  for (size_t type = 0; type < capabilities.frequencyModes.size(); ++type) {
    if (capabilities.frequencyModes[type] & (1u << FrequencyMode::Signal))
      capabilities.frequencyMax[FrequencyMode::Signal][type] = std::min(
        capabilities.frequencyMax[FrequencyMode::Signal][type], calibration.maxSignalFrequency);
    if (capabilities.frequencyModes[type] & (1u << FrequencyMode::Sample))
      capabilities.frequencyMax[FrequencyMode::Sample][type] = std::min(
        capabilities.frequencyMax[FrequencyMode::Sample][type], calibration.maxSampleFrequency);
  }
  capabilities.dataLengthMax =
    std::min<uint64_t>(capabilities.dataLengthMax, calibration.dataLengthLimit);
}

// The range of the last amplitude that went through amplitudeCodeKXC; the zero-amplitude shortcut
// in setAmplitudeLocked leaves it as it was.
uint64_t HardwareGeneratorKXC::getAmplitudeRangeIndex() {
  std::lock_guard lock(driverMutex);
  return amplitudeRangeIndex;
}

uint32_t HardwareGeneratorKXC::getStatus() {
  if (!isControllable())
    return 4;
  uint8_t value;
  try {
    value = controller->readRegisterU8(Reg::status);
  } catch (const std::exception&) {
    return 4;
  }
  // The whole byte is compared, not just the idle bit: 2 is reported as 0, while 3, with the idle
  // bit set as well, falls to 4 like a failed read.
  switch (value) {
    case 0:
      return 3;
    case 1:
      return 1;
    case 2:
      return 0;
    default:
      return 4;
  }
}

// Amplitude and offset.

void HardwareGeneratorKXC::writeDac(uint8_t reg, uint16_t code, uint16_t& cached) {
  // The cache is updated only after the write, so a write that throws is tried again next time.
  // The 12-bit code is sent left-aligned: 2048 goes out as 0x8000.
  if (code == cached)
    return;
  controller->i2cWriteRegisterU16BE(kGeneratorDacKXC, reg, static_cast<uint16_t>(code << 4));
  cached = code;
}

void HardwareGeneratorKXC::writeAttenuator(uint8_t code) {
  if (code == attenuator)
    return;
  controller->i2cWriteRegisterU8(kGeneratorOutputStageKXC, kGeneratorAttenuatorRegisterKXC, code);
  attenuator = code;
}

// Not cached, unlike the DACs and the attenuator: the switching sequences need every step written.
void HardwareGeneratorKXC::setOutputSwitch(uint8_t value) {
  controller->i2cWriteRegisterU8(kGeneratorOutputStageKXC, kGeneratorOutputSwitchRegisterKXC,
                                 value);
}

void HardwareGeneratorKXC::writeOffsetCodes(double volts) {
  const KxcDacCodes codes = offsetCodesKXC(calibration, volts);
  writeDac(GeneratorDacKXC::offsetCoarse, codes.coarse, offsetCoarse);
  // In the new form the fine offset DAC belongs to setAmplitudeLocked, which sets it from the
  // amplitude; writing it here would undo that.
  if (!calibration.newForm)
    writeDac(GeneratorDacKXC::offsetFine, codes.fine, offsetFine);
}

void HardwareGeneratorKXC::setAmplitudeLocked(const GeneratorSettings& s) {
  const double amplitude = s.signalType == SignalType::DC ? 0.0 : s.amplitude;
  requestedOffset = s.offset;
  // Zero amplitude in the old form closes the attenuator and needs no offset correction. The new
  // form takes the general path even at zero, because its fine offset still depends on the
  // amplitude code.
  if (std::fabs(amplitude) < 1e-12 && !calibration.newForm) {
    writeDac(GeneratorDacKXC::amplitudeCoarse, 0, amplitudeCoarse);
    writeDac(GeneratorDacKXC::amplitudeFine, 0, amplitudeFine);
    writeAttenuator(kGeneratorAttenuatorOffKXC);
    offsetCorrection = 0;
    writeOffsetCodes(requestedOffset);
  } else {
    const KxcAmplitudeSetting setting = amplitudeCodeKXC(
      calibration, capabilities.amplitudeRanges, s, amplitude, gain, waveformLength);
    amplitudeRangeIndex = setting.rangeIndex;
    const size_t range = setting.rangeIndex;
    // Finds the calibration point below the code and the fraction of the way to the next: code
    // 1000 gives point 3 (from 819) and t = 181 / 273, about 0.66. Between point values 2000 and
    // 2030 the new form then gets 2020.
    const size_t point = setting.codes.coarse / kCodesPerAmplitudePointKXC;
    const double t = double(setting.codes.coarse - kCodesPerAmplitudePointKXC * point) /
                     kCodesPerAmplitudePointKXC;
    if (calibration.newForm) {
      uint16_t fine = kDacMiddleCodeKXC;
      if (point <= kLastInterpolatedPointKXC) {
        const auto& codes = calibration.offsetFineByAmplitude[range];
        fine = checkedInteger<uint16_t>(
          double(codes[point]) + std::round(t * (double(codes[point + 1]) - double(codes[point]))),
          0, 4095, kDacMiddleCodeKXC);
      }
      writeDac(GeneratorDacKXC::offsetFine, fine, offsetFine);
    } else {
      double correction = 0;
      if (point <= kLastInterpolatedPointKXC) {
        const auto& corrections = calibration.offsetCorrections[range];
        correction =
          corrections[point] + t * (corrections[point + 1] - corrections[point]);
      }
      writeOffsetCodes(requestedOffset - correction);
      // Kept with its sign turned, so that setOffsetLocked can add it. With a correction of 0.02,
      // an offset of 1.0 is written as 0.98, and a later offset of 2.0 as 1.98.
      offsetCorrection = -correction;
    }
    // Higher ranges get lower codes: range 0 gives 6 and range 6 gives 0. Code 7 is left for
    // switching off.
    const auto attenuatorCode = static_cast<uint8_t>(6 - range);
    // Falling amplitudes drop the DACs before the attenuator opens, rising
    // ones switch the attenuator first, so the output never overshoots.
    if (setting.codes.coarse < amplitudeCoarse) {
      // The cached code starts at 0xFFFF, above any 12-bit code, so the first amplitude takes this
      // path.
      writeDac(GeneratorDacKXC::amplitudeCoarse, setting.codes.coarse, amplitudeCoarse);
      writeDac(GeneratorDacKXC::amplitudeFine, setting.codes.fine, amplitudeFine);
      writeAttenuator(attenuatorCode);
    } else {
      writeAttenuator(attenuatorCode);
      writeDac(GeneratorDacKXC::amplitudeCoarse, setting.codes.coarse, amplitudeCoarse);
      writeDac(GeneratorDacKXC::amplitudeFine, setting.codes.fine, amplitudeFine);
    }
  }
  // The square wave's edge correction depends on the amplitude.
  if (s.signalType == SignalType::Square && s.frequency[FrequencyMode::Signal] > 1e4)
    setSignalTypeLocked(s);
}

// Relies on the correction left by the last amplitude; in the new form it stays 0.
void HardwareGeneratorKXC::setOffsetLocked(const GeneratorSettings& s) {
  writeOffsetCodes(s.offset + offsetCorrection);
  requestedOffset = s.offset;
}

void HardwareGeneratorKXC::setAmplitude(const GeneratorSettings& s) {
  std::lock_guard lock(driverMutex);
  setAmplitudeLocked(s);
}

void HardwareGeneratorKXC::setOffset(const GeneratorSettings& s) {
  std::lock_guard lock(driverMutex);
  setOffsetLocked(s);
}

// Output.

void HardwareGeneratorKXC::setOutputEnable(const GeneratorSettings& s) {
  std::lock_guard lock(driverMutex);
  if (s.outputEnable == outputEnabled)
    return;
  if (!s.outputEnable) {
    setOutputSwitch(0);
    usbWait(10ms);
    setOutputSwitch(0x0F);
    controller->writeRegisterU8(Reg::outputPath, 0);
    outputEnabled = false;
    return;
  }
  // The hooks below load the waveform only while the output is on.
  outputEnabled = true;
  try {
    controller->writeRegisterU8(Reg::outputInvert, s.outputInvert ? 1 : 0);
    // Amplitude comes before offset, because setOffsetLocked uses the correction it computes.
    setAmplitudeLocked(s);
    setOffsetLocked(s);
    setSignalTypeLocked(s);
    setFrequencyLocked(s);
    // The switch steps and the output path must keep this order and these waits. The waits alone
    // take 260 ms, during which the driver mutex is held and other setters block.
    setOutputSwitch(6);
    controller->writeRegisterU8(Reg::outputPath, 1);
    usbWait(150ms);
    setOutputSwitch(4);
    usbWait(50ms);
    setOutputSwitch(0);
    usbWait(50ms);
    setOutputSwitch(0x80);
    usbWait(10ms);
  } catch (...) {
    // Without this, the next call would find the output already on and return, and the sequence
    // would never be repeated.
    outputEnabled = false;
    throw;
  }
}

void HardwareGeneratorKXC::setOutputInvert(const GeneratorSettings& s) {
  std::lock_guard lock(driverMutex);
  controller->writeRegisterU8(Reg::outputInvert, s.outputInvert ? 1 : 0);
}

// Object io.

uint32_t HardwareGeneratorKXC::io(uint32_t code, const uint8_t* in, uint32_t inLength,
                                  uint8_t* out, uint32_t* outLength) noexcept {
  const auto answer = [&](const void* value, uint32_t size) {
    if (!Io::outputOfAtLeast(out, outLength, size))
      return IoResult::WrongOutput;
    std::memcpy(out, value, size);
    *outLength = size;
    return IoResult::Done;
  };
  // io is noexcept, so an exception leaving it would end the program; standard ones become a
  // Failed result instead.
  try {
    switch (code) {
      case GeneratorIoKXC::cornerFrequencies:
        if (!Io::noInput(in, inLength))
          return IoResult::WrongInput;
        return answer(calibration.cornerFrequencies.data(), sizeof calibration.cornerFrequencies);
      case GeneratorIoKXC::gain: {
        if (!Io::noInput(in, inLength))
          return IoResult::WrongInput;
        std::lock_guard lock(driverMutex);
        return answer(&gain, sizeof gain);
      }
      case GeneratorIoKXC::setGain: {
        // A non-finite gain would reach the amplitude codes as NaN.
        if (in == nullptr || inLength < sizeof(double) || !std::isfinite(Io::read<double>(in)))
          return IoResult::WrongInput;
        // Checked before the gain changes, so a refused call leaves it untouched.
        if (!Io::outputOfAtLeast(out, outLength, sizeof(double)))
          return IoResult::WrongOutput;
        std::lock_guard lock(driverMutex);
        // The answer is the gain actually kept: a request for 3.0 returns 2.0. It reaches the
        // hardware with the next amplitude setting, not here.
        gain = std::clamp(Io::read<double>(in), kGainMinKXC, kGainMaxKXC);
        return answer(&gain, sizeof gain);
      }
      case GeneratorIoKXC::amplitudeLimit:
        if (!Io::noInput(in, inLength))
          return IoResult::WrongInput;
        return answer(&kAmplitudeLimitKXC, sizeof kAmplitudeLimitKXC);
      default:
        return AbstractHardwareGeneratorFX2::io(code, in, inLength, out, outLength);
    }
  } catch (const std::exception&) {
    return IoResult::Failed;
  }
}

}  // namespace Zorvan
