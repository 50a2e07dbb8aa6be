#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace Zorvan::Test {

// A virtual Ethernet pair whose two ends both stay inside the namespace.
// Addresses are given as "address/prefix"; an empty one leaves that end
// without an IPv4 address.
struct VethPair {
  std::string name;
  std::string peerName;
  std::string address;
  std::string peerAddress;
};

struct IsolationOptions {
  // A private mount namespace, so that files such as /etc/hosts can be
  // bind-mounted without anyone else seeing them.
  bool mount = false;
  // A private host name.
  bool uts = false;
  std::vector<VethPair> veths{};
};

// Moves the calling thread into a fresh network namespace (and, as asked, mount
// and UTS namespaces) with lo up and the given veth pairs, and back into the
// namespaces it came from when destroyed. Threads and processes that the
// calling thread starts while inside are inside too, so the library must be
// initialised after this object is made and finished before it goes.
//
// Held for a test body it isolates that test; held from the start of main or
// a test suite set-up it isolates the whole program.
//
// Nothing here throws: when isolation is impossible (no privilege, no ip
// command), whyNotIsolated() says why and the test skips.
class IsolatedNetwork {
public:
  explicit IsolatedNetwork(IsolationOptions options = {});
  ~IsolatedNetwork();
  IsolatedNetwork(const IsolatedNetwork&) = delete;
  IsolatedNetwork& operator=(const IsolatedNetwork&) = delete;

  // Empty when the calling thread is inside and the only interfaces it sees
  // are lo and the veth ends made here, with no IPv4 address but lo's
  // loopback address and those given here. Otherwise the reason; a test that
  // may send a datagram skips then. Check it before every send of a test.
  std::string whyNotIsolated() const;

  // Adds an address to a device inside and counts it as one of ours.
  void addAddress(const std::string& device, const std::string& address);
  void removeAddress(const std::string& device, const std::string& address);
  // Bind-mounts source over target; needs the mount option.
  void bindMount(const std::string& source, const std::string& target);
  // Runs a shell command inside (the calling thread must be the one that
  // made this object); throws when it fails.
  std::string run(const std::string& command) const;

  // Whether the thread tid of this process lives in this network namespace.
  bool contains(pid_t tid) const;

private:
  void enter();
  void leave();

  IsolationOptions m_options;
  std::string m_failure;
  std::vector<std::pair<std::string, std::string>> m_ownAddresses;
  std::vector<std::pair<int, int>> m_originals;  // (namespace fd, CLONE_NEW* flag)
  // With a mount namespace: the thread's root and working directories.
  int m_root = -1;
  int m_workingDirectory = -1;
  unsigned long m_networkInode = 0;
  pid_t m_thread = 0;
  bool m_entered = false;
};

// "name address" of every IPv4 interface address the calling thread sees.
std::vector<std::string> ipv4InterfaceAddresses();

// The system's numbers of two TCP states.
constexpr int kTcpEstablished = 1;
constexpr int kTcpSynSent = 2;

// TCP sockets of the calling thread's network namespace whose far end is at
// one of the ports, in one of the states.
size_t tcpSockets(const std::set<uint16_t>& remotePorts, const std::set<int>& states);
// Those connecting or connected: the connects that clients there have under
// way or made to servers at those ports.
size_t tcpClientSockets(const std::set<uint16_t>& remotePorts);

}  // namespace Zorvan::Test
