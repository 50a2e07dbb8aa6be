#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Zorvan::Nw {

// Every name that travels in a discovery datagram starts with this prefix.
inline constexpr std::string_view discoveryPrefix = "Zorvan#";
// The whole probe a client broadcasts: no terminator, length or version.
inline constexpr std::string_view discoveryProbe = "Zorvan#?";
// The UDP port every client probes.
inline constexpr uint16_t discoveryPort = 5450;

// The name as it travels: unchanged when it already starts with the prefix
// (byte-wise, case-sensitive), otherwise with the prefix put in front.
std::string addDiscoveryPrefix(std::string_view name);
// The name as callers see it: without a leading prefix.
std::string removeDiscoveryPrefix(std::string_view name);

// Whether a received datagram is a probe: exactly the probe's bytes.
bool isDiscoveryProbe(const uint8_t* data, size_t size);

}  // namespace Zorvan::Nw
