#pragma once

#include "devices/oscilloscope_capabilities.h"
#include "devices/oscilloscope_settings.h"

#include <cstdint>
#include <vector>

namespace Zorvan::ZVISS {

// Bytes of the fixed blocks a start sends.
constexpr uint32_t kScopeSettingsSize = 73;
constexpr uint32_t kChannelSettingsSize = 69;

// The payload of a start (and of an initialise-only start): the scope
// settings, one block per channel of the record, then one per trigger input
// and output descriptor. Ranges, bandwidths and clock frequencies travel as
// the values the indices select. Throws std::out_of_range for a coupling
// without a range list or a range index past it, and for settings with
// fewer channels than the record.
std::vector<uint8_t> packStartPayload(const OscilloscopeSettings& settings,
                                      const OscilloscopeCapabilities& capabilities);

// The channel enables as a flag set of one flag per channel of the record.
std::vector<uint8_t> packLinkTestPayload(const OscilloscopeSettings& settings, size_t channelCount);

}  // namespace Zorvan::ZVISS
