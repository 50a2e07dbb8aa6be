#pragma once

// Fake scopes that each carry a modelled wireless trigger module, all on one
// air, ready to be joined into a wireless combination. Each member also
// answers whether it holds a stored clock correction (0x4000F), records the
// corrections it is given (0x50018) and reports a trigger position
// correction (0x5001B).

#include "hw/fakes/fake_hardware_oscilloscope.h"
#include "hw/fakes/fake_wireless_module.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Zorvan::Test {

struct WirelessMemberSpec {
  uint32_t serialNumber;
  uint16_t channelCount = 2;
  bool storedCorrection = true;
  double clockErrorPpm = 0;
  std::vector<double> clockOutputFrequencies = {10e6, 16'369'000, 20e6};
};

class WirelessBenchMember {
public:
  explicit WirelessBenchMember(const WirelessMemberSpec& spec,
                               const std::shared_ptr<WirelessAir>& air);

  std::vector<double> storedCorrections() const;
  void setStoredCorrection(bool stored);
  // No value: the member fails the request.
  void setTriggerPositionCorrection(std::optional<int32_t> correction);

  std::shared_ptr<FakeHardwareOscilloscope> scope;
  std::unique_ptr<FakeWirelessModule> module;

private:
  struct State {
    std::mutex mutex;
    bool storedCorrection = true;
    std::vector<double> corrections;
    std::optional<int32_t> positionCorrection = 0;
  };
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

class WirelessBench {
public:
  explicit WirelessBench(const std::vector<WirelessMemberSpec>& specs);

  std::vector<std::shared_ptr<AbstractHardwareOscilloscope>> scopes() const;

  std::shared_ptr<WirelessAir> air = std::make_shared<WirelessAir>();
  std::vector<std::unique_ptr<WirelessBenchMember>> members;
};

// Starting the first member for acquisition makes every member measure
// once: each reports triggered, then data ready. The members sample one
// signal, pseudo-random and repeating every period samples; the first
// member triggers at signal time 0, every other one delaySamples later, as
// the radio delays it. A member's record starts where its sample position
// points, relative to the position it triggered at, so moving a member's
// position by -delaySamples (modulo the period) lines its record up with
// the first member's. Every channel of a member carries the same record.
void simulateRadioDelay(WirelessBench& bench, uint64_t period, int64_t delaySamples,
                        uint32_t recordLength);

// Stream and block, EXT 1 to EXT 3 inputs and an EXT 1 output, product 36.
std::shared_ptr<FakeHardwareOscilloscope> makeWirelessScope(const WirelessMemberSpec& spec);

}  // namespace Zorvan::Test
