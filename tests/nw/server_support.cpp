/*
 * Supplies what the server tests share: a private network with the library running in it, a
 * loopback server, a certificate, and a collector of accepted connections. The server's callback
 * passes each connection to the collector, which stores it under a mutex and wakes a test waiting
 * for it. The collector is the callback's user data, so it must outlive the server; declare it
 * first. Set-up enters the network before starting the library, and tear-down goes the reverse
 * way.
 */
#include "server_support.h"

#include "setup/server_handle.h"
#include "support/python.h"
#include "support/temporary_directory.h"

namespace Zorvan::Test {

void NewConnections::onNewConnection(void* user, zorvan_nw_connection* connection) {
  auto& self = *static_cast<NewConnections*>(user);
  std::function<void(zorvan_nw_connection*)> hook;
  {
    // Only the copy is made under the lock. The hook runs without it, so it may block while a test
    // calls count().
    std::lock_guard lock(self.m_mutex);
    hook = self.m_hook;
  }
  if (hook)
    hook(connection);
  std::lock_guard lock(self.m_mutex);
  // Stored after the hook, so a handle from waitFor means its hook has returned.
  self.m_handles.push_back(connection);
  self.m_changed.notify_all();
}

zorvan_nw_connection* NewConnections::waitFor(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(m_mutex);
  if (!m_changed.wait_for(lock, limit, [&] { return m_handles.size() > n; }))
    return nullptr;
  return m_handles[n];
}

size_t NewConnections::count() {
  std::lock_guard lock(m_mutex);
  return m_handles.size();
}

void NewConnections::setHook(std::function<void(zorvan_nw_connection*)> hook) {
  std::lock_guard lock(m_mutex);
  m_hook = std::move(hook);
}

NewConnections::~NewConnections() {
  for (zorvan_nw_connection* connection : m_handles) {
    zorvan_nw_connection_set_event_callback(connection, nullptr, nullptr);
    zorvan_nw_connection_delete(connection);
  }
}

uint16_t serverPort(zorvan_nw_server* server) { return server->server->port(); }

zorvan_nw_status newLoopbackServer(ServerHandle& handle, NewConnections& accepted,
                                   const char* name) {
  if (const zorvan_nw_status status = zorvan_nw_server_new(name, "127.0.0.1", 0, &handle.server);
      status != ZORVAN_NW_STATUS_SUCCESS)
    return status;
  return zorvan_nw_server_set_new_connection_callback(handle.server,
                                                      NewConnections::onNewConnection, &accepted);
}

const ServerCertificate& ServerCertificate::get() {
  static const ServerCertificate made = [] {
    static TemporaryDirectory directory;
    ServerCertificate c;
    c.certificatePath = directory.file("server.pem");
    c.keyPath = directory.file("server.key");
    runCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 "
               "-subj /CN=server.test -keyout " +
               c.keyPath + " -out " + c.certificatePath + " 2>/dev/null");
    c.certificate = runCommand("cat " + c.certificatePath);
    c.key = runCommand("cat " + c.keyPath);
    return c;
  }();
  return made;
}

void ServerWorldTest::SetUp() {
  m_network = std::make_unique<IsolatedNetwork>();
  if (const std::string why = m_network->whyNotIsolated(); !why.empty())
    GTEST_SKIP() << why;
  zorvan_nw_init();
  m_started = true;
}

void ServerWorldTest::TearDown() {
  // Tear-down also follows a skipped set-up, where the library was not started.
  if (m_started)
    zorvan_nw_fini();
  m_network.reset();
}

}  // namespace Zorvan::Test
