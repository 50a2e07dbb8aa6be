#pragma once

#include "support/child_process.h"
#include "support/isolated_network.h"

#include <zorvan/nw.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Zorvan::Test {

// The network every discovery test that may send a datagram runs in: a fresh
// namespace with lo and the veth pair zv0 (198.51.100.7/24) / zv1 (no IPv4
// address), the library initialised inside it. The test is skipped unless
// those are the only interfaces, and fails if an I/O thread of the library
// lives outside.
class DiscoveryWorld : public ::testing::Test {
protected:
  static constexpr const char* vethAddress = "198.51.100.7";

  void SetUp() override;
  void TearDown() override;

  // Checks again, just before something may be sent; false means skip.
  bool stillIsolated();

  std::optional<IsolatedNetwork> m_network;
  bool m_initialized = false;
};

#define ZORVAN_SKIP_UNLESS_ISOLATED()                                      \
  do {                                                                     \
    if (!stillIsolated())                                                  \
      GTEST_SKIP() << m_network->whyNotIsolated();                         \
  } while (false)

// A datagram the peer received.
struct PeerDatagram {
  double time = 0;  // steady clock, seconds
  std::string data;
  std::string source;
  uint16_t sourcePort = 0;
  std::string destination;
};

// A name the peer answers every probe with, from its own socket.
struct PeerAnswer {
  std::string data;
  std::string address = "127.0.0.1";
  uint16_t port = 0;
};

// The independent peer, in its server role on port 5450 (discovery_peer.py
// serve). Start it inside the test's namespace.
class DiscoveryPeer {
public:
  DiscoveryPeer();
  ~DiscoveryPeer();

  // Replaces the answers; the ports they are sent from, in order.
  std::vector<uint16_t> respond(const std::vector<PeerAnswer>& answers);
  // Every datagram received so far, reading more until done(all) holds or
  // limit has passed.
  const std::vector<PeerDatagram>& datagramsUntil(
      const std::function<bool(const std::vector<PeerDatagram>&)>& done,
      std::chrono::milliseconds limit);
  // Every datagram received by the end of duration from now.
  const std::vector<PeerDatagram>& datagramsAfter(std::chrono::milliseconds duration);

private:
  std::optional<std::string> nextLine(std::chrono::milliseconds limit);

  ChildProcess m_process;
  std::vector<PeerDatagram> m_datagrams;
};

// The peer in its client role (discovery_peer.py probe): senders sockets on
// 127.0.0.1 send the datagrams in order to 127.0.0.1:port, then expect
// replies are awaited.
struct PeerReply {
  int sender = 0;
  std::string data;
  std::string source;
  uint16_t sourcePort = 0;
};
struct PeerProbeResult {
  std::vector<uint16_t> senderPorts;
  std::vector<PeerReply> replies;
};
PeerProbeResult probeFromPeer(uint16_t port, int senders,
                              const std::vector<std::pair<int, std::string>>& datagrams,
                              int expect);

double steadySeconds();

// What a discovery callback was told, with the time of each call.
struct DiscoveryEvent {
  std::string name;
  std::string address;
  uint16_t port = 0;
  uint32_t state = 0;
  double time = 0;
};

class DiscoveryLog {
public:
  // The C callback: user data is the log.
  static void record(void* log, const zorvan_nw_discovery_record* record);
  void add(const zorvan_nw_discovery_record* record);

  std::vector<DiscoveryEvent> events();
  // Waits until done(events) holds; false when limit passed first.
  bool waitUntil(const std::function<bool(const std::vector<DiscoveryEvent>&)>& done,
                 std::chrono::milliseconds limit);
  bool waitForCount(size_t count, std::chrono::milliseconds limit);

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<DiscoveryEvent> m_events;
};

// The probe datagrams in datagrams, sent from the given address.
std::vector<PeerDatagram> probesFrom(const std::vector<PeerDatagram>& datagrams,
                                     const std::string& source);

}  // namespace Zorvan::Test
