#pragma once

#include "support/child_process.h"
#include "support/isolated_network.h"
#include "support/temporary_directory.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Zorvan::Test {

// One line of the private hosts file.
struct HostEntry {
  std::string address;
  std::string name;
};

// A private network namespace in which names resolve only from a hosts file
// of the test's (bind-mounted over /etc/hosts) and a name server of the
// test's on 127.0.0.1 (named by a bind-mounted /etc/resolv.conf) that knows
// no name, answers quickly and can be made to swallow queries. Nothing a
// lookup sends leaves the namespace's loopback.
//
// As IsolatedNetwork: made on the test's thread, which it moves in; the
// library is initialised after it and finished before it goes.
class IsolatedNames {
public:
  explicit IsolatedNames(const std::vector<HostEntry>& hosts);
  ~IsolatedNames();
  IsolatedNames(const IsolatedNames&) = delete;
  IsolatedNames& operator=(const IsolatedNames&) = delete;

  // Empty when lookups are confined; else why, and the test skips.
  std::string whyNotIsolated() const;

  // The name server stops answering queries (true) or answers again.
  void swallowQueries(bool swallow);
  // The name of the next query the name server received.
  std::optional<std::string> nextQuery(std::chrono::milliseconds limit = std::chrono::seconds(60));

  IsolatedNetwork& network() { return m_network; }

private:
  IsolatedNetwork m_network;
  TemporaryDirectory m_directory;
  std::unique_ptr<ChildProcess> m_nameServer;
  std::string m_failure;
};

}  // namespace Zorvan::Test
