/*
 * Reads the machine's IPv4 interface addresses through getifaddrs, as a list of address and
 * netmask pairs or as the text of one address found by interface name. When getifaddrs fails, the
 * list comes back empty, while the search by name throws.
 */
#include "interface_addresses.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace Zorvan::Nw {
namespace {

bool isIpv4(const sockaddr* address) { return address != nullptr && address->sa_family == AF_INET; }

uint32_t hostOrder(const sockaddr* address) {
  return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

}  // namespace

std::vector<InterfaceAddress> getInterfaceAddresses() {
  std::vector<InterfaceAddress> result;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0)
    return result;
  try {
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
      if ((entry->ifa_flags & (IFF_UP | IFF_RUNNING)) == 0)
        continue;
      if (!isIpv4(entry->ifa_addr) || !isIpv4(entry->ifa_netmask))
        continue;
      result.push_back({hostOrder(entry->ifa_addr), hostOrder(entry->ifa_netmask)});
    }
  } catch (...) {
    // push_back can throw, and the raw list has no owner that would free it.
    freeifaddrs(list);
    throw;
  }
  freeifaddrs(list);
  return result;
}

boost::asio::ip::network_v4 interfaceNetwork(const InterfaceAddress& entry) {
  using boost::asio::ip::address_v4;
  return boost::asio::ip::network_v4(address_v4(entry.address), address_v4(entry.netmask));
}

std::string interfaceNameToIPv4(const std::string& prefix) {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0)
    throw std::runtime_error("getifaddrs failed");
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, &freeifaddrs);
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (!isIpv4(entry->ifa_addr) || entry->ifa_name == nullptr)
      continue;
    // Matches a prefix in list order: "eth" takes whichever of eth0 and eth1 comes first with an
    // IPv4 address, and an empty prefix takes the first IPv4 entry.
    if (std::strncmp(entry->ifa_name, prefix.c_str(), prefix.size()) == 0)
      return boost::asio::ip::address_v4(hostOrder(entry->ifa_addr)).to_string();
  }
  throw std::runtime_error("failed to convert interface name to IPv4");
}

}  // namespace Zorvan::Nw
