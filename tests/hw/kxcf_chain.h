#pragma once

// Bench members of the two bus-synchronised families cabled into one
// combination, for the tests of that combination. Starting the master for
// acquisition makes every member report triggered and data ready.

#include "combined/hardware_oscilloscope_combined_kxcf.h"
#include "hw/fakes/bench_members.h"
#include "hw/fakes/combining_bus_bench.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <memory>
#include <vector>

namespace Zorvan::Test {

class KXCFChain {
public:
  using Kind = CabledKXCFMember::Kind;

  explicit KXCFChain(const std::vector<Kind>& kinds, uint16_t channelCount = 2) {
    for (size_t k = 0; k < kinds.size(); ++k) {
      auto member = std::make_shared<BenchKXCFMember>(kinds[k], static_cast<uint32_t>(100 + k),
                                                      channelCount);
      member->getCombiDetect() = bus.makeDetector(bus.addScope());
      members.push_back(member);
    }
  }

  AbstractHardwareOscilloscopeCombined::Members list() const {
    return {members.begin(), members.end()};
  }

  std::shared_ptr<HardwareOscilloscopeCombinedKXCF> combine() {
    return std::dynamic_pointer_cast<HardwareOscilloscopeCombinedKXCF>(
        HardwareOscilloscopeCombinedKXCF::create(list()));
  }

  // The master measures at every acquisition start unless made silent;
  // members other than the master trigger over the bus.
  void measureOnStart(size_t master) {
    for (size_t k = 0; k < members.size(); ++k)
      members[k]->setThroughBus(k != master);
    members[master]->onStart([this](const OscilloscopeSettings&, bool initialiseOnly) {
      if (!initialiseOnly && !silent.load()) {
        for (const auto& member : members) {
          member->postTriggered();
          member->postDataReady();
        }
      }
      return !refuse.load();
    });
  }

  // Channel 0 of each member: uint8 samples, low before the edge index,
  // high from it on.
  void setEdges(const std::vector<int64_t>& edges, uint32_t length = 5000) {
    for (size_t k = 0; k < members.size(); ++k) {
      std::vector<uint8_t> samples(length, 10);
      for (int64_t i = edges[k]; i >= 0 && i < static_cast<int64_t>(length); ++i)
        samples[static_cast<size_t>(i)] = 250;
      members[k]->setChannelData(0, fakeChannelData(DataRawType::UInt8, samples, 0, 128, 255));
    }
  }

  CombiningBusBench bus;
  std::vector<std::shared_ptr<BenchKXCFMember>> members;
  std::atomic<bool> silent{false};
  std::atomic<bool> refuse{false};
};

// Block settings with channel 0 of every member enabled.
inline OscilloscopeSettings kxcfBlockSettings(const KXCFChain& chain, double sampleRate) {
  OscilloscopeSettings settings;
  settings.measureMode = MeasureMode::Block;
  settings.sampleRate = sampleRate;
  settings.resolution = 14;
  settings.recordLength = 1000;
  for (const auto& member : chain.members) {
    const size_t count = member->getCapabilities().channels.size();
    for (size_t j = 0; j < count; ++j) {
      ChannelSettings channel;
      channel.enabled = j == 0;
      channel.coupling = 0;
      settings.channels.push_back(channel);
    }
  }
  return settings;
}

// Polls until the condition holds; false when ten seconds pass first.
template <typename Condition>
bool eventually(Condition&& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace Zorvan::Test
