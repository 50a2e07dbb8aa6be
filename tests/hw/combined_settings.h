#pragma once

// Settings of a combined measurement for tests: every list sized to the
// combination, with values that tell the entries apart.

#include "devices/oscilloscope_capabilities.h"
#include "devices/oscilloscope_settings.h"

#include <cstdint>
#include <vector>

namespace Zorvan::Test {

// Channel i has range index i and is enabled when bit i of enabledMask is
// set; trigger input i has kind i % 15, output i event i % 6.
inline OscilloscopeSettings combinedSettings(const OscilloscopeCapabilities& capabilities,
                                             uint32_t measureMode, uint64_t enabledMask = ~0ull,
                                             double triggerTimeout = 2.5) {
  OscilloscopeSettings settings;
  settings.measureMode = measureMode;
  settings.resolution = 12;
  settings.sampleRate = 1e6;
  settings.recordLength = 1000;
  settings.triggerTimeout = triggerTimeout;
  for (size_t i = 0; i < capabilities.channels.size(); ++i) {
    ChannelSettings channel;
    channel.rangeIndex = i;
    channel.enabled = ((enabledMask >> i) & 1) != 0;
    settings.channels.push_back(channel);
  }
  for (size_t i = 0; i < capabilities.triggerInputs.size(); ++i)
    settings.triggerInputs.push_back({true, static_cast<uint32_t>(i % 15)});
  for (size_t i = 0; i < capabilities.triggerOutputs.size(); ++i)
    settings.triggerOutputs.push_back({true, static_cast<uint32_t>(i % 6)});
  return settings;
}

}  // namespace Zorvan::Test
