#pragma once

#include "connection_support.h"

#include "support/isolated_network.h"

#include <zorvan/nw.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Zorvan::Test {

// The user data of a server's new-connection callback: every handle it was
// given, in order. An optional hook runs inside the callback first.
class NewConnections {
public:
  static void onNewConnection(void* user, zorvan_nw_connection* connection);

  // The handle of the n-th connection (from 0), nullptr when it did not come
  // within the limit. The handles stay owned by this object.
  zorvan_nw_connection* waitFor(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(60));
  size_t count();
  void setHook(std::function<void(zorvan_nw_connection*)> hook);

  // Removes any event callback and deletes every handle.
  ~NewConnections();

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<zorvan_nw_connection*> m_handles;
  std::function<void(zorvan_nw_connection*)> m_hook;
};

// A server handle deleted at the end of its scope, unless released first.
struct ServerHandle {
  zorvan_nw_server* server = nullptr;
  ServerHandle() = default;
  ServerHandle(const ServerHandle&) = delete;
  ServerHandle& operator=(const ServerHandle&) = delete;
  ~ServerHandle() {
    if (server != nullptr)
      zorvan_nw_server_delete(server);
  }
  zorvan_nw_server* release() { return std::exchange(server, nullptr); }
};

// The port the server listens on (port 0 lets the system choose).
uint16_t serverPort(zorvan_nw_server* server);

// A server on 127.0.0.1 at a port the system chooses, not yet started, that
// hands its connections to `accepted`. The status of the first call that
// failed, else success.
zorvan_nw_status newLoopbackServer(ServerHandle& handle, NewConnections& accepted,
                                   const char* name = "s");

// A PEM certificate and key made with openssl req, once per program.
struct ServerCertificate {
  std::string certificate;
  std::string key;
  std::string certificatePath;
  std::string keyPath;
  static const ServerCertificate& get();
};

// Each test in a private network namespace with only lo, the library
// started inside; skips where that is impossible.
class ServerWorldTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<IsolatedNetwork> m_network;
  bool m_started = false;
};

}  // namespace Zorvan::Test
