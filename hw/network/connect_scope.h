#pragma once

#include "network/connect_workers.h"
#include "network/legacy_connect.h"

#include <memory>

namespace Zorvan::Network {

// The server connects of one library context: the attempts that wait for
// the network and the threads that background connects run on. A server
// connects in the scope of the newest context living when it was made (the
// process's own while none lives), so a context torn down late ends and
// waits for its own connects only, and a newer context connects whatever
// an older one does.
class ConnectScope {
public:
  ConnectScope() = default;
  ConnectScope(const ConnectScope&) = delete;
  ConnectScope& operator=(const ConnectScope&) = delete;

  // The newest living context's scope, or the process's, which never closes.
  static std::shared_ptr<ConnectScope> current();
  // A new context's scope, the current one until it closes or a newer one
  // opens.
  static std::shared_ptr<ConnectScope> open();

  // For the context's teardown, before the network library may stop: gives
  // up every attempt still waiting for the network and fails later ones at
  // once, waits for the background connects under way (unless called on
  // one of their threads) and ends their threads.
  void close();

  LegacyConnects& attempts() { return m_attempts; }
  ConnectWorkers& workers() { return m_workers; }

private:
  LegacyConnects m_attempts;
  ConnectWorkers m_workers;
};

}  // namespace Zorvan::Network
