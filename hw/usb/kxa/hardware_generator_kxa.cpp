/*
 * Drives the generator by comparing each request with the values last sent and writing what has to
 * change. The setters, start and stop take the driver mutex and end in applyLocked, which idles
 * the generator, programs levels, waveform, burst count and frequency, and writes the run word
 * last. Levels rest on step tables read from the device data at construction:
 * setAmplitudeAndOffset turns volts into step counts and fine values, which selectOutputPath and
 * writeOffsetRegisters send. The methods share the record of sent values, and clearing it makes
 * the next apply start afresh. Burst ends come back through eventBurstCompleted, with
 * hasBurstEnded ruling out those that arrive too early.
 */
#include "usb/kxa/hardware_generator_kxa.h"

#include "core/data_raw_type.h"
#include "core/sample_helpers.h"
#include "devices/set_value_status.h"
#include "models/kxa/capabilities_kxa.h"
#include "models/kxa/clock_rules_kxa.h"
#include "models/kxa/verify_kxa.h"
#include "usb/checked_integer.h"
#include "usb/fill_sine_wave_u16.h"

#include <zorvan/m.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace Zorvan {

namespace {

namespace GeneratorRegisterKXA {
constexpr uint16_t clockCode = 41;
constexpr uint16_t phaseIncrement = 44;
constexpr uint16_t control = 48;
constexpr uint16_t burstCount = 49;
constexpr uint16_t clockCounter = 52;
}  // namespace GeneratorRegisterKXA

namespace SignalTypeKXA {
constexpr uint32_t sine = 0;
constexpr uint32_t triangle = 1;
constexpr uint32_t square = 2;
constexpr uint32_t dc = 3;
constexpr uint32_t noise = 4;
constexpr uint32_t arbitrary = 5;
}  // namespace SignalTypeKXA

constexpr uint8_t kControlIdleKXA = 0x15;
// Seconds: a bound far beyond any test or caller, kept finite for the clock.
constexpr double kLongestBurstBoundKXA = 1e6;
// Contains neither of the two option bits below, so OR-ing them in changes the word: 0xD7 becomes
// 0xF7 for a burst, 0xDF with the trigger input and 0xFF with both.
constexpr uint8_t kControlRunKXA = 0xD7;
constexpr uint8_t kControlBurstKXA = 0x20;
constexpr uint8_t kControlTriggerInputKXA = 0x08;
constexpr uint32_t kModeBurstCountKXA = 1;

constexpr uint8_t kPathLowKXA = 0;   // 0.12 V range
constexpr uint8_t kPathMidKXA = 6;   // 1.2 V range
constexpr uint8_t kPathHighKXA = 5;  // 12 V range

// Which path the instrument passes through while it switches from one to
// another, by the index of the new and the old path.
constexpr uint8_t kTransitionPathKXA[3][3] = {{0, 2, 1}, {2, 6, 7}, {1, 7, 5}};

// Everything but the low and mid path gives index 2, also the reset value 8 of the sent path, so
// the first switch after a reset is treated as coming from the high path.
size_t pathIndexKXA(uint8_t path) {
  return path == kPathLowKXA ? 0 : path == kPathMidKXA ? 1 : 2;
}

bool triggerInputEnabledKXA(const GeneratorSettings& s) {
  return !s.triggerInputs.empty() && s.triggerInputs.front().enabled;
}

}  // namespace

HardwareGeneratorKXA::HardwareGeneratorKXA(std::shared_ptr<FX2> fx2, const EepromImageKXA& image)
    : AbstractHardwareUSB(fx2->getUsbio()), AbstractHardwareGeneratorFX2(fx2) {
  // Has to come first: it fills the info that the capabilities are built from and the frequency
  // limit used in the loop below.
  loadCalibration(image);
  buildGeneratorCapabilitiesKXA(capabilities, info);
  verify = makeGeneratorVerifyKXA(capabilities);
  // Bit 0 marks signal types that can be set by signal frequency; only their maximum is replaced
  // by this unit's limit.
  for (size_t type = 0; type < capabilities.frequencyModes.size(); ++type)
    if (capabilities.frequencyModes[type] & 1)
      capabilities.frequencyMax[0][type] = maxSignalFrequency;
  // Started last, so that no event meets a half-built object.
  eventLoop.start();
}

// Called here because virtual calls no longer reach this class's overrides once a base destructor
// runs.
HardwareGeneratorKXA::~HardwareGeneratorKXA() { tearDown(); }

void HardwareGeneratorKXA::loadCalibration(const EepromImageKXA& image) {
  try {
    fillHardwareInfoKXA(image.data(), info);
  } catch (const std::exception&) {
    throw ENoCalibration();
  }
  const uint32_t frequency = image.u32(EepromImageKXA::maxSignalFrequencyOffset);
  // Accepts 2 MHz to 10 MHz. An erased field, 0xFFFFFFFF, is far above that and gives 2 MHz.
  maxSignalFrequency = frequency >= 2000000 && frequency <= 10000000 ? frequency : 2e6;
  for (size_t row = 0; row < 7; ++row) {
    // A row is 15 words of 2 bytes, hence the stride of 30: row 6 starts 180 bytes after row 0.
    offsetSteps[row] = image.u16Row<15>(EepromImageKXA::offsetStepsOffset + 30 * row);
    gainSteps[row] = image.u16Row<15>(EepromImageKXA::gainStepsOffset + 30 * row);
  }
  const auto constants = image.u16Row<9>(EepromImageKXA::generatorConstantsOffset);
  // The first six constants are signed, so a stored 0xFFFF means -1; the last three are used as
  // unsigned words.
  k12 = static_cast<int16_t>(constants[0]);
  k1p2 = static_cast<int16_t>(constants[1]);
  k0p12 = static_cast<int16_t>(constants[2]);
  e12 = static_cast<int16_t>(constants[3]);
  e1p2 = static_cast<int16_t>(constants[4]);
  e0p12 = static_cast<int16_t>(constants[5]);
  s0 = constants[6];
  s1 = constants[7];
  f1 = constants[8];
}

void HardwareGeneratorKXA::eventBurstCompleted() {
  bool completed = false;
  {
    std::lock_guard lock(driverMutex);
    // The flag lets one enabled event report one burst end. A second event, or one without a burst
    // waiting, changes nothing and is not passed on.
    if (eventEnabled) {
      sent.running = false;
      eventEnabled = false;
      completed = true;
    }
  }
  // Emitted without the lock: a handler may call back into the driver.
  if (completed)
    AbstractHardwareGeneratorFX2::eventBurstCompleted();
}

uint64_t HardwareGeneratorKXA::getAmplitudeRangeIndex() {
  std::lock_guard lock(driverMutex);
  return sent.amplitudeRange;
}

void HardwareGeneratorKXA::start(const GeneratorSettings& settings) {
  std::lock_guard lock(driverMutex);
  beginNextBurst();
  // Set before the apply, whose last step reads it to decide whether the run word is written.
  sent.running = true;
  applyLocked(settings);
}

void HardwareGeneratorKXA::stop(const GeneratorSettings& settings) {
  std::lock_guard lock(driverMutex);
  beginNextBurst();
  // With this false the apply leaves the idle word in place, except for DC, which keeps running.
  sent.running = false;
  applyLocked(settings);
}

void HardwareGeneratorKXA::setData(const GeneratorSettings& settings) {
  std::lock_guard lock(driverMutex);
  // New samples can't be told from the old ones by comparing type, phase or symmetry, so this flag
  // is what makes an unchanged arbitrary signal get rebuilt.
  sent.dataChanged = true;
  applyLocked(settings);
}

// These setters differ in name only: the apply finds out by itself which value changed, so each
// may be called with several changes at once.
#define ZORVAN_KXA_APPLYING_SETTER(name)                                \
  void HardwareGeneratorKXA::name(const GeneratorSettings& settings) { \
    std::lock_guard lock(driverMutex);                                  \
    applyLocked(settings);                                              \
  }
ZORVAN_KXA_APPLYING_SETTER(setOutputEnable)
ZORVAN_KXA_APPLYING_SETTER(setSignalType)
ZORVAN_KXA_APPLYING_SETTER(setAmplitude)
ZORVAN_KXA_APPLYING_SETTER(setFrequency)
ZORVAN_KXA_APPLYING_SETTER(setOffset)
ZORVAN_KXA_APPLYING_SETTER(setPhase)
ZORVAN_KXA_APPLYING_SETTER(setSymmetry)
#undef ZORVAN_KXA_APPLYING_SETTER

void HardwareGeneratorKXA::reinitialise() {
  std::lock_guard lock(driverMutex);
  if (!outputEnabled)
    return;
  // Clears the record but not outputEnabled, so the apply skips the output switching and goes on
  // to write levels, waveform and frequency. The running flag is cleared as well.
  sent = Sent{};
  // A copy, because the apply assigns its argument to lastSettings and would otherwise read from
  // the object it is writing.
  const GeneratorSettings settings = lastSettings;
  applyLocked(settings);
}

void HardwareGeneratorKXA::sendOutputEnable(bool on) {
  const uint8_t block[2] = {0xF5, static_cast<uint8_t>(on ? 1 : 0)};
  // Preset to a failure value, so that a reply the instrument didn't fill in can't pass for the 0
  // that means success.
  uint8_t reply[2] = {0xFF, 0xFF};
  if (!controller->command(block, sizeof block, reply, sizeof reply) || reply[1] != 0)
    throw std::runtime_error("cmd failed");
}

void HardwareGeneratorKXA::sendPotentiometer(uint8_t reg, uint8_t value, uint8_t path) {
  const uint8_t block[4] = {0xF4, reg, value, path};
  uint8_t reply[2];
  // Not acknowledged by the instrument in any useful way: the reply is
  // read to keep the exchange in step and not checked.
  controller->command(block, sizeof block, reply, sizeof reply);
}

// The caller holds driverMutex. A step that throws leaves the run word unwritten, so the generator
// stays idle, and the values not yet recorded as sent count as changed in the next apply.
void HardwareGeneratorKXA::applyLocked(const GeneratorSettings& s) {
  lastSettings = s;
  if (s.outputEnable != outputEnabled) {
    // The output is switched in either direction with amplitude and offset at zero. Before
    // switching on, the sent type is still the reset value 7, which isn't DC, so the range and the
    // zeros apply as given.
    sent.amplitude = 0;
    sent.offset = 0;
    setAmplitudeAndOffset(sent.signalType, sent.amplitudeRange, 0, 0);
    sendOutputEnable(s.outputEnable);
    // Recorded only after the command was accepted; after a failure the next apply tries the
    // switch again.
    outputEnabled = s.outputEnable;
    if (!outputEnabled) {
      // Forgetting everything here makes the next switch-on program levels, waveform and frequency
      // from the start.
      sent = Sent{};
      controller->writeRegisterU8(GeneratorRegisterKXA::control, kControlIdleKXA);
      return;
    }
  } else if (!outputEnabled) {
    controller->writeRegisterU8(GeneratorRegisterKXA::control, kControlIdleKXA);
    return;
  }
  // Idle while levels, memory and clock change, so that no mixture of old and new settings is
  // played.
  controller->writeRegisterU8(GeneratorRegisterKXA::control, kControlIdleKXA);

  // Amplitude and offset.
  bool positive = true;
  bool polarityChanged = false;
  const bool levelsUnchanged = is_equal_approx(s.amplitude, sent.amplitude) &&
                               is_equal_approx(s.offset, sent.offset) &&
                               s.signalType == sent.signalType;
  if (!levelsUnchanged) {
    setAmplitudeAndOffset(s.signalType, s.amplitudeRangeIndex, s.amplitude, s.offset);
    if (s.signalType == SignalTypeKXA::dc) {
      positive = s.offset > 0;
      // For DC the sign sits in the waveform and the size in the gain. Going from 1 V to -1 V
      // keeps the gain but flips this flag, which sends the code below into a rebuild with the low
      // sample value.
      polarityChanged = positive != sent.dcPositiveLast;
      sent.offset = s.offset;
      sent.dcPositive = sent.dcPositiveLast = positive;
    } else {
      // The range is recorded here but not for DC, which picks its path from the offset alone.
      sent.amplitudeRange = s.amplitudeRangeIndex;
      sent.amplitude = s.amplitude;
      sent.offset = s.offset;
    }
  }

  // Waveform.
  bool rebuilt = false;
  if (s.signalType == sent.signalType && !polarityChanged) {
    if (s.signalType == SignalTypeKXA::arbitrary && sent.dataChanged) {
      buildWaveform(s, true);
      // Cleared only after the upload returned; a failed one throws and leaves the flag for the
      // next apply.
      sent.dataChanged = false;
      rebuilt = true;
    } else if (!is_equal_approx(s.phase, sent.phase) ||
               !is_equal_approx(s.symmetry, sent.symmetry)) {
      buildWaveform(s, true);
      rebuilt = true;
    }
  } else {
    const bool toDc = s.signalType == SignalTypeKXA::dc;
    const bool fromDc = sent.signalType == SignalTypeKXA::dc;
    if ((toDc && !fromDc) || (toDc && fromDc && polarityChanged)) {
      positive = s.offset >= 0;
      sent.dcPositive = sent.dcPositiveLast = positive;
      setAmplitudeAndOffset(s.signalType, sent.amplitudeRange, sent.amplitude, s.offset);
    } else if (fromDc) {
      setAmplitudeAndOffset(s.signalType, s.amplitudeRangeIndex, s.amplitude, s.offset);
      sent.amplitudeRange = s.amplitudeRangeIndex;
      sent.amplitude = s.amplitude;
      sent.offset = s.offset;
    }
    // The type is recorded after the upload, so a failure here leads to another rebuild.
    buildWaveform(s, positive);
    sent.signalType = s.signalType;
    rebuilt = true;
  }
  if (rebuilt) {
    sent.phase = s.phase;
    sent.symmetry = s.symmetry;
  }

  // Burst count.
  if (s.burstCount != sent.burstCount) {
    // The register has 16 bits, so counts up to 65535 arrive unchanged.
    sent.burstCount = static_cast<uint16_t>(s.burstCount);
    controller->writeRegisterU16(GeneratorRegisterKXA::burstCount, sent.burstCount);
  }

  // Frequency.
  const size_t frequencyIndex = s.frequencyMode == 1 ? 1 : 0;
  // A rebuild counts as a frequency change, because the code for a sample frequency also depends
  // on the data length: new data of another length needs another code at the same rate.
  const bool frequencyUnchanged =
    s.frequencyMode == sent.frequencyMode &&
    is_equal_approx(s.frequency[frequencyIndex], sent.frequency[frequencyIndex]) && !rebuilt;
  if (!frequencyUnchanged) {
    if (rebuilt && s.signalType == SignalTypeKXA::noise) {
      // Lowest byte first, as in writeFrequency, so this is an increment of 32. Noise gets fixed
      // clock words here in place of a code computed from the settings.
      const uint8_t increment[3] = {0x20, 0x00, 0x00};
      controller->writeRegister(GeneratorRegisterKXA::phaseIncrement, increment, 3);
      controller->writeRegisterU16(GeneratorRegisterKXA::clockCounter, 0);
      controller->writeRegisterU8(GeneratorRegisterKXA::clockCode, 0x11);
      sent.frequencyMode = 1;
    } else {
      writeFrequency(s);
      sent.frequencyMode = s.frequencyMode;
      sent.frequency[frequencyIndex] = s.frequency[frequencyIndex];
    }
  }

  // Control.
  lastMode = s.mode;
  const bool triggerInput = triggerInputEnabledKXA(s);
  uint8_t control = kControlRunKXA;
  if (s.mode == kModeBurstCountKXA)
    control |= kControlBurstKXA;
  if (triggerInput)
    control |= kControlTriggerInputKXA;
  // DC runs even when stopped, as its flat waveform is the output level itself.
  if (sent.running || s.signalType == SignalTypeKXA::dc) {
    // Taken before the write, so that the computed burst end can't lie later than the true one.
    const auto playing = std::chrono::steady_clock::now();
    controller->writeRegisterU8(GeneratorRegisterKXA::control, control);
    // With the trigger input enabled the burst waits for an outside signal, so no end is expected
    // from this moment on.
    if (s.mode == kModeBurstCountKXA && !triggerInput) {
      if (!controller->enableEvent(1))
        throw std::runtime_error("Failed to enable event");
      eventEnabled = true;
      earliestBurstEnd = playing + shortestBurstKXA(s);
    }
  }
}

// Example: 100 periods at 1 kHz take 0.1 s, so the bound is 0.05 s. The zero returned for other
// signals puts the earliest end at the moment of starting.
std::chrono::steady_clock::duration HardwareGeneratorKXA::shortestBurstKXA(
  const GeneratorSettings& s) {
  // Only a periodic signal at a signal frequency has a period to count;
  // other bursts get no bound.
  const bool periodic = s.signalType != SignalTypeKXA::dc && s.signalType != SignalTypeKXA::noise;
  const double frequency = s.frequency[0];
  if (s.frequencyMode != 0 || !periodic || !std::isfinite(frequency) || frequency <= 0)
    return {};
  // Half the periods the unit plays: no unit clock runs twice as fast as
  // it was set to.
  const double seconds = 0.5 * static_cast<uint16_t>(s.burstCount) / frequency;
  // The limit keeps the cast in range: 1e6 s are 1e15 ns, which fits 64 bits, while a tiny
  // frequency could give a value that doesn't.
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
    std::chrono::duration<double>(std::min(seconds, kLongestBurstBoundKXA)));
}

bool HardwareGeneratorKXA::hasBurstEnded(std::chrono::steady_clock::time_point handedOver) {
  // The unit cannot be asked whether it still plays; it cannot have played
  // its periods before they take.
  return handedOver >= earliestBurstEnd;
}

void HardwareGeneratorKXA::writeFrequency(const GeneratorSettings& s) {
  double frequency = s.frequency[s.frequencyMode == 1 ? 1 : 0];
  const uint64_t code =
    s.frequencyMode == 1
      ? sampleFrequencyCodeKXA(frequency, static_cast<uint32_t>(s.dataLength), capabilities)
      : signalFrequencyCodeKXA(frequency, capabilities);
  // The code packs three registers: bits 0 to 23 are the increment, 24 to 31 the clock code and 32
  // to 47 the counter. 0x000211000020 gives the bytes 20 00 00, clock code 0x11 and counter 2.
  const uint8_t increment[3] = {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8),
                                static_cast<uint8_t>(code >> 16)};
  controller->writeRegister(GeneratorRegisterKXA::phaseIncrement, increment, 3);
  controller->writeRegisterU16(GeneratorRegisterKXA::clockCounter,
                               static_cast<uint16_t>(code >> 32));
  controller->writeRegisterU8(GeneratorRegisterKXA::clockCode, static_cast<uint8_t>(code >> 24));
}

// Picks the amplifier path, then approaches gain and offset in the same way: add calibrated steps
// until the target is passed, take the last one back and cover the rest with a fine value. For DC
// the absolute offset serves as amplitude and the offset stage stays at 0 V.
void HardwareGeneratorKXA::setAmplitudeAndOffset(uint32_t type, uint64_t range, double amplitude,
                                                 double offset) {
  const bool dc = type == SignalTypeKXA::dc;
  double a = dc ? std::fabs(offset) : amplitude;
  const double o = dc ? 0.0 : offset;

  uint8_t path;
  double scale;
  double correction;
  if (dc ? std::fabs(offset) < 0.12 : range == 0) {
    path = kPathLowKXA;
    a = std::clamp(a, 0.0, 0.12);
    // The factors 100, 10 and 1 bring the three paths to a common scale: with a constant of 30000,
    // full amplitude gives a target of 12 on each.
    scale = k0p12 / 30000.0 * 100.0;
    correction = e0p12;
  } else if (dc ? std::fabs(offset) < 1.2 : range == 1) {
    path = kPathMidKXA;
    a = std::clamp(a, 0.0, 1.2);
    scale = k1p2 / 30000.0 * 10.0;
    correction = e1p2;
  } else {
    path = kPathHighKXA;
    a = std::clamp(a, 0.0, 12.0);
    scale = k12 / 30000.0;
    correction = e12;
  }
  const double target = a * scale;

  // Coarse gain: whole steps while they stay below the target.
  double sum = 0;
  double lastStep = 0;
  uint32_t n = 0;
  for (uint32_t i = 0;; ++i) {
    double step;
    if (i == 0) {
      step = s0 / 400000.0;
    } else {
      // Steps near a multiple of 16 have rows of their own: i = 13 uses row 1, 15 row 2, 16 row 3.
      // Columns cover 16 steps each, so 17 moves to column 1; from 241 on the last column is
      // reused.
      const size_t row = i % 16 == 0 ? 3 : (i + 1) % 16 == 0 ? 2 : (i + 3) % 16 == 0 ? 1 : 0;
      const size_t column = std::min<size_t>((i - 1) / 16, 14);
      step = gainSteps[row][column] / 400000.0;
    }
    sum += step;
    lastStep = step;
    n = i + 1;
    // The limit ends the loop when steps of zero never reach the target, and keeps n + 1 within a
    // byte.
    if (target < sum || n >= 254)
      break;
  }
  // With steps of 0.05 and a target of 0.12 the loop stops at n = 3 with 0.15; taking the last
  // step back leaves 0.10 and a rest of 0.02 for the fine gain.
  sum -= lastStep;

  // Fine gain over the step that was not taken.
  double base;
  double span;
  double divisor;
  if (n == 1) {
    base = f1;
    // The first step starts at f1 and has only the remainder up to 256: f1 = 56 leaves 200.
    span = f1 > 256 ? 0.0 : 256.0 - f1;
    // The lower bound keeps a blank s1 from causing a division by zero.
    divisor = std::max(s1 / 400000.0, 1e-5);
  } else {
    base = 0;
    span = 256;
    // n = 2 is handled apart, since n - 3 would wrap around in unsigned arithmetic and pick the
    // last column.
    const size_t column = n == 2 ? 0 : std::min<size_t>((n - 3) / 16, 14);
    const size_t row = n % 16 == 0 ? 6 : (n + 1) % 16 == 0 ? 5 : 4;
    divisor = gainSteps[row][column] / 400000.0;
  }
  // Computed and limited in double: a zero step (blank device data) or a
  // negative scale must not wrap into an arbitrary register value.
  const auto level = checkedInteger<uint8_t>(base + (target - sum) * span / divisor, 0, 255, 0);

  // Coarse offset.
  const double offsetTarget = correction / 10000.0 - std::clamp(o, -12.0, 12.0) + 12.0;
  // The offset target runs backwards: +12 V needs 0, 0 V needs 12 and -12 V needs 24, each plus
  // the correction. A higher offset therefore takes fewer steps.
  double offsetSum = 0;
  double lastOffsetStep = 0;
  uint32_t m2 = 0;
  for (uint32_t j = 0;; ++j) {
    // The special rows lie elsewhere than for the gain: j = 14 uses row 1, 16 row 2, 17 row 3, and
    // column 1 begins at j = 18.
    const size_t row = (j + 2) % 16 == 0 ? 1 : j % 16 == 0 ? 2 : (j - 1) % 16 == 0 ? 3 : 0;
    const size_t column = j < 2 ? 0 : std::min<size_t>((j - 2) / 16, 14);
    const double step = offsetSteps[row][column] / 100000.0;
    offsetSum += step;
    lastOffsetStep = step;
    m2 = j + 1;
    if (offsetTarget < offsetSum || m2 >= 254)
      break;
  }
  // With steps of 0.5 and a target of 12 the sum must exceed 12, so m2 is 25; taking one step back
  // leaves exactly 12 and no rest, which gives the fine value 255.
  offsetSum -= lastOffsetStep;

  // Fine offset.
  const size_t offsetColumn = m2 < 3 ? 0 : std::min<size_t>((m2 - 3) / 16, 14);
  const size_t offsetRow = (m2 + 1) % 16 == 0 ? 4 : m2 % 16 == 0 ? 5 : 6;
  const double offsetDivisor = offsetSteps[offsetRow][offsetColumn] / 100000.0;
  const double fineOffset = (offsetTarget - offsetSum) * 255.0 / offsetDivisor;
  const auto value = checkedInteger<uint8_t>(255.0 - fineOffset, 0, 255, 0);

  // Gain and path go first, since the offset registers are then written with the new path.
  selectOutputPath(level, n, path);
  writeOffsetRegisters(m2, value, path);
}

// Sets the gain registers to zero on the old path, passes through the transition path and then
// loads the new values. From mid to high that path is 7. A step count of 3 is sent as the pair 4
// and 2; the clamp to 1..254 keeps both in a byte.
void HardwareGeneratorKXA::selectOutputPath(uint8_t level, uint32_t gainStepCount, uint8_t path) {
  const auto g = static_cast<uint8_t>(std::clamp<uint32_t>(gainStepCount, 1, 254));
  const uint8_t old = sent.outputPath;
  sendPotentiometer(0x00, 0, old);
  sendPotentiometer(0x04, 0, old);
  sendPotentiometer(0x02, 0, kTransitionPathKXA[pathIndexKXA(path)][pathIndexKXA(old)]);
  sendPotentiometer(0x00, static_cast<uint8_t>(g + 1), path);
  sendPotentiometer(0x04, static_cast<uint8_t>(g - 1), path);
  sendPotentiometer(0x02, level, path);
  sent.outputPath = path;
}

// Sends the count as the same kind of pair, 25 as 26 and 24, but without going through zero first.
void HardwareGeneratorKXA::writeOffsetRegisters(uint32_t offsetStepCount, uint8_t value,
                                                uint8_t path) {
  const auto g = static_cast<uint8_t>(std::clamp<uint32_t>(offsetStepCount, 1, 254));
  sendPotentiometer(0x03, static_cast<uint8_t>(g + 1), path);
  sendPotentiometer(0x01, static_cast<uint8_t>(g - 1), path);
  sendPotentiometer(0x05, value, path);
}

void HardwareGeneratorKXA::buildWaveform(const GeneratorSettings& s, bool positive) {
  const double symmetry = s.symmetry;
  // The length is limited before it is narrowed; otherwise 2^32 + 10 samples would turn into 10.
  const uint32_t n = generatorSampleCountKXA(
    s.signalType, static_cast<uint32_t>(std::min<uint64_t>(s.dataLength, UINT32_MAX)), symmetry);
  std::vector<uint16_t> samples(n, 0);
  // As a double, so that i / count below isn't an integer division.
  const double count = n;
  switch (s.signalType) {
    case SignalTypeKXA::sine:
      if (is_equal_approx(symmetry, 0.5)) {
        for (uint32_t i = 0; i < n; ++i)
          samples[i] = offsetBinarySampleU16(std::sin(2.0 * std::numbers::pi * i / count));
      } else {
        fillSineWaveU16(samples.data(), n, symmetry, 1.0 - 0.5 * symmetry);
      }
      break;
    case SignalTypeKXA::triangle: {
      // The ramps span 1 to 65535, hence 65534. A symmetry of 0 or 1 leaves one ramp only, and the
      // conditions avoid dividing by zero for the other.
      const double up = symmetry > 0 ? 65534.0 / symmetry : 0.0;
      const double down = symmetry < 1 ? 65534.0 / (1.0 - symmetry) : 0.0;
      for (uint32_t i = 0; i < n; ++i) {
        // Shifted by half the rising part, so that the signal starts at its midpoint: with
        // symmetry 0.5, x is 0.25 and the value 1 + 0.25 * 131068 = 32768.
        const double position = i / count + 0.5 * symmetry;
        const double x = position - std::floor(position);
        const double value = x < symmetry ? 1.0 + x * up : 65535.0 + symmetry * down - x * down;
        samples[i] = checkedInteger<uint16_t>(value);
      }
      break;
    }
    case SignalTypeKXA::square: {
      // Limited to n, so that the iterators below stay inside the vector. 1024 samples at symmetry
      // 0.25 give 256 high ones.
      const auto high = checkedInteger<uint32_t>(count * symmetry, 0, n, 0);
      std::fill(samples.begin(), samples.begin() + high, 0xFFFF);
      // 1 and not 0, so that both levels lie 0x7FFF away from the midpoint 0x8000.
      std::fill(samples.begin() + high, samples.end(), 0x0001);
      break;
    }
    case SignalTypeKXA::dc:
      std::fill(samples.begin(), samples.end(), positive ? 0xFFFF : 0x0001);
      break;
    case SignalTypeKXA::noise:
      zorvan_m_waveform_noise_u16(samples.data(), n, 0, 65535, nullptr);
      break;
    case SignalTypeKXA::arbitrary: {
      // The raw samples are little-endian 16-bit words; never more than the
      // data hold, whatever the length says.
      const uint64_t available = std::min<uint64_t>(s.dataLength, s.data.size() / 2);
      std::vector<uint16_t> source(available);
      for (uint64_t i = 0; i < available; ++i)
        source[i] = static_cast<uint16_t>(s.data[2 * i] | s.data[2 * i + 1] << 8);
      // Without any data the samples keep the zeros they were created with.
      if (available > 0)
        resampleLinear(DataRawType::UInt16, source.data(), available, samples.data(), n);
      break;
    }
    default:
      throw std::runtime_error("Signal type not supported!");
  }
  // Low byte first whatever the host's byte order; size_t keeps the doubling from overflowing 32
  // bits.
  std::vector<uint8_t> bytes(2 * size_t{n});
  for (uint32_t i = 0; i < n; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(samples[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(samples[i] >> 8);
  }
  // Expects n to be a power of two up to 2^23. For 8192 samples the shift is 10, the step 1024 and
  // the address 0xFFFC00, one step below 2^24; all steps together make 2^23.
  const auto shift = static_cast<uint32_t>(23 - std::lround(std::log2(count)));
  const uint32_t address = (0xFFFFFFu << shift) & 0xFFFFFFu;
  if (!controller->writeDataAt(address, 1u << shift, bytes.data(),
                               static_cast<uint32_t>(bytes.size())))
    throw std::runtime_error("Waveform upload failed");
}

}  // namespace Zorvan
