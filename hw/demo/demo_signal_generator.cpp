/*
 * Synthesises the samples of a simulated channel block by block. fill copies the user parameters
 * under the mutex, and fillSamples turns them into levels of the raw type, lets a waveform kernel
 * or pattern player write the block, adds noise and returns the lowest and highest expected
 * sample. The sample position is the only state carried from block to block; phases and patterns
 * are derived from it, which keeps consecutive blocks continuous. Range, raw type and sample rate
 * must be set before the first fill, and the sample rate before setStartPosition, which computes
 * with it.
 */
#include "demo_signal_generator.h"

#include "demo_noise.h"
#include "demo_pattern_players.h"
#include "demo_sample_kernels.h"
#include "demo_sample_scale.h"
#include "sample_count.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Zorvan {
namespace {

// The ids 0 to 5 must stay contiguous, because isKnownSignalType accepts them with a single
// comparison. The bus patterns appear as plain numbers in fillSamples.
enum : uint32_t {
  flatLine = 0,
  sine = 1,
  triangle = 2,
  square = 3,
  constant = 4,
  stepPattern = 5,
  chargingStates = 900,
};

// Ids above 5 count as known if they have a period, so a new pattern must get one in
// patternPeriod, or setStartPosition ignores it.
bool isKnownSignalType(uint32_t id) {
  return id <= stepPattern || DemoPatterns::patternPeriod(id) > 0;
}

bool isBasicWave(uint32_t id) { return id == sine || id == triangle || id == square; }

}  // namespace

uint32_t DemoSignalGenerator::getSignalType() const {
  std::lock_guard lock(m_mutex);
  return m_signalType;
}

void DemoSignalGenerator::setSignalType(uint32_t signalType) {
  std::lock_guard lock(m_mutex);
  m_signalType = signalType;
}

double DemoSignalGenerator::getAmplitude() const {
  std::lock_guard lock(m_mutex);
  return m_amplitude;
}

void DemoSignalGenerator::setAmplitude(double amplitude) {
  std::lock_guard lock(m_mutex);
  m_amplitude = amplitude;
}

double DemoSignalGenerator::getFrequency() const {
  std::lock_guard lock(m_mutex);
  return m_frequency;
}

void DemoSignalGenerator::setFrequency(double frequency) {
  std::lock_guard lock(m_mutex);
  m_frequency = frequency;
}

double DemoSignalGenerator::getOffset() const {
  std::lock_guard lock(m_mutex);
  return m_offset;
}

void DemoSignalGenerator::setOffset(double offset) {
  std::lock_guard lock(m_mutex);
  m_offset = offset;
}

double DemoSignalGenerator::getSymmetry() const {
  std::lock_guard lock(m_mutex);
  return m_symmetry;
}

// For a square the symmetry is the duty cycle, kept to five decimals: 0.1234567 becomes 12345.67,
// rounds to 12346 and is stored as 0.12346. The type at the time of this call decides, so set the
// type first. It is read directly because the mutex is already held.
void DemoSignalGenerator::setSymmetry(double symmetry) {
  std::lock_guard lock(m_mutex);
  m_symmetry = m_signalType == square ? std::round(symmetry * 100000.0) / 100000.0 : symmetry;
}

double DemoSignalGenerator::getPhase() const {
  std::lock_guard lock(m_mutex);
  return m_phase;
}

void DemoSignalGenerator::setPhase(double phase) {
  std::lock_guard lock(m_mutex);
  m_phase = phase;
}

bool DemoSignalGenerator::getNoiseEnabled() const {
  std::lock_guard lock(m_mutex);
  return m_noiseEnabled;
}

void DemoSignalGenerator::setNoiseEnabled(bool noiseEnabled) {
  std::lock_guard lock(m_mutex);
  m_noiseEnabled = noiseEnabled;
}

bool DemoSignalGenerator::hasAmplitude() const {
  const uint32_t id = getSignalType();
  return isBasicWave(id) || id == stepPattern || id == 100 || id == 101;
}

bool DemoSignalGenerator::hasFrequency() const { return isBasicWave(getSignalType()); }

// The constant signal uses the offset as its level.
bool DemoSignalGenerator::hasOffset() const {
  const uint32_t id = getSignalType();
  return isBasicWave(id) || id == constant;
}

// The charging pattern hands the symmetry on to its player.
bool DemoSignalGenerator::hasSymmetry() const {
  const uint32_t id = getSignalType();
  return isBasicWave(id) || id == chargingStates;
}

bool DemoSignalGenerator::hasPhase() const { return isBasicWave(getSignalType()); }

bool DemoSignalGenerator::hasNoiseEnabled() const {
  const uint32_t id = getSignalType();
  return id != flatLine && isKnownSignalType(id);
}

// This and the following stream settings are written without the mutex, and fill reads them
// without it, so these calls must not overlap with fill or setStartPosition.
void DemoSignalGenerator::setRange(double min, double max) {
  m_rangeMin = min;
  m_rangeMax = max;
}

void DemoSignalGenerator::setCoupling(uint32_t couplingIndex) { m_couplingIndex = couplingIndex; }

void DemoSignalGenerator::setDataRawType(uint32_t dataRawType, uint64_t rawMin, uint64_t rawZero,
                                         uint64_t rawMax) {
  m_dataRawType = dataRawType;
  m_rawMin = rawMin;
  m_rawZero = rawZero;
  m_rawMax = rawMax;
}

void DemoSignalGenerator::setSampleRate(double sampleRate) { m_sampleRate = sampleRate; }

// Places the next block at a fraction of one period. A 1 kHz sine at 1,000,000 samples per second
// has 1000 samples per period, so a fraction of 0.5 gives position 500.
void DemoSignalGenerator::setStartPosition(double fraction) {
  // Type and frequency change from caller threads: read them together.
  uint32_t id;
  double frequency;
  {
    std::lock_guard lock(m_mutex);
    id = m_signalType;
    frequency = m_frequency;
  }
  // These two have no period to take a fraction of.
  if (id == flatLine || id == constant) {
    m_samplePosition = 0;
    return;
  }
  // An unknown id leaves the position as it was.
  if (!isKnownSignalType(id))
    return;
  const double period = isBasicWave(id) ? 1.0 / frequency : DemoPatterns::patternPeriod(id);
  m_samplePosition = truncatedCount(fraction * m_sampleRate * period);
}

uint64_t DemoSignalGenerator::getPosition() const { return m_samplePosition; }

void DemoSignalGenerator::setPosition(uint64_t position) { m_samplePosition = position; }

// One lock covers all the values, so a block never mixes parameters from before and after a setter
// call.
DemoSignalGenerator::Parameters DemoSignalGenerator::snapshot() const {
  std::lock_guard lock(m_mutex);
  return {m_signalType, m_amplitude, m_frequency, m_offset, m_symmetry, m_phase, m_noiseEnabled};
}

// The result is in raw codes for integer samples and in channel units for float. With a count of 0
// the data pointer is not used, so the call just reports the range for the current settings.
std::pair<double, double> DemoSignalGenerator::fill(void* data, uint64_t count) {
  const Parameters p = snapshot();
  std::pair<double, double> range{0.0, 0.0};
  switch (m_dataRawType) {
    case 5: range = fillSamples(static_cast<uint8_t*>(data), count, p); break;
    case 6: range = fillSamples(static_cast<uint16_t*>(data), count, p); break;
    case 9: range = fillSamples(static_cast<float*>(data), count, p); break;
    default: break;
  }
  // Advances for an unhandled raw type too, where nothing is written. If a pattern player throws,
  // this line is not reached and the position stays at the start of the block.
  m_samplePosition += count;
  return range;
}

// Reads the position but leaves advancing it to fill. The range comes from the nominal levels, not
// from the written samples, so a short block reports the same range as a full period.
template <typename T>
std::pair<double, double> DemoSignalGenerator::fillSamples(T* data, uint64_t count,
                                                           const Parameters& p) const {
  constexpr bool isFloat = std::is_floating_point_v<T>;
  DemoSampleScale scale;
  scale.rawMin = static_cast<double>(m_rawMin);
  scale.rawZero = static_cast<double>(m_rawZero);
  scale.rawMax = static_cast<double>(m_rawMax);
  // The + 1 counts both end codes: a range of -10 to 10 over codes 0 to 255 gives 20 / 256 =
  // 0.078125 per code. With rawZero 128, 10 lands on 256 and is clamped to 255.
  scale.lsb = (m_rangeMax - m_rangeMin) / (scale.rawMax - scale.rawMin + 1.0);
  scale.rangeMin = m_rangeMin;
  scale.rangeMax = m_rangeMax;
  // Under these two couplings the offset is dropped, so a constant signal falls to the zero level.
  const bool ac = m_couplingIndex == 1 || m_couplingIndex == 3;
  const bool resistance = m_couplingIndex == 4;
  const double usedOffset = ac ? 0.0 : p.offset;
  const T lowerBound = isFloat ? static_cast<T>(m_rangeMin) : static_cast<T>(m_rawMin);
  const T upperBound = isFloat ? static_cast<T>(m_rangeMax) : static_cast<T>(m_rawMax);
  auto level = [&](double v) { return scale.level<T>(v); };
  // Clamps without rounding, so the reported range of a sine on integer samples may be fractional:
  // 128 + 1 / 0.078125 = 140.8.
  auto clampToBounds = [&](double v) {
    return std::min(static_cast<double>(upperBound),
                    std::max(static_cast<double>(lowerBound), v));
  };
  // For levels whose order depends on the signal, as on lines where the active level is below the
  // passive one.
  auto extremes = [](std::initializer_list<T> levels) {
    return std::pair<double, double>(std::min(levels), std::max(levels));
  };
  const bool write = count > 0;
  std::pair<double, double> range{0.0, 0.0};

  switch (p.signalType) {
    case sine:
    case triangle: {
      const double samplesPerCycle = m_sampleRate / p.frequency;
      // The cosine kernel shifted by three quarters of a cycle is a sine.
      const double shift = p.signalType == sine ? 0.75 : 0.0;
      // Recomputed for each block from the absolute position, so what the kernel leaves in phase
      // is not needed afterwards. At 1000 samples per cycle and no user phase, position 250 gives
      // 0.25 + 0.75 = 1.0, which wraps to 0, the peak of the cosine and of the wanted sine. A new
      // frequency reinterprets the whole position, so the phase can jump at that block.
      double phase = std::fmod(static_cast<double>(m_samplePosition) / samplesPerCycle + p.phase +
                                   shift, 1.0);
      const double amplitude = isFloat ? p.amplitude : p.amplitude / scale.lsb;
      const double centre = isFloat ? usedOffset : scale.rawZero + usedOffset / scale.lsb;
      if (write) {
        if (p.signalType == sine)
          DemoKernels::cosine(data, count, &phase, samplesPerCycle, amplitude, centre, p.symmetry,
                              lowerBound, upperBound);
        else
          DemoKernels::triangle(data, count, &phase, samplesPerCycle, amplitude, centre,
                                p.symmetry, lowerBound, upperBound);
      }
      range = {clampToBounds(centre - amplitude), clampToBounds(centre + amplitude)};
      break;
    }
    case square: {
      const double samplesPerCycle = m_sampleRate / p.frequency;
      double phase = std::fmod(static_cast<double>(m_samplePosition) / samplesPerCycle + p.phase,
                               1.0);
      // Under AC the square's mean is removed, as a coupling capacitor would.
      const double centre = ac ? -p.amplitude * (2.0 * p.symmetry - 1.0) : usedOffset;
      // With amplitude 1 and symmetry 0.25 under AC, the centre is 0.5 and the levels are 1.5 and
      // -0.5; 0.25 * 1.5 - 0.75 * 0.5 = 0, so the mean is gone. Clamping comes after this shift.
      const T high = level(centre + p.amplitude);
      const T low = level(centre - p.amplitude);
      if (write)
        DemoKernels::square(data, count, samplesPerCycle, low, high, &phase, p.symmetry);
      range = {static_cast<double>(low), static_cast<double>(high)};
      break;
    }
    case flatLine:
    case constant: {
      // The resistance coupling matters for the flat line only; a constant is handled before it is
      // tested.
      T v;
      if (p.signalType == constant)
        v = level(usedOffset);
      else if (resistance)
        v = upperBound;
      else
        v = isFloat ? T(0) : static_cast<T>(m_rawZero);
      if (write)
        DemoKernels::set(data, count, v);
      range = {static_cast<double>(v), static_cast<double>(v)};
      break;
    }
    case stepPattern: {
      // The middle level lies halfway between the clamped, unrounded ends.
      double lowValue, highValue;
      if constexpr (isFloat) {
        lowValue = scale.clampToRange(-p.amplitude);
        highValue = scale.clampToRange(p.amplitude);
      } else {
        lowValue = scale.unroundedCode(-p.amplitude);
        highValue = scale.unroundedCode(p.amplitude);
      }
      // Rounding waits until the middle is known. With codes 0 to 255, zero at 128 and an
      // amplitude of 10 in a range of -10 to 10, the ends are 0 and 255 and the middle is 127.5,
      // which rounds to 128.
      double middleValue = lowValue + (highValue - lowValue) * 0.5;
      if constexpr (!isFloat) {
        lowValue = std::round(lowValue);
        highValue = std::round(highValue);
        middleValue = std::round(middleValue);
      }
      const T low = static_cast<T>(lowValue), middle = static_cast<T>(middleValue),
              high = static_cast<T>(highValue);
      if (write)
        DemoPatterns::generateStepPattern(data, count, m_samplePosition, m_sampleRate, low, middle,
                                          high);
      range = {static_cast<double>(low), static_cast<double>(high)};
      break;
    }
    case 100:
    case 101: {
      const T low = level(0.0), high = level(p.amplitude);
      if (write)
        DemoPatterns::generateI2cPattern(data, count, m_samplePosition, m_sampleRate,
                                         p.signalType == 100, low, high);
      range = {static_cast<double>(low), static_cast<double>(high)};
      break;
    }
    case 200: case 201: case 300: case 301: case 400: case 401: case 700: case 800: {
      // Fixed levels in channel units, with the defaults serving ids 200 and 201. Levels beyond
      // the range are clamped: 12 in a range of -10 to 10 becomes the top code.
      double l0 = 0, l1 = 3.3, l2 = 0;
      if (p.signalType == 300 || p.signalType == 301) {
        l1 = -12;
        l2 = 12;
      } else if (p.signalType == 400 || p.signalType == 401 || p.signalType == 700) {
        l2 = -3.3;
      } else if (p.signalType == 800) {
        l0 = 13;
        l1 = 13;
        l2 = 1;
      }
      const T a = level(l0), b = level(l1), c = level(l2);
      if (write)
        DemoPatterns::generateSerialPattern(data, count, m_samplePosition, m_sampleRate,
                                            p.signalType, a, b, c);
      range = extremes({a, b, c});
      break;
    }
    case 500: case 501: case 502: case 600: case 601: case 602: {
      static constexpr double activeLevels[] = {5.0, 3.5, 1.5};
      static constexpr double passiveLevels[] = {0.0, 2.5, 2.5};
      // Both id groups share the levels: 501 and 601 give index 1. The case labels keep the index
      // within 0 to 2.
      const uint32_t line = p.signalType % 100;
      const T active = level(activeLevels[line]), passive = level(passiveLevels[line]);
      if (write)
        DemoPatterns::generateCanPattern(data, count, m_samplePosition, m_sampleRate,
                                         p.signalType, active, passive);
      range = extremes({active, passive});
      break;
    }
    case chargingStates: {
      // The player converts the state voltages itself, so it gets the scale and bounds instead of
      // finished levels.
      const double bottom = isFloat ? m_rangeMin : scale.rawMin;
      const double top = isFloat ? m_rangeMax : scale.rawMax;
      if (write)
        DemoPatterns::generateChargingStatePattern(data, count, m_samplePosition, m_sampleRate,
                                                   scale.rawZero, bottom, top, scale.lsb,
                                                   p.symmetry);
      range = extremes({level(-12.0), level(12.0)});
      break;
    }
    case 1000:
    case 1001: {
      const T pulse = level(0.2), idle = level(4.5);
      if (write)
        DemoPatterns::generateSentPattern(data, count, m_samplePosition, m_sampleRate,
                                          p.signalType, pulse, idle);
      range = extremes({pulse, idle});
      break;
    }
    case 1100: case 1101: case 1102: case 1103: case 1104: case 1105: {
      // Idle, first (Data_0) and second (Data_1) level of each line.
      static constexpr double levels[3][3] = {{0, -1.3, 1.3}, {2.45, 1.8, 3.1}, {2.45, 3.1, 1.8}};
      // 1100 and 1103 share the first row, 1101 and 1104 the second, 1102 and 1105 the third. The
      // player still receives the full id.
      const double* l = levels[(p.signalType - 1100) % 3];
      const T idle = level(l[0]), first = level(l[1]), second = level(l[2]);
      if (write)
        DemoPatterns::generateFlexRayPattern(data, count, m_samplePosition, m_sampleRate,
                                             p.signalType, idle, first, second);
      // Idle can be left out because in every row it lies between the other two, and clamping
      // keeps that order.
      range = extremes({first, second});
      break;
    }
    default:
      break;  // an unknown id writes no signal
  }

  if (p.noiseEnabled) {
    // A range of -10 to 10 gives 0.05 for float, and codes 0 to 65535 give 131.07, cut to 131. The
    // same factor on 255 codes would give 0.51 and be cut to 0, hence the fixed single code for 8
    // bits.
    T amplitude;
    if constexpr (isFloat)
      amplitude = static_cast<float>((m_rangeMax - m_rangeMin) * 0.0025);
    else if constexpr (sizeof(T) == 1)
      amplitude = 1;
    else
      amplitude = static_cast<T>(static_cast<double>(m_rawMax - m_rawMin) * 0.002);
    if (write)
      DemoNoise::add(data, count, amplitude, lowerBound, upperBound);
    // Widened by the noise but held within the bounds, as the samples are: a high level of 255
    // stays 255.
    range = {std::max(static_cast<double>(lowerBound), range.first - amplitude),
             std::min(static_cast<double>(upperBound), range.second + amplitude)};
  }
  return range;
}

}  // namespace Zorvan
