#pragma once

#include "models/abstract_hardware_generator_verify_fx2.h"
#include "models/abstract_hardware_oscilloscope_verify_fx2.h"

#include <cstdint>
#include <memory>

namespace Zorvan {

// The KXC scope twin's own block, laid out as it travels: packed,
// little-endian (the host order of every supported platform), so a received
// block is written over it in place.
#pragma pack(push, 1)
struct VerifyDataKXC {
  // At or above it only channel 0 is available in block mode.
  double rateSingleChannel = 5e8;
  // The ceiling of two channels at 12 bits or less.
  double rateTwoChannels = 2e8;
  // Carried for the driver; the rules do not read it.
  double rate14Bit = 1e8;
  // Samples per enabled channel held back from the block memory.
  uint32_t reservedSamples = 1024;
};
#pragma pack(pop)
static_assert(sizeof(VerifyDataKXC) == 28);

class HardwareOscilloscopeVerifyKXC : public AbstractHardwareOscilloscopeVerifyFX2 {
public:
  explicit HardwareOscilloscopeVerifyKXC(const OscilloscopeCapabilities& capabilities);

  uint32_t getVersion() const override {
    return AbstractHardwareOscilloscopeVerifyFX2::getVersion() + 4;
  }
  uint8_t* getData() override { return reinterpret_cast<uint8_t*>(&data); }
  uint32_t getDataSize() const override { return sizeof(data); }

  uint64_t verifyRecordLength(uint64_t recordLength, uint32_t measureMode, uint8_t resolution,
                              const std::vector<bool>& enabledChannels) override;
  double verifySampleRate(uint32_t measureMode, uint8_t resolution,
                          const std::vector<bool>& enabledChannels, double sampleRate) override;
  double verifyTriggerDelay(uint32_t measureMode, double delay, double sampleRate) override;
  // The time-out counter runs at the sample clock, not in the controller's
  // 10 ms steps.
  double verifyTriggerTimeout(uint32_t measureMode, double timeout, double sampleRate) override;
  bool isChannelAvailable(uint16_t channel, uint32_t measureMode, uint8_t resolution,
                          const std::vector<bool>& enabledChannels, double sampleRate) override;
  bool canChannelBeEnabled(uint16_t channel, uint32_t measureMode, uint8_t resolution,
                           const std::vector<bool>& enabledChannels, double sampleRate) override;
  double verifyTriggerTime(uint16_t channel, uint32_t timeIndex, uint32_t measureMode,
                           uint32_t triggerKind, uint32_t triggerCondition, double time,
                           double sampleRate) override;

  VerifyDataKXC data;
};

class HardwareGeneratorVerifyKXC : public AbstractHardwareGeneratorVerifyFX2 {
public:
  explicit HardwareGeneratorVerifyKXC(const GeneratorCapabilities& capabilities);

  uint32_t getVersion() const override {
    return AbstractHardwareGeneratorVerifyFX2::getVersion() + 3;
  }

  // Both edges pass through here, so both get its rounding.
  double verifyEdgeTime(uint32_t signalType, double edgeTime, double frequency, double symmetry,
                        double width, double otherEdgeTime) override;
  double verifyAmplitude(uint32_t signalType, bool autoRanging, uint64_t rangeIndex,
                         bool outputInvert, double amplitude, double offset) override;
  // The frequency the synthesiser realises for the request.
  double verifyFrequency(uint32_t frequencyMode, uint32_t signalType, uint64_t dataLength,
                         double frequency, double width) override;
  double verifyOffset(uint32_t signalType, bool outputInvert, double offset,
                      double amplitude) override;
  double verifyWidth(uint32_t signalType, double width, double frequency) override;
  uint64_t verifyDataLength(uint64_t dataLength, uint32_t signalType) override;
  // Segments split the waveform that the synthesiser plays.
  uint64_t verifyBurstSegmentCount(uint64_t segmentCount, uint32_t signalType,
                                   uint32_t frequencyMode, uint64_t dataLength,
                                   double frequency) override;
};

std::shared_ptr<AbstractHardwareOscilloscopeVerify> makeOscilloscopeVerifyKXC(
    const OscilloscopeCapabilities& capabilities, uint32_t productId);
std::shared_ptr<AbstractHardwareGeneratorVerify> makeGeneratorVerifyKXC(
    const GeneratorCapabilities& capabilities);

}  // namespace Zorvan
