#pragma once

#include <cstdint>
#include <mutex>
#include <utility>

namespace Zorvan {

// The samples one demo channel measures: plain waveforms from libzorvan-m's
// kernels and bus or pattern signals from the built-in tables, a block at a
// time, as one continuous signal across blocks. Each written sample is a
// function of its absolute position and of the parameters.
//
// The user parameters are set from caller threads while a fill runs on a
// measurement task, so they are guarded by the mutex and read once per fill.
// The acquisition parameters and the position belong to the demo
// oscilloscope's start and its measurement thread, which never change them
// while a fill of the same generator runs; they take no lock.
class DemoSignalGenerator {
public:
  DemoSignalGenerator() = default;
  virtual ~DemoSignalGenerator() = default;

  DemoSignalGenerator(const DemoSignalGenerator&) = delete;
  DemoSignalGenerator& operator=(const DemoSignalGenerator&) = delete;

  uint32_t getSignalType() const;
  // Any id is stored; one outside the signal table writes no signal.
  void setSignalType(uint32_t signalType);
  double getAmplitude() const;
  void setAmplitude(double amplitude);
  double getFrequency() const;
  void setFrequency(double frequency);
  double getOffset() const;
  void setOffset(double offset);
  double getSymmetry() const;
  // While the signal type is the square, keeps 5 decimals.
  void setSymmetry(double symmetry);
  double getPhase() const;
  void setPhase(double phase);
  bool getNoiseEnabled() const;
  void setNoiseEnabled(bool noiseEnabled);

  // Whether the current signal type uses the parameter.
  bool hasAmplitude() const;
  bool hasFrequency() const;
  bool hasOffset() const;
  bool hasSymmetry() const;
  bool hasPhase() const;
  bool hasNoiseEnabled() const;

  void setRange(double min, double max);
  // Coupling index 0 to 4: 1 and 3 are the AC couplings, 4 the resistance.
  void setCoupling(uint32_t couplingIndex);
  // DataRawType 5 (uint8), 6 (uint16) or 9 (float32) and its raw codes.
  void setDataRawType(uint32_t dataRawType, uint64_t rawMin, uint64_t rawZero, uint64_t rawMax);
  void setSampleRate(double sampleRate);
  // Moves the position to a fraction of the signal's period: 0 for the
  // constant types, unchanged for an unknown id.
  void setStartPosition(double fraction);
  uint64_t getPosition() const;
  void setPosition(uint64_t position);

  // Writes count samples of the raw type to data, advances the position by
  // count and returns the values the block can hold (raw codes for the
  // integer types, channel units for float32). fill(nullptr, 0) only returns
  // that range. Throws the pattern players' errors, and then leaves the
  // position where it was.
  std::pair<double, double> fill(void* data, uint64_t count);
  // Advances the position by count as a fill would, writing nothing.
  void skip(uint64_t count) { m_samplePosition += count; }

private:
  struct Parameters {
    uint32_t signalType;
    double amplitude, frequency, offset, symmetry, phase;
    bool noiseEnabled;
  };
  Parameters snapshot() const;
  template <typename T>
  std::pair<double, double> fillSamples(T* data, uint64_t count, const Parameters& p) const;

  mutable std::mutex m_mutex;
  uint32_t m_signalType = 0;
  double m_amplitude = 1.0;
  double m_frequency = 1000.0;
  double m_offset = 0.0;
  double m_symmetry = 0.5;
  double m_phase = 0.0;
  bool m_noiseEnabled = true;

  uint64_t m_samplePosition = 0;
  uint32_t m_dataRawType = 0;
  uint64_t m_rawMin = 0;
  uint64_t m_rawZero = 0;
  uint64_t m_rawMax = 0;
  double m_sampleRate = 0;
  uint32_t m_couplingIndex = 0;
  double m_rangeMin = 0;
  double m_rangeMax = 0;
};

}  // namespace Zorvan
