#pragma once

#include "combined/abstract_hardware_oscilloscope_combined.h"

#include <cstdint>
#include <memory>

namespace Zorvan {

// Scopes of the two FX2 models cabled through their first external trigger
// input: the master triggers the others over that cable, and at data ready
// each follower's trigger address is moved back by the samples the cable
// and its model's latency cost, so that all records start together.
class HardwareOscilloscopeCombinedKXAB final : public AbstractHardwareOscilloscopeCombined {
public:
  static constexpr uint32_t kCableInputId = 0x300100;
  static constexpr uint32_t kCableInputKind = 1;

  static bool isSupported(const std::shared_ptr<AbstractHardwareOscilloscope>& scope);
  static std::shared_ptr<AbstractHardwareOscilloscope> create(const Members& members);

  ~HardwareOscilloscopeCombinedKXAB() override;

  void eventDataReady() override;
  bool isTriggerInputInternal(const AbstractHardwareOscilloscope& member, uint16_t input) override;
  TriggerInputState getInternalTriggerInputSetting(const AbstractHardwareOscilloscope& member,
                                                   const OscilloscopeSettings& memberSettings,
                                                   uint16_t input) override;
  void afterConstruction() override;

private:
  explicit HardwareOscilloscopeCombinedKXAB(Members memberList);

  void shiftFollowers();

  const TriggerInputState internalInputSetting{true, kCableInputKind};
};

}  // namespace Zorvan
