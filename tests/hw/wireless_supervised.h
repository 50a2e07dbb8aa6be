/*
 * Drives a wireless combination through a measurement without hardware. A test starts the
 * combination with the settings built here, posts trigger and data-ready events at the modelled
 * members, and waits until the results have reached the log before it counts them.
 */
#pragma once

// A wireless combination on bench members with modelled modules, the
// events it raises logged, and settings with every channel enabled.

#include "combined/hardware_oscilloscope_combined_wqmb.h"
#include "hw/fakes/test_combination.h"
#include "hw/fakes/wireless_bench.h"

#include <memory>
#include <vector>

namespace Zorvan::Test {

inline OscilloscopeSettings wirelessSettings(const HardwareOscilloscopeCombinedWQMB& combination,
                                             uint32_t measureMode, double sampleRate = 1e6) {
  OscilloscopeSettings settings;
  settings.measureMode = measureMode;
  settings.resolution = 16;
  settings.sampleRate = sampleRate;
  settings.recordLength = 1000;
  settings.channels.resize(combination.getCapabilities().channels.size());
  for (ChannelSettings& channel : settings.channels)
    channel.enabled = true;
  return settings;
}

// A wireless combination on modelled members, with its events logged.
struct Supervised {
  explicit Supervised(std::vector<WirelessMemberSpec> specs) : bench(specs) {}

  void reportTriggered(size_t position) {
    bench.members[position]->scope->postTriggered();
    // Drains this member only; settle() has to follow before counting what the combination raises.
    bench.members[position]->scope->waitForEvents();
  }
  void reportDataReady() {
    for (const auto& member : bench.members)
      member->scope->postDataReady();
    settle();
  }
  void settle() {
    // Members go first: their events feed the combination, whose queue could otherwise be found
    // empty too early.
    for (const auto& member : bench.members)
      member->scope->waitForEvents();
    combination->waitForEvents();
  }
  size_t count(Event event) const {
    size_t n = 0;
    for (const auto& [seen, value] : log.events())
      n += seen == event;
    return n;
  }

  // Declaration order matters: the combination is built from the bench's scopes, and the log from
  // the combination.
  WirelessBench bench;
  std::shared_ptr<HardwareOscilloscopeCombinedWQMB> combination =
      std::make_shared<HardwareOscilloscopeCombinedWQMB>(bench.scopes());
  HardwareEventLog log{*combination};
};

}  // namespace Zorvan::Test
