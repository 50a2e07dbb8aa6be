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

constexpr uint16_t kDacMiddleCodeKXC = 2048;
// Coarse amplitude codes per fine-offset calibration point.
constexpr uint16_t kCodesPerAmplitudePointKXC = 273;
constexpr size_t kLastInterpolatedPointKXC = 14;
constexpr uint8_t kIdleBitKXC = 0x02;
constexpr int kIdleReadsKXC = 10;

namespace GeneratorIoKXC {
constexpr uint32_t cornerFrequencies = 0x1030007;
constexpr uint32_t gain = 0x1030008;
constexpr uint32_t setGain = 0x1030009;
constexpr uint32_t amplitudeLimit = 0x103000A;
}  // namespace GeneratorIoKXC
constexpr double kGainMinKXC = 1.0;
constexpr double kGainMaxKXC = 2.0;
constexpr double kAmplitudeLimitKXC = 12.6;

// The routing field of each trigger output in register 89 and its value
// per output event (0 where the output does not offer the event).
constexpr uint8_t kTriggerOutputFieldKXC[3] = {0x03, 0x0C, 0x70};
constexpr uint8_t kTriggerOutputRoutingKXC[3][6] = {
  {0x01, 0x02, 0x03, 0, 0, 0}, {0x04, 0x08, 0x0C, 0, 0, 0}, {0x10, 0x20, 0x30, 0, 0, 0x40}};
constexpr uint32_t kManualTriggerOutputKXC = 0x300300;

struct RunControlKXC {
  uint8_t control;
  uint8_t hardwareMode;
};

// The control value of register 71 and the mode code of register 117 for a
// generator mode; trigger inputs add 0x20 where the mode can use them.
RunControlKXC runControlKXC(uint32_t mode, uint64_t burstCount, bool triggered) {
  const uint8_t trigger = triggered ? 0x20 : 0x00;
  switch (mode) {
    case 1:
      return {static_cast<uint8_t>((burstCount != 0 ? 0xC0 : 0x80) | trigger), 0};
    case 2:
      return {0x80, 5};
    case 3:
      return {0x80, 1};
    case 4:
      return {0x80, 4};
    case 5:
      return {0x80, 6};
    case 6:
      return {0x80, 2};
    case 7:
      return {0x80, 3};
    case 8:
    case 10:
      return {static_cast<uint8_t>(0x84 | trigger), 0};
    case 9:
    case 11:
      return {static_cast<uint8_t>(0x8C | trigger), 0};
    default:
      return {static_cast<uint8_t>(0x80 | trigger), 0};
  }
}

}  // namespace

HardwareGeneratorKXC::HardwareGeneratorKXC(std::shared_ptr<FX2> fx2,
                                           const std::shared_ptr<EepromIFF>& deviceData)
    : AbstractHardwareUSB(fx2->getUsbio()), AbstractHardwareGeneratorFX2(fx2) {
  info.fpgaWord1 = readFpgaRegister8(*controller);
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
  eventLoop.start();
}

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

void HardwareGeneratorKXC::setOutputSwitch(uint8_t value) {
  controller->i2cWriteRegisterU8(kGeneratorOutputStageKXC, kGeneratorOutputSwitchRegisterKXC,
                                 value);
}

void HardwareGeneratorKXC::writeOffsetCodes(double volts) {
  const KxcDacCodes codes = offsetCodesKXC(calibration, volts);
  writeDac(GeneratorDacKXC::offsetCoarse, codes.coarse, offsetCoarse);
  if (!calibration.newForm)
    writeDac(GeneratorDacKXC::offsetFine, codes.fine, offsetFine);
}

void HardwareGeneratorKXC::setAmplitudeLocked(const GeneratorSettings& s) {
  const double amplitude = s.signalType == SignalType::DC ? 0.0 : s.amplitude;
  requestedOffset = s.offset;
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
      offsetCorrection = -correction;
    }
    const auto attenuatorCode = static_cast<uint8_t>(6 - range);
    // Falling amplitudes drop the DACs before the attenuator opens, rising
    // ones switch the attenuator first, so the output never overshoots.
    if (setting.codes.coarse < amplitudeCoarse) {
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
    setAmplitudeLocked(s);
    setOffsetLocked(s);
    setSignalTypeLocked(s);
    setFrequencyLocked(s);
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
    outputEnabled = false;
    throw;
  }
}

void HardwareGeneratorKXC::setOutputInvert(const GeneratorSettings& s) {
  std::lock_guard lock(driverMutex);
  controller->writeRegisterU8(Reg::outputInvert, s.outputInvert ? 1 : 0);
}

// Run control.

void HardwareGeneratorKXC::start(const GeneratorSettings& s) {
  std::lock_guard lock(driverMutex);
  startLocked(s);
}

void HardwareGeneratorKXC::startLocked(const GeneratorSettings& s) {
  uint8_t enableMask = 0;
  uint8_t edgeMask = 0;
  for (size_t i = 0; i < std::min<size_t>(3, s.triggerInputs.size()); ++i) {
    if (!s.triggerInputs[i].enabled)
      continue;
    enableMask |= static_cast<uint8_t>(1u << i);
    if (s.triggerInputs[i].kind == 0)
      edgeMask |= static_cast<uint8_t>(1u << i);
  }
  const bool triggered = enableMask != 0;
  const RunControlKXC run = runControlKXC(s.mode, s.burstCount, triggered);
  controller->writeRegisterU8(Reg::triggerInputEnable, enableMask);
  controller->writeRegisterU8(Reg::triggerInputEdge, edgeMask);
  if (s.mode == GeneratorMode::BurstCount && s.burstCount != 0) {
    // Without a trigger input the burst's end is the controller's event.
    if (!triggered && controller->enableEvent(1))
      burstEventEnabled = true;
    controller->writeRegisterU16(Reg::burstCountLow, static_cast<uint16_t>(s.burstCount));
    controller->writeRegisterU16(Reg::burstCountHigh, static_cast<uint16_t>(s.burstCount >> 16));
  }
  if (s.mode >= 8 && s.mode <= 11) {
    // Counted in the register less two; never below the fewest it counts.
    const double samples =
      s.mode <= 9 ? double(s.burstSampleCount)
                  : std::floor(double(waveformLength) / double(std::max<uint64_t>(s.burstSegmentCount, 1)));
    controller->writeRegisterU32(Reg::burstSamples,
                                 checkedInteger<uint32_t>(samples - 2, 0, UINT32_MAX, 0));
  }
  controller->writeRegisterU8(Reg::hardwareMode, run.hardwareMode);
  controller->writeRegisterU8(Reg::control, run.control);
  running = true;
  control = run.control;
  mode = s.mode;
}

void HardwareGeneratorKXC::waitUntilIdle() {
  uint8_t status = controller->readRegisterU8(Reg::status);
  for (int i = 0; i < kIdleReadsKXC && (status & kIdleBitKXC) == 0; ++i) {
    usbWait(10ms);
    status = controller->readRegisterU8(Reg::status);
  }
}

void HardwareGeneratorKXC::stop(const GeneratorSettings& /*settings*/) {
  std::lock_guard lock(driverMutex);
  stopLocked();
}

void HardwareGeneratorKXC::stopLocked() {
  controller->writeRegisterU8(Reg::control, GeneratorControlKXC::stopped);
  waitUntilIdle();
  controller->writeRegisterU8(Reg::control, GeneratorControlKXC::idle);
  if (burstEventEnabled && controller->enableEvent(0))
    burstEventEnabled = false;
  running = false;
}

void HardwareGeneratorKXC::eventBurstCompleted() {
  bool completed = false;
  {
    std::lock_guard lock(driverMutex);
    if (burstEventEnabled) {
      running = false;
      burstEventEnabled = false;
      completed = true;
    }
  }
  // Emitted without the lock: a handler may call back into the driver.
  if (completed)
    AbstractHardwareGeneratorFX2::eventBurstCompleted();
}

// Trigger outputs.

void HardwareGeneratorKXC::setTriggerOutput(uint32_t id, TriggerOutputState& state) {
  std::lock_guard lock(driverMutex);
  const size_t outputs = std::min<size_t>(3, capabilities.triggerOutputs.size());
  for (size_t i = 0; i < outputs; ++i) {
    if (capabilities.triggerOutputs[i].id != id)
      continue;
    uint8_t value = register89 & static_cast<uint8_t>(~kTriggerOutputFieldKXC[i]);
    if (state.enabled && state.event <= 5)
      value |= kTriggerOutputRoutingKXC[i][state.event];
    if (value != register89) {
      controller->writeRegisterU8(Reg::triggerOutputRouting, value);
      register89 = value;
    }
    return;
  }
}

bool HardwareGeneratorKXC::triggerOutput(uint32_t id) {
  if (id != kManualTriggerOutputKXC)
    return false;
  try {
    std::lock_guard lock(driverMutex);
    controller->writeRegisterU8(Reg::manualTrigger, 1);
    controller->writeRegisterU8(Reg::manualTrigger, 0);
    return true;
  } catch (const std::exception&) {
    return false;
  }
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
        if (!Io::outputOfAtLeast(out, outLength, sizeof(double)))
          return IoResult::WrongOutput;
        std::lock_guard lock(driverMutex);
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
