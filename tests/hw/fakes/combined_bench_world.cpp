/*
 * Builds a set of fake scopes, lets a test combine them, and makes them report when the master is
 * started. The constructor hooks the middle member's start; unless the world is silent or the
 * start only initialises, that hook posts triggered and data ready on the members in m_order. A
 * test can fill known ramps beforehand and flush the event loops afterwards.
 */
#include "hw/fakes/combined_bench_world.h"

#include <numeric>
#include <string>

namespace Zorvan::Test {

HardwareInfo benchIdentity(const BenchMemberSpec& spec) {
  HardwareInfo info;
  info.serialNumber = spec.serialNumber;
  info.shortName = spec.shortName;
  info.name = std::string("Kalvix ") + spec.shortName;
  info.productId = static_cast<ProductID>(36);
  info.calibrationDate = (2026u << 16) | (3u << 8) | 14u;
  return info;
}

// Needs at least one spec, because the master is picked by index: both 2 and 3 members give index
// 1. The start hook captures this world, so the world must still exist whenever the master is
// started.
CombinedBenchWorld::CombinedBenchWorld(const std::vector<BenchMemberSpec>& specs) {
  for (const BenchMemberSpec& spec : specs) {
    members.push_back(
        std::make_shared<FakeHardwareOscilloscope>(fakeCapabilities(spec.channelCount),
                                                   benchIdentity(spec)));
  }
  m_order.resize(members.size());
  std::iota(m_order.begin(), m_order.end(), size_t{0});
  // The base combination's master is the middle member.
  FakeHardwareOscilloscope& master = *members[members.size() / 2];
  master.onStart([this](const OscilloscopeSettings&, bool initialiseOnly) {
    if (!initialiseOnly && !m_silent)
      measureEveryMember();
    return true;
  });
}

// Positions index members directly, so each must be below members.size(). A member left out stays
// quiet, and one listed twice reports twice.
void CombinedBenchWorld::setReportOrder(std::vector<size_t> order) { m_order = std::move(order); }

void CombinedBenchWorld::setSilent(bool silent) { m_silent = silent; }

void CombinedBenchWorld::fillRamps(uint32_t length) {
  int16_t base = 0;
  for (const auto& member : members) {
    const size_t channels = member->getCapabilities().channels.size();
    for (size_t j = 0; j < channels; ++j) {
      // For combined channel 2, sample 1234 becomes 2 * 1000 + 234 = 2234. Channels 0 to 31 fit in
      // int16_t for any length, the highest value being 31999.
      std::vector<int16_t> samples(length);
      for (uint32_t i = 0; i < length; ++i)
        samples[i] = static_cast<int16_t>(base * 1000 + static_cast<int16_t>(i % 1000));
      member->setChannelData(static_cast<uint16_t>(j),
                             fakeChannelData(DataRawType::Int16, samples, -32768, 0, 32767));
      // Counts on across members, so after a two-channel first member the second one starts at
      // 2000.
      ++base;
    }
  }
}

std::shared_ptr<TestCombination> CombinedBenchWorld::combine() {
  return std::make_shared<TestCombination>(
      AbstractHardwareOscilloscopeCombined::Members(members.begin(), members.end()));
}

void CombinedBenchWorld::waitForEvents(TestCombination& combination) {
  // Members go first, so that whatever their events post to the combination's loop is already
  // queued when that loop is flushed.
  for (const auto& member : members)
    member->waitForEvents();
  combination.waitForEvents();
}

void CombinedBenchWorld::measureEveryMember() {
  for (const size_t position : m_order) {
    members[position]->postTriggered();
    members[position]->postDataReady();
  }
}

}  // namespace Zorvan::Test
