#pragma once

#include "devices/abstract_hardware_verify.h"
#include "devices/oscilloscope_capabilities.h"

#include <cstdint>
#include <vector>

namespace Zorvan {

// Turns a requested oscilloscope setting into the value the instrument will
// use, from the capability record alone. Models override single rules. The
// rules never throw: a mode, resolution or channel the record does not hold
// gives 0 or false.
class AbstractHardwareOscilloscopeVerify : public AbstractHardwareVerify {
public:
  // The record belongs to the driver and outlives this object's use.
  explicit AbstractHardwareOscilloscopeVerify(const OscilloscopeCapabilities& capabilities);

  uint32_t getVersion() const override { return AbstractHardwareVerify::getVersion() + 1; }

  virtual uint64_t verifyRecordLength(uint64_t recordLength, uint32_t measureMode,
                                      uint8_t resolution, const std::vector<bool>& enabledChannels);
  virtual double verifySampleRate(uint32_t measureMode, uint8_t resolution,
                                  const std::vector<bool>& enabledChannels, double sampleRate);
  // Each rate in place, with the resolution that auto resolution would pick
  // for it unless autoResolutionMode is 0.
  virtual void verifySampleRates(double* sampleRates, uint64_t count, uint32_t measureMode,
                                 uint32_t autoResolutionMode, uint8_t resolution,
                                 const std::vector<bool>& enabledChannels);
  virtual uint32_t verifySegmentCount(uint32_t segmentCount, uint64_t recordLength,
                                      const std::vector<bool>& enabledChannels);
  // A positive answer to the largest double means the model has a delay,
  // and is its largest.
  virtual double verifyTriggerDelay(uint32_t measureMode, double delay, double sampleRate);
  // -1 means wait for ever. Asked with the largest double it answers the
  // largest time-out the instrument handles.
  virtual double verifyTriggerTimeout(uint32_t measureMode, double timeout, double sampleRate);
  virtual double verifyEarthLockThreshold(uint16_t channel, double threshold);
  virtual bool isChannelAvailable(uint16_t channel, uint32_t measureMode, uint8_t resolution,
                                  const std::vector<bool>& enabledChannels, double sampleRate);
  virtual bool canChannelBeEnabled(uint16_t channel, uint32_t measureMode, uint8_t resolution,
                                   const std::vector<bool>& enabledChannels, double sampleRate);
  virtual bool isChannelTriggerAvailable(uint16_t channel, uint32_t measureMode,
                                         uint8_t resolution,
                                         const std::vector<bool>& enabledChannels,
                                         const std::vector<bool>& triggerEnabledChannels,
                                         double sampleRate);
  virtual double verifyTriggerTime(uint16_t channel, uint32_t timeIndex, uint32_t measureMode,
                                   uint32_t triggerKind, uint32_t triggerCondition, double time,
                                   double sampleRate);

  // The highest resolution whose own maximum rate still reaches the rate;
  // enhanced resolutions only with autoResolutionMode 2.
  uint8_t selectResolution(uint32_t measureMode, uint32_t autoResolutionMode,
                           const std::vector<bool>& enabledChannels, double sampleRate);

  // The record the rules work on.
  const OscilloscopeCapabilities& getCapabilities() const { return capabilities; }

protected:
  const OscilloscopeCapabilities& capabilities;
};

}  // namespace Zorvan
