/*
 * Checks the text and address helpers of discovery: adding and removing the name prefix,
 * recognising a probe, and turning an address and netmask into a network with its broadcast
 * address. Those tests call plain functions on constant inputs. The last one needs real
 * interfaces, so its fixture derives from DiscoveryWorld, which sets up an isolated network before
 * the test body runs.
 */
#include "discovery_world.h"

#include "messaging/discovery_datagram.h"
#include "messaging/interface_addresses.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace Zorvan::Nw;

namespace {

struct PrefixCase {
  std::string name;
  std::string prefixed;
  std::string unprefixed;
};

// Adding leaves a name that already has the prefix alone, and removing strips one prefix at most.
// The last row gives its lengths explicitly, because a string built from a bare literal would end
// at the embedded zero byte.
const PrefixCase prefixCases[] = {
    {"ZVISS", "Zorvan#ZVISS", "ZVISS"},
    {"Zorvan#ZVISS", "Zorvan#ZVISS", "ZVISS"},
    {"", "Zorvan#", ""},
    {"Zorvan#", "Zorvan#", ""},
    {"Zorvan", "Zorvan#Zorvan", "Zorvan"},
    {"zorvan#x", "Zorvan#zorvan#x", "zorvan#x"},
    {"Zorvan#Zorvan#x", "Zorvan#Zorvan#x", "Zorvan#x"},
    {std::string("a\0b", 3), std::string("Zorvan#a\0b", 10), std::string("a\0b", 3)},
};

TEST(DiscoveryDatagram, PrefixRules) {
  for (const PrefixCase& row : prefixCases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(addDiscoveryPrefix(row.name), row.prefixed);
    EXPECT_EQ(removeDiscoveryPrefix(row.name), row.unprefixed);
  }
}

TEST(DiscoveryDatagram, OnlyTheExactEightBytesAreAProbe) {
  const std::string probe = "Zorvan#?";
  const std::string others[] = {"", "Zorvan#", "Zorvan#?!", "zorvan#?", "Zorvan#!",
                                std::string("Zorvan#?\0", 9)};
  EXPECT_TRUE(isDiscoveryProbe(reinterpret_cast<const uint8_t*>(probe.data()), probe.size()));
  for (const std::string& other : others) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(isDiscoveryProbe(reinterpret_cast<const uint8_t*>(other.data()), other.size()));
  }
}

struct NetworkCase {
  uint32_t address;
  uint32_t netmask;
  const char* broadcast;
  unsigned prefixLength;
};

const NetworkCase networkCases[] = {
    {0xC6336407, 0xFFFFFF00, "198.51.100.255", 24},
    {0x7F000001, 0xFF000000, "127.255.255.255", 8},
    {0x0A010203, 0x00000000, "255.255.255.255", 0},
    {0x0A010203, 0xFFFFFFFF, "10.1.2.3", 32},
    {0xAC100505, 0xFFF00000, "172.31.255.255", 12},
    {0xC0000281, 0xFFFFFF80, "192.0.2.255", 25},
};

TEST(DiscoveryDatagram, BroadcastAddressOfEveryPrefixLength) {
  for (const NetworkCase& row : networkCases) {
    SCOPED_TRACE(row.broadcast);
    const auto network = interfaceNetwork({row.address, row.netmask});
    EXPECT_EQ(network.broadcast().to_string(), row.broadcast);
    EXPECT_EQ(network.prefix_length(), row.prefixLength);
    // The network keeps the interface's own address, not the masked one.
    EXPECT_EQ(network.address().to_uint(), row.address);
  }
}

TEST(DiscoveryDatagram, ANetmaskWithAHoleIsRefused) {
  // A valid mask is one run of ones from the top bit down; each value here has a one below a zero.
  for (uint32_t netmask : {0xFF00FF00u, 0x00FFFFFFu, 0xFFFFFF01u}) {
    SCOPED_TRACE(netmask);
    EXPECT_THROW(interfaceNetwork({0x0A000001, netmask}), std::logic_error);
  }
}

class InterfaceAddresses : public Zorvan::Test::DiscoveryWorld {};

TEST_F(InterfaceAddresses, ListsTheIpv4AddressesOfInterfacesThatAreUp) {
  m_network->run("ip link set zv1 down");
  m_network->addAddress("zv1", "198.51.100.9/24");
  ZORVAN_SKIP_UNLESS_ISOLATED();
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  for (const InterfaceAddress& entry : getInterfaceAddresses())
    seen.emplace_back(entry.address, entry.netmask);
  // zv1 is down and not running; the veth address stays even though zv0's
  // peer is down.
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0x7F000001, 0xFF000000},
                                                               {0xC6336407, 0xFFFFFF00}};
  EXPECT_EQ(seen, expected);
}

}  // namespace
