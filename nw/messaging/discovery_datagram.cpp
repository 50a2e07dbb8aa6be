/*
 * Adds and strips the name prefix, leaving a name that already has it unprefixed a second time,
 * and recognises probes.
 */
#include "discovery_datagram.h"

#include <cstring>

namespace Zorvan::Nw {

std::string addDiscoveryPrefix(std::string_view name) {
  if (name.starts_with(discoveryPrefix))
    return std::string(name);
  std::string prefixed(discoveryPrefix);
  prefixed += name;
  return prefixed;
}

std::string removeDiscoveryPrefix(std::string_view name) {
  if (name.starts_with(discoveryPrefix))
    name.remove_prefix(discoveryPrefix.size());
  return std::string(name);
}

bool isDiscoveryProbe(const uint8_t* data, size_t size) {
  // Size is compared first, so memcmp stays within the bytes received.
  return size == discoveryProbe.size() &&
         std::memcmp(data, discoveryProbe.data(), discoveryProbe.size()) == 0;
}

}  // namespace Zorvan::Nw
