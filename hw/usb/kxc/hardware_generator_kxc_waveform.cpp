// The KXC generator's waveform, converter clock and data upload.

#include "usb/kxc/hardware_generator_kxc.h"

#include "core/data_raw_type.h"
#include "core/sample_helpers.h"
#include "devices/generator_numbering.h"
#include "devices/set_value_status.h"
#include "models/kxc/frequency_synthesis_kxc.h"
#include "usb/checked_integer.h"
#include "usb/kxc/clock_generator_kxc.h"
#include "usb/kxc/generator_registers_kxc.h"
#include "usb/kxc/generator_waveforms_kxc.h"

#include <zorvan/m.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace Zorvan {
namespace {

namespace RegW = GeneratorRegisterKXC;

constexpr uint64_t kNoiseSamplesKXC = 0x80000;
constexpr uint64_t kDcSamplesKXC = 1024;
constexpr double kDcSampleRateKXC = 2.4e8;
// Keeps the upper 14 of 16 bits: 0xFFFF becomes 0xFFFC.
constexpr uint16_t kConverterMaskKXC = 0xFFFC;
constexpr uint16_t kWaveformZeroKXC = 0x8000;
constexpr double kPulseEdgeKneeKXC = 4e-8;

// Two values that are both below 1e-12 in size count as equal whatever the approximate comparison
// says, so rounding residue around zero does not force a new upload.
bool equalOrNegligibleKXC(double a, double b) {
  return is_equal_approx(a, b) || (std::fabs(a) < 1e-12 && std::fabs(b) < 1e-12);
}

bool hasPhaseKXC(uint32_t type) { return ((SignalTypeMask::Phase >> type) & 1) != 0; }
// Rests on the numbering of SignalType: a type numbered at or below Square is taken to have a
// symmetry.
bool hasSymmetryKXC(uint32_t type) { return type <= SignalType::Square; }

// The arbitrary samples of the settings: little-endian words, never more
// than the data hold, whatever the length says.
std::vector<uint16_t> arbitrarySamplesKXC(const GeneratorSettings& s) {
  // The data may be shorter than the stated length: 5 bytes with a length of 10 give 2 samples,
  // and the odd byte is dropped.
  const uint64_t count = std::min<uint64_t>(s.dataLength, s.data.size() / 2);
  std::vector<uint16_t> samples(count);
  for (uint64_t i = 0; i < count; ++i)
    samples[i] = static_cast<uint16_t>(s.data[2 * i] | s.data[2 * i + 1] << 8);
  return samples;
}

// A phase of 0.25 on 1000 samples gives 250. A phase of 1 gives the full length, which
// rotateLeftKXC reduces to no shift.
uint64_t rotationKXC(uint64_t length, double phase) {
  return checkedInteger<uint64_t>(double(length) * phase, 0, UINT64_MAX, 0);
}

// The edge in samples of a pulse: edges shorter than the knee are
// shortened towards the shortest edge the output makes by itself.
double pulseEdgeSamplesKXC(double time, double edgeTimeMin, uint64_t length, double frequency) {
  // The deduction shrinks to nothing at the knee, so the result has no jump there. With a shortest
  // edge of 8 ns, an edge of 20 ns becomes 16 ns and one of 40 ns stays.
  const double t = time < kPulseEdgeKneeKXC
                     ? time - (1 - time / kPulseEdgeKneeKXC) * edgeTimeMin
                     : time;
  // Length times frequency is the sample rate. 100 ns with 1000 samples at 100 kHz are 10 samples,
  // stretched to 12.5 by the factor.
  return t * double(length) * frequency * 1.25;
}

}  // namespace

void HardwareGeneratorKXC::setSignalType(const GeneratorSettings& s) {
  std::lock_guard lock(driverMutex);
  setSignalTypeLocked(s);
}

void HardwareGeneratorKXC::setPhase(const GeneratorSettings& s) {
  std::lock_guard lock(driverMutex);
  if (hasPhaseKXC(s.signalType))
    setSignalTypeLocked(s);
}

void HardwareGeneratorKXC::setSymmetry(const GeneratorSettings& s) {
  std::lock_guard lock(driverMutex);
  if (hasSymmetryKXC(s.signalType))
    setSignalTypeLocked(s);
}

// Defines three setters that differ only in name. Each does nothing for other signal types; for a
// pulse, setSignalTypeLocked finds out whether the waveform has to change.
#define ZORVAN_KXC_PULSE_SETTER(name)                                  \
  void HardwareGeneratorKXC::name(const GeneratorSettings& s) {        \
    std::lock_guard lock(driverMutex);                                 \
    if (s.signalType == SignalType::Pulse)                             \
      setSignalTypeLocked(s);                                          \
  }
ZORVAN_KXC_PULSE_SETTER(setWidth)
ZORVAN_KXC_PULSE_SETTER(setLeadingEdgeTime)
ZORVAN_KXC_PULSE_SETTER(setTrailingEdgeTime)
#undef ZORVAN_KXC_PULSE_SETTER

void HardwareGeneratorKXC::setFrequency(const GeneratorSettings& s) {
  std::lock_guard lock(driverMutex);
  setFrequencyLocked(s);
}

void HardwareGeneratorKXC::setData(const GeneratorSettings& s) {
  std::lock_guard lock(driverMutex);
  setDataLocked(s);
}

// Compares the settings with what was last loaded. The previous type is passed in because the
// caller has already overwritten signalType. The arbitrary data are not compared, so setDataLocked
// sets waveformLength to 0 to force a reload.
bool HardwareGeneratorKXC::waveformUnchanged(const GeneratorSettings& s, uint32_t previousType,
                                             uint64_t length, double a, double b) const {
  const uint32_t type = s.signalType;
  if (length != waveformLength || type != previousType)
    return false;
  if (type == SignalType::Square && (a != squareRise || b != squareFall))
    return false;
  if (hasPhaseKXC(type) && !equalOrNegligibleKXC(s.phase, phase))
    return false;
  if (hasSymmetryKXC(type) && !equalOrNegligibleKXC(s.symmetry, symmetry))
    return false;
  if (type == SignalType::Pulse) {
    const double samples = s.frequency[FrequencyMode::Signal] * s.width * double(length);
    if (checkedInteger<uint64_t>(samples) != widthSamples ||
        !equalOrNegligibleKXC(s.leadingEdgeTime, leadingEdgeTime) ||
        !equalOrNegligibleKXC(s.trailingEdgeTime, trailingEdgeTime))
      return false;
  }
  return true;
}

void HardwareGeneratorKXC::setSignalTypeLocked(const GeneratorSettings& s) {
  const uint32_t previousType = signalType;
  signalType = s.signalType;
  const uint32_t type = s.signalType;
  const double signalFrequency = s.frequency[FrequencyMode::Signal];

  // With a sample rate given, arbitrary data are played sample for sample, so setDataLocked loads
  // them and no period is synthesized. Only a new type, length or phase is noticed here; changed
  // data arrive through setData.
  if (type == SignalType::Arbitrary && s.frequencyMode == FrequencyMode::Sample) {
    if (previousType != SignalType::Arbitrary) {
      setDataLocked(s);
      // DC ran with the amplitude forced to 0, so the real one has to be set again.
      if (previousType == SignalType::DC)
        setAmplitudeLocked(s);
    } else if (s.dataLength != waveformLength || !equalOrNegligibleKXC(s.phase, phase)) {
      setDataLocked(s);
    }
    return;
  }

  uint64_t length = s.dataLength;
  if (type == SignalType::Pulse) {
    length = pulseSampleCountKXC(signalFrequency, s.width);
  } else if (type == SignalType::Noise) {
    length = kNoiseSamplesKXC;
  } else if (type == SignalType::DC) {
    length = kDcSamplesKXC;
  } else {
    // Keeps the index into the frequency table in range; the synthesis gets the mode as it is.
    const uint32_t frequencyMode = std::min(s.frequencyMode, FrequencyMode::Sample);
    // Called for the length alone: the clock and divider outputs are null and the result is
    // dropped. setFrequencyLocked makes the same call again for the values it writes.
    synthesizeFrequencyKXC(*twin, s.frequencyMode, type, length, nullptr, nullptr,
                           s.frequency[frequencyMode]);
  }
  // One pair for every amplitude up to 10.8 V.
  const bool correctedSquare =
    type == SignalType::Square && signalFrequency > 1e4 && s.amplitude <= 10.8;
  const double a = correctedSquare ? 0.05 : 0.0;
  const double b = correctedSquare ? 0.045 : 0.0;
  if (waveformUnchanged(s, previousType, length, a, b))
    return;

  // Remembered because stopLocked clears running. With running false, the frequency setting below
  // does not restart the generator, so it starts once, at the end.
  const bool wasRunning = running;
  if (wasRunning)
    stopLocked();
  // Data that already have the right length and a phase of no or one whole turn need neither
  // resampling nor rotation and go out as they are.
  if (type == SignalType::Arbitrary && length == s.dataLength &&
      (equalOrNegligibleKXC(s.phase, 0) || equalOrNegligibleKXC(s.phase, 1))) {
    const std::vector<uint16_t> samples = arbitrarySamplesKXC(s);
    uploadWaveformKXC(samples);
  } else {
    std::vector<uint16_t> samples = buildWaveform(s, length, a, b);
    if (hasPhaseKXC(type)) {
      rotateLeftKXC(samples, rotationKXC(length, s.phase));
      phase = s.phase;
    }
    if (hasSymmetryKXC(type)) {
      symmetry = s.symmetry;
    } else if (type == SignalType::Pulse) {
      leadingEdgeTime = s.leadingEdgeTime;
      trailingEdgeTime = s.trailingEdgeTime;
    }
    // The converter takes 14 bits.
    zorvan_m_andc_u16(samples.data(), samples.data(), samples.size(), kConverterMaskKXC);
    uploadWaveformKXC(samples);
  }
  // Must be set before the next two calls. Both can call back into this method, and that inner
  // call ends at waveformUnchanged only if the new length is already recorded.
  waveformLength = length;
  setAmplitudeLocked(s);
  setFrequencyLocked(s);
  if (wasRunning)
    startLocked(s);
}

// Returns one unrotated period of the given length. For a square or a pulse it also records the
// edge corrections or the width in samples, which later calls compare to decide whether the
// waveform still fits.
std::vector<uint16_t> HardwareGeneratorKXC::buildWaveform(const GeneratorSettings& s,
                                                          uint64_t length, double a, double b) {
  const double signalFrequency = s.frequency[FrequencyMode::Signal];
  std::vector<uint16_t> samples;
  switch (s.signalType) {
    case SignalType::Sine:
      samples.resize(length);
      sineWaveKXC(samples, s.symmetry);
      break;
    case SignalType::Triangle:
      samples.resize(length);
      triangleWaveKXC(samples, s.symmetry);
      break;
    case SignalType::Square:
      samples.resize(length);
      // The 1 limits the overshoot to a single sample after each edge.
      squareWaveKXC(samples.data(), length, 1, s.symmetry, a, b);
      squareRise = a;
      squareFall = b;
      break;
    case SignalType::DC:
      // The samples stay at the zero level; the DC voltage comes from the offset DACs.
      samples.assign(length, kWaveformZeroKXC);
      break;
    case SignalType::Noise:
      samples.resize(length);
      zorvan_m_waveform_noise_u16(samples.data(), length, 0, 0xFFFF, nullptr);
      break;
    case SignalType::Arbitrary: {
      samples.resize(length);
      const std::vector<uint16_t> source = arbitrarySamplesKXC(s);
      // No data yet: the period rests at the zero level.
      if (!resampleLinear(DataRawType::UInt16, source.data(), source.size(), samples.data(),
                          length))
        std::fill(samples.begin(), samples.end(), kWaveformZeroKXC);
      break;
    }
    case SignalType::Pulse: {
      samples.resize(length);
      // 1 kHz with a width of 100 us and 10000 samples gives 1000.
      widthSamples = checkedInteger<uint64_t>(signalFrequency * s.width * double(length));
      const double lead =
        pulseEdgeSamplesKXC(s.leadingEdgeTime, capabilities.edgeTimeMin, length, signalFrequency);
      const double trail =
        pulseEdgeSamplesKXC(s.trailingEdgeTime, capabilities.edgeTimeMin, length, signalFrequency);
      // Adding half of both edges makes the width hold at half height. With a width of 100 and
      // edges of 10 and 20 samples the end is 115; the half levels lie at 5 and 105, which are 100
      // apart.
      const uint64_t end = checkedInteger<uint64_t>(
        double(widthSamples) + std::round(0.5 * (lead + trail)));
      pulseWaveKXC(samples.data(), length, end, lead, trail);
      break;
    }
    default:
      throw std::runtime_error("Signal type not supported!");
  }
  return samples;
}

void HardwareGeneratorKXC::uploadWaveformKXC(std::span<const uint16_t> samples) {
  const uint64_t n = samples.size();
  // An empty waveform would make n - 1 wrap around below.
  if (n == 0)
    return;
  controller->writeRegisterU8(RegW::control, GeneratorControlKXC::idle);
  controller->writeRegisterU8(RegW::control, GeneratorControlKXC::uploading);
  const uint64_t copies = uploadRepeatCountKXC(n);
  std::vector<uint8_t> bytes(2 * copies * n);
  for (uint64_t i = 0; i < n; ++i) {
    // Samples go out low byte first, independent of the host's byte order.
    bytes[2 * i] = static_cast<uint8_t>(samples[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(samples[i] >> 8);
  }
  for (uint64_t copy = 1; copy < copies; ++copy)
    std::copy_n(bytes.begin(), 2 * n, bytes.begin() + static_cast<ptrdiff_t>(2 * n * copy));
  if (!controller->writeData(bytes.data(), static_cast<uint32_t>(bytes.size())))
    throw std::runtime_error("Waveform upload failed");
  controller->writeRegisterU8(RegW::control, GeneratorControlKXC::stopped);
  // The memory register counts all copies and the period register one copy less one: 1000 samples
  // are sent twice and give 2000 and 999.
  controller->writeRegisterU32(RegW::memorySamples, static_cast<uint32_t>(copies * n));
  controller->writeRegisterU32(RegW::periodSamples, static_cast<uint32_t>(n - 1));
}

void HardwareGeneratorKXC::setFrequencyLocked(const GeneratorSettings& s) {
  const bool wasRunning = running;
  if (wasRunning)
    stopLocked();
  const uint32_t type = s.signalType;
  uint32_t frequencyMode = FrequencyMode::Signal;
  double frequency = s.frequency[FrequencyMode::Signal];
  switch (type) {
    case SignalType::Sine:
    case SignalType::Triangle:
    case SignalType::Square:
    case SignalType::Pulse:
      break;
    case SignalType::DC:
      // DC plays at a fixed sample rate, whatever frequency the settings hold.
      frequencyMode = FrequencyMode::Sample;
      frequency = kDcSampleRateKXC;
      break;
    case SignalType::Noise:
      frequencyMode = FrequencyMode::Sample;
      frequency = s.frequency[FrequencyMode::Sample];
      break;
    case SignalType::Arbitrary:
      frequencyMode = s.frequencyMode;
      frequency = s.frequency[std::min(s.frequencyMode, FrequencyMode::Sample)];
      break;
    default:
      throw std::runtime_error("Should not happen!");
  }
  uint64_t length =
    type == SignalType::Pulse ? pulseSampleCountKXC(frequency, s.width) : s.dataLength;
  double tunedClock = 0;
  uint32_t divider = 0;
  const SynthesizedFrequencyKXC realised =
    synthesizeFrequencyKXC(*twin, frequencyMode, type, length, &tunedClock, &divider, frequency);
  // The width is checked against the frequency actually realised, since rounding in the synthesis
  // can move it by a sample even when the length stays the same.
  const bool pulseWidthChanged =
    type == SignalType::Pulse &&
    checkedInteger<uint64_t>(double(length) * realised.frequency * s.width) != widthSamples;
  // setSignalTypeLocked calls this method again after loading. That inner call sees the new
  // waveformLength, so the two do not go round in circles under the same settings.
  if (length != waveformLength || pulseWidthChanged)
    setSignalTypeLocked(s);
  // The amplitude codes are computed from the whole settings and the waveform length, so they are
  // renewed along with the frequency.
  if (hasSymmetryKXC(type))
    setAmplitudeLocked(s);
  // A frequency the synthesis cannot make leaves the clock as it is.
  if (tunedClock > 0) {
    // The clock is changed while the generator is stopped, and the divider follows once the
    // control register is back at idle.
    writeClock(tunedClock);
    controller->writeRegisterU8(RegW::control, GeneratorControlKXC::stopped);
    controller->writeRegisterU8(RegW::control, GeneratorControlKXC::idle);
    controller->writeRegisterU32(RegW::clockDivider, divider);
  }
  if (wasRunning)
    startLocked(s);
}

void HardwareGeneratorKXC::writeClock(double tuned) {
  const auto block = clockBlockKXC(tuned);
  controller->i2cWrite(kClockChipAddressKXC, block.data(), static_cast<uint32_t>(block.size()),
                       true);
  // The chip takes the new block only after these bytes, written in order to the same register.
  for (uint8_t value : kClockTakeSequenceKXC)
    controller->i2cWriteRegisterU8(kClockChipAddressKXC, kClockTakeRegisterKXC, value);
  // Remembered so that restoreClock can send the same clock again.
  clock = tuned;
}

void HardwareGeneratorKXC::setDataLocked(const GeneratorSettings& s) {
  if (!outputEnabled) {
    // Loaded when the output is switched on.
    waveformLength = 0;
    return;
  }
  if (s.frequencyMode != FrequencyMode::Sample) {
    // Length 0 differs from any real length, so setFrequencyLocked reloads the waveform even if
    // only the data changed.
    waveformLength = 0;
    setFrequencyLocked(s);
    return;
  }
  const bool wasRunning = running;
  if (wasRunning)
    stopLocked();
  signalType = s.signalType;
  std::vector<uint16_t> samples = arbitrarySamplesKXC(s);
  if (std::fabs(s.phase) >= 1e-12)
    rotateLeftKXC(samples, rotationKXC(samples.size(), s.phase));
  uploadWaveformKXC(samples);
  // The number of samples really loaded, which is below dataLength when the data are too short.
  waveformLength = samples.size();
  phase = s.phase;
  if (wasRunning)
    startLocked(s);
}

void HardwareGeneratorKXC::restoreClock() {
  std::lock_guard lock(driverMutex);
  // With the output off there is nothing to restore: switching it on sets the frequency, and with
  // it the clock, anew.
  if (!outputEnabled)
    return;
  if (running) {
    // Stops through the register instead of stopLocked, so that running, control and the burst
    // event survive. The saved control value below then lets the generator run on without a new
    // start.
    controller->writeRegisterU8(RegW::control, GeneratorControlKXC::stopped);
    waitUntilIdle();
  }
  writeClock(clock);
  controller->writeRegisterU8(RegW::control, GeneratorControlKXC::idle);
  if (running)
    controller->writeRegisterU8(RegW::control, control);
}

}  // namespace Zorvan
