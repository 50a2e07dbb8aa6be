#pragma once

#include "devices/abstract_hardware_verify.h"
#include "devices/generator_capabilities.h"

#include <cstdint>

namespace Zorvan {

// The generator's clamping policy: each rule turns a request, in the
// context that limits it, into the nearest value the instrument accepts,
// from the capability record alone. Models override single rules.
class AbstractHardwareGeneratorVerify : public AbstractHardwareVerify {
public:
  // The record belongs to the driver and lives as long as it.
  explicit AbstractHardwareGeneratorVerify(const GeneratorCapabilities& capabilities);

  uint32_t getVersion() const override { return AbstractHardwareVerify::getVersion() + 1; }

  virtual double verifyEdgeTime(uint32_t signalType, double edgeTime, double frequency,
                                double symmetry, double width, double otherEdgeTime);
  virtual double verifyAmplitude(uint32_t signalType, bool autoRanging, uint64_t rangeIndex,
                                 bool outputInvert, double amplitude, double offset);
  virtual double verifyFrequency(uint32_t frequencyMode, uint32_t signalType, uint64_t dataLength,
                                 double frequency, double width);
  virtual double verifyOffset(uint32_t signalType, bool outputInvert, double offset,
                              double amplitude);
  virtual double verifyPhase(uint32_t signalType, double phase);
  virtual double verifySymmetry(uint32_t signalType, double symmetry);
  virtual double verifyWidth(uint32_t signalType, double width, double frequency);
  virtual double verifyLeadingEdgeTime(uint32_t signalType, double edgeTime, double frequency,
                                       double symmetry, double width, double trailingEdgeTime);
  virtual double verifyTrailingEdgeTime(uint32_t signalType, double edgeTime, double frequency,
                                        double symmetry, double width, double leadingEdgeTime);
  virtual uint64_t verifyDataLength(uint64_t dataLength, uint32_t signalType);
  // The count nearest to the request (the lower on a tie) that splits the
  // waveform into equal segments of at least burstSampleCountMin samples.
  virtual uint64_t verifyBurstSegmentCount(uint64_t segmentCount, uint32_t signalType,
                                           uint32_t frequencyMode, uint64_t dataLength,
                                           double frequency);

protected:
  const GeneratorCapabilities& capabilities;
};

}  // namespace Zorvan
