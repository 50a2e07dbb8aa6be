#pragma once

#include "devices/abstract_hardware_oscilloscope_verify.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Zorvan {

// The settings rules of several scopes presented as one. Whole-measurement
// questions (record length, sample rate) meet the combined record first and
// then every member in turn, each with only its own channels' flags; a
// question about one channel goes to the member that owns it. Members are
// given once, right after construction; afterwards the object only reads,
// so any thread may ask.
class AbstractHardwareOscilloscopeVerifyCombined : public AbstractHardwareOscilloscopeVerify {
public:
  static constexpr uint32_t kTypeId = 4096;

  explicit AbstractHardwareOscilloscopeVerifyCombined(const OscilloscopeCapabilities& capabilities);
  ~AbstractHardwareOscilloscopeVerifyCombined() override;

  using Verifies = std::vector<std::shared_ptr<AbstractHardwareOscilloscopeVerify>>;

  // The members' verification objects in member order; their records'
  // channels, in that order, are the combined channels. Throws
  // std::invalid_argument for an empty entry.
  void setVerifies(const Verifies& memberVerifies);
  const Verifies& getVerifies() const { return verifies; }

  uint32_t getVersion() const override { return AbstractHardwareOscilloscopeVerify::getVersion() + 3; }

  uint64_t verifyRecordLength(uint64_t recordLength, uint32_t measureMode, uint8_t resolution,
                              const std::vector<bool>& enabledChannels) override;
  double verifySampleRate(uint32_t measureMode, uint8_t resolution,
                          const std::vector<bool>& enabledChannels, double sampleRate) override;
  // The members' instruments wait for ever in block mode: the master keeps
  // the time-out, so the combination itself offers none.
  double verifyTriggerTimeout(uint32_t measureMode, double timeout, double sampleRate) override;
  // A channel at or past the combined count is not available (false, 0).
  bool isChannelAvailable(uint16_t channel, uint32_t measureMode, uint8_t resolution,
                          const std::vector<bool>& enabledChannels, double sampleRate) override;
  bool isChannelTriggerAvailable(uint16_t channel, uint32_t measureMode, uint8_t resolution,
                                 const std::vector<bool>& enabledChannels,
                                 const std::vector<bool>& triggerEnabledChannels,
                                 double sampleRate) override;
  double verifyTriggerTime(uint16_t channel, uint32_t timeIndex, uint32_t measureMode,
                           uint32_t triggerKind, uint32_t triggerCondition, double time,
                           double sampleRate) override;

private:
  struct ChannelMapEntry {
    std::shared_ptr<AbstractHardwareOscilloscopeVerify> verify;
    uint16_t index;  // within the member
  };

  // The owner of a combined channel, or null past the combined count.
  const ChannelMapEntry* entryOf(uint16_t channel) const;
  // The member's part of a flag list, which starts at its first channel.
  static std::vector<bool> memberSlice(const std::vector<bool>& flags, uint16_t first,
                                       const AbstractHardwareOscilloscopeVerify& member);

  Verifies verifies;
  std::vector<ChannelMapEntry> channelMap;
};

}  // namespace Zorvan
