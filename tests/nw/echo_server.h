#pragma once

#include <zorvan/nw.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Zorvan::Test {

// A server of the library answering every request with a response of the
// same id, command and data; each connection it is handed is deleted once
// its peer has gone.
class EchoServer {
public:
  // Listens on address:port (port 0: the system chooses), not yet started;
  // the test fails when that is impossible.
  explicit EchoServer(const std::string& address = "127.0.0.1", uint16_t port = 0);
  // Deletes the server, then every connection still open.
  ~EchoServer();
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  zorvan_nw_server* handle() const { return m_server; }
  // The keep-alive period of the connections handed over from now on, so
  // that peers that never answer a ping end within a test.
  void setKeepAlivePeriod(std::chrono::steady_clock::duration period) { m_keepAlive = period; }
  // Deletes the server now; its connections stay open and echoing.
  void deleteServer();
  uint16_t port() const { return m_port; }

  // Connections handed over so far, and those still open.
  size_t accepted();
  size_t open();
  // False when connections were still open after the limit.
  bool waitAllClosed(std::chrono::milliseconds limit = std::chrono::seconds(120));

private:
  struct Entry {
    EchoServer* server;
    zorvan_nw_connection* connection;
  };
  static void onConnection(void* user, zorvan_nw_connection* connection);
  static void onEvent(int32_t kind, zorvan_nw_message* message, void* user);
  void closed(Entry* entry);

  zorvan_nw_server* m_server = nullptr;
  uint16_t m_port = 0;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<Entry*, std::unique_ptr<Entry>> m_entries;
  size_t m_accepted = 0;
  std::optional<std::chrono::steady_clock::duration> m_keepAlive;
};

// Answers a request message of a connection's event callback with a
// response of the same id, command and data; other messages get no answer.
// The message stays the caller's.
void echoRequest(zorvan_nw_connection* connection, zorvan_nw_message* message);

// The number of descriptors this process holds.
size_t openDescriptorCount();

}  // namespace Zorvan::Test
