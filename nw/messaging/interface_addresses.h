#pragma once

#include <boost/asio/ip/network_v4.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Zorvan::Nw {

// One IPv4 address of a local interface, both numbers in host byte order.
struct InterfaceAddress {
  uint32_t address = 0;
  uint32_t netmask = 0;
};

// The IPv4 address and netmask of every interface that is up or running, in
// the system's order; loopback and alias addresses included. Empty when the
// list cannot be read.
std::vector<InterfaceAddress> getInterfaceAddresses();

using InterfaceLister = std::function<std::vector<InterfaceAddress>()>;

// The interface's network: its own (unmasked) address and the prefix length.
// Its broadcast() has every host bit set: 255.255.255.255 for prefix length
// 0, the address itself for 32. Throws a std::logic_error ("non-contiguous
// netmask") for a netmask that is not contiguous.
boost::asio::ip::network_v4 interfaceNetwork(const InterfaceAddress& entry);

}  // namespace Zorvan::Nw

namespace Zorvan::Nw {

// The dotted IPv4 address of the first interface, in the system's order,
// whose name begins with prefix (the empty text matches any). Throws
// std::runtime_error when the list cannot be read or nothing matches.
std::string interfaceNameToIPv4(const std::string& prefix);

}  // namespace Zorvan::Nw
