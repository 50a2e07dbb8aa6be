/*
 * Exercises the discovery server through its C interface, mostly with a peer process that sends it
 * datagrams in the isolated network of DiscoveryWorld. A typical test creates a server with
 * newServer, lets probeFromPeer send from numbered sockets and collect the replies, checks them,
 * and deletes the server, which frees the port. Another test floods the port from a thread while
 * servers come and go. The status table runs without the fixture.
 */
#include "discovery_world.h"

#include "messaging/discovery_datagram.h"

#include <zorvan/nw.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

using namespace Zorvan::Test;
using Zorvan::Nw::discoveryPort;
using Zorvan::Nw::discoveryProbe;

namespace {

// Must stay above ignoredCases, whose rows are built from it: within one file, static
// initialization runs in the order of definition.
const std::string probe(discoveryProbe);

class DiscoveryServer : public DiscoveryWorld {
protected:
  // EXPECT does not end the test, so callers that need the server check the returned pointer
  // themselves. They also own the handle and have to delete it.
  zorvan_nw_discovery_server* newServer(const char* name, uint16_t port = discoveryPort) {
    zorvan_nw_discovery_server* server = nullptr;
    EXPECT_EQ(zorvan_nw_discovery_server_new(name, port, &server), ZORVAN_NW_STATUS_SUCCESS);
    return server;
  }
};

struct NamingCase {
  const char* what;
  const char* name;
  const char* answer;
};

const NamingCase namingCases[] = {
    {"plain name gets the prefix", "ZVISS", "Zorvan#ZVISS"},
    {"prefixed name is kept", "Zorvan#ZVISS", "Zorvan#ZVISS"},
    {"empty name is the bare prefix", "", "Zorvan#"},
    {"the bare prefix is kept", "Zorvan#", "Zorvan#"},
    {"the prefix is case-sensitive", "zorvan#x", "Zorvan#zorvan#x"},
};

TEST_F(DiscoveryServer, AnswersAProbeWithThePrefixedNameToItsSource) {
  for (const NamingCase& row : namingCases) {
    SCOPED_TRACE(row.what);
    ZORVAN_SKIP_UNLESS_ISOLATED();
    zorvan_nw_discovery_server* server = newServer(row.name);
    ASSERT_NE(server, nullptr);
    const PeerProbeResult result = probeFromPeer(discoveryPort, 1, {{0, probe}}, 1);
    ASSERT_EQ(result.replies.size(), 1u);
    EXPECT_EQ(result.replies[0].data, row.answer);
    EXPECT_EQ(result.replies[0].sender, 0);
    EXPECT_EQ(result.replies[0].sourcePort, discoveryPort);
    // Each row binds the same port, so this server has to be gone before the next row creates its
    // own.
    EXPECT_EQ(zorvan_nw_discovery_server_delete(server), ZORVAN_NW_STATUS_SUCCESS);
  }
}

// The datagram is a std::string so that a row can hold zero bytes. The largest row has 65507
// bytes, the most that UDP over IPv4 carries: 65535 less 20 for the IP header and 8 for the UDP
// header.
struct IgnoredCase {
  const char* what;
  std::string datagram;
};

// Each is sent from one socket, then a probe from another: the server handles
// them in order, one at a time, so an answer to the first would have reached
// its sender before the probe's answer arrives.
const IgnoredCase ignoredCases[] = {
    {"the prefix alone", "Zorvan#"},
    {"the probe and one byte more", probe + "!"},
    {"16 bytes beginning with the probe", probe + std::string(8, 'x')},
    {"100 bytes beginning with the probe", probe + std::string(92, '?')},
    {"the largest datagram", probe + std::string(65507 - 8, '\0')},
    {"an empty datagram", ""},
    {"the probe in the wrong case", "zorvan#?"},
    {"the probe cut short", "Zorvan#"},
    {"the probe with a terminator", std::string("Zorvan#?", 9)},
};

TEST_F(DiscoveryServer, IgnoresEverythingButTheExactProbeAndStillAnswersTheNext) {
  // One server serves all the rows, so a datagram that stopped it from receiving would leave the
  // probe sent after it unanswered.
  zorvan_nw_discovery_server* server = newServer("ZVISS");
  ASSERT_NE(server, nullptr);
  for (const IgnoredCase& row : ignoredCases) {
    SCOPED_TRACE(row.what);
    ZORVAN_SKIP_UNLESS_ISOLATED();
    const PeerProbeResult result = probeFromPeer(discoveryPort, 2, {{0, row.datagram}, {1, probe}}, 1);
    ASSERT_EQ(result.replies.size(), 1u);
    // A reply to the ignored datagram would carry sender 0.
    EXPECT_EQ(result.replies[0].sender, 1);
    EXPECT_EQ(result.replies[0].data, "Zorvan#ZVISS");
  }
  EXPECT_EQ(zorvan_nw_discovery_server_delete(server), ZORVAN_NW_STATUS_SUCCESS);
}

TEST_F(DiscoveryServer, AnswersEverySenderAndRepeatedProbes) {
  zorvan_nw_discovery_server* server = newServer("ZVISS");
  ASSERT_NE(server, nullptr);
  ZORVAN_SKIP_UNLESS_ISOLATED();
  const PeerProbeResult result =
      probeFromPeer(discoveryPort, 2, {{0, probe}, {1, probe}, {1, probe}}, 3);
  ASSERT_EQ(result.replies.size(), 3u);
  // Replies are counted per sending socket, so their order does not matter. Sender 1 probed twice
  // and must get two answers.
  int perSender[2] = {0, 0};
  for (const PeerReply& reply : result.replies) {
    EXPECT_EQ(reply.data, "Zorvan#ZVISS");
    ++perSender[reply.sender];
  }
  EXPECT_EQ(perSender[0], 1);
  EXPECT_EQ(perSender[1], 2);
  EXPECT_EQ(zorvan_nw_discovery_server_delete(server), ZORVAN_NW_STATUS_SUCCESS);
}

TEST_F(DiscoveryServer, ASecondServerOnThePortIsAddressInUse) {
  zorvan_nw_discovery_server* first = newServer("one");
  ASSERT_NE(first, nullptr);
  zorvan_nw_discovery_server* second = nullptr;
  EXPECT_EQ(zorvan_nw_discovery_server_new("two", discoveryPort, &second),
            ZORVAN_NW_STATUS_ADDRESS_IN_USE);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(zorvan_nw_discovery_server_delete(first), ZORVAN_NW_STATUS_SUCCESS);
  // The port is free again once delete has returned.
  zorvan_nw_discovery_server* third = newServer("three");
  EXPECT_EQ(zorvan_nw_discovery_server_delete(third), ZORVAN_NW_STATUS_SUCCESS);
}

TEST_F(DiscoveryServer, DeleteWhileProbesArriveIsClean) {
  ZORVAN_SKIP_UNLESS_ISOLATED();
  std::atomic<bool> done{false};
  // Started from inside the namespace, so it sends inside it too.
  std::thread flood([&done] {
    // Between rounds no server is bound to the port, so some datagrams reach nobody; the result of
    // sendto is ignored and the loop runs until done is set.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(discoveryPort);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (!done.load())
      sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&target),
             sizeof target);
    close(fd);
  });
  for (int round = 0; round < 200; ++round) {
    zorvan_nw_discovery_server* server = newServer("ZVISS");
    if (server == nullptr)
      break;
    // Even rounds yield first and odd ones delete at once, which varies how far the server has got
    // when delete begins.
    if (round % 2 == 0)
      std::this_thread::yield();
    ASSERT_EQ(zorvan_nw_discovery_server_delete(server), ZORVAN_NW_STATUS_SUCCESS);
  }
  done.store(true);
  flood.join();
}

// A plain TEST, because the fixture's SetUp would already have initialized the library and the
// first two checks need it uninitialized.
TEST(DiscoveryServerInterface, StatusTable) {
  zorvan_nw_discovery_server* server = nullptr;
  EXPECT_EQ(zorvan_nw_discovery_server_new("x", discoveryPort, &server),
            ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED);
  // Before init, delete must not even look at the handle.
  alignas(16) unsigned char notAServer[64] = {};
  EXPECT_EQ(zorvan_nw_discovery_server_delete(
                reinterpret_cast<zorvan_nw_discovery_server*>(notAServer)),
            ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED);

  zorvan_nw_init();
  EXPECT_EQ(zorvan_nw_discovery_server_new(nullptr, discoveryPort, &server),
            ZORVAN_NW_STATUS_UNKNOWN_ERROR);
  EXPECT_EQ(zorvan_nw_discovery_server_new("x", discoveryPort, nullptr),
            ZORVAN_NW_STATUS_NULL_POINTER);
  EXPECT_EQ(server, nullptr);
  EXPECT_EQ(zorvan_nw_discovery_server_delete(nullptr), ZORVAN_NW_STATUS_INVALID_HANDLE);
  zorvan_nw_fini();
}

}  // namespace
