#pragma once

#include "devices/oscilloscope_capabilities.h"
#include "models/abstract_hardware_oscilloscope_verify_fx3.h"

#include <cstdint>
#include <memory>

namespace Zorvan {

// The KXF twin's own block, laid out as it travels: packed, little-endian
// (the host order of every supported platform), so a received block is
// written over it in place.
#pragma pack(push, 1)
struct VerifyDataKXF {
  double rate8One = 1e9;    // 8 bits, at most one channel enabled
  double rate8Two = 5e8;    // 8 bits, two channels
  double rate8Four = 2e8;   // 8 bits, three or four channels
  double rate12One = 5e8;   // 12 bits, at most one channel
  double rate12Two = 2e8;   // 12 bits, two channels
  double rate12Four = 1e8;  // 12 bits with three or four channels, and 14 bits
  uint32_t memorySize = 256'000'000;  // bytes
};
#pragma pack(pop)
static_assert(sizeof(VerifyDataKXF) == 52);

// The rate limit of the block for a resolution and a count of enabled
// channels; 0 for a resolution the family does not have.
double kxfMaxSampleRate(const VerifyDataKXF& data, uint8_t resolution, uint64_t enabledChannels);

// ADC mode and clock index for a resolution and rate. With fixedLimits the
// driver's fixed thresholds replace those of the block.
void selectAdcMode(const VerifyDataKXF& data, uint32_t& adcMode, uint32_t& clockIndex,
                   uint8_t resolution, bool fixedLimits, double sampleRate);

class HardwareOscilloscopeVerifyKXF : public AbstractHardwareOscilloscopeVerifyFX3 {
public:
  explicit HardwareOscilloscopeVerifyKXF(const OscilloscopeCapabilities& capabilities);

  uint32_t getVersion() const override {
    return AbstractHardwareOscilloscopeVerifyFX3::getVersion() + 3;
  }
  uint8_t* getData() override { return reinterpret_cast<uint8_t*>(&data); }
  uint32_t getDataSize() const override { return sizeof(data); }

  uint64_t verifyRecordLength(uint64_t recordLength, uint32_t measureMode, uint8_t resolution,
                              const std::vector<bool>& enabledChannels) override;
  double verifySampleRate(uint32_t measureMode, uint8_t resolution,
                          const std::vector<bool>& enabledChannels, double sampleRate) override;
  double verifyTriggerDelay(uint32_t measureMode, double delay, double sampleRate) override;
  double verifyTriggerTimeout(uint32_t measureMode, double timeout, double sampleRate) override;
  double verifyEarthLockThreshold(uint16_t channel, double threshold) override;
  // The base's trigger availability asks this rule in block mode, which is
  // the whole of the trigger rule.
  bool isChannelAvailable(uint16_t channel, uint32_t measureMode, uint8_t resolution,
                          const std::vector<bool>& enabledChannels, double sampleRate) override;
  double verifyTriggerTime(uint16_t channel, uint32_t timeIndex, uint32_t measureMode,
                           uint32_t triggerKind, uint32_t triggerCondition, double time,
                           double sampleRate) override;

  VerifyDataKXF data;
};

// Product 32 has slower converters.
std::shared_ptr<AbstractHardwareOscilloscopeVerify> makeOscilloscopeVerifyKXF(
    const OscilloscopeCapabilities& capabilities, uint32_t productId);

}  // namespace Zorvan
