#pragma once

#include "messaging/client_connection.h"
#include "messaging/connection.h"
#include "messaging/frame.h"
#include "messaging/io_context.h"
#include "messaging/message_handle.h"
#include "messaging/server_connection.h"

#include "nwpeer/python_peer.h"
#include "support/gate.h"

#include <zorvan/nw.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Zorvan::Test {

// The statuses the interface tests expect most.
constexpr zorvan_nw_status kOk = ZORVAN_NW_STATUS_SUCCESS;
constexpr zorvan_nw_status kNull = ZORVAN_NW_STATUS_NULL_POINTER;
constexpr zorvan_nw_status kInvalid = ZORVAN_NW_STATUS_INVALID_HANDLE;

// The library started for the life of a test.
struct NwLibrary {
  NwLibrary() { zorvan_nw_init(); }
  ~NwLibrary() { zorvan_nw_fini(); }
};

// A TCP socket on the library's context, connected to port on loopback.
Nw::TcpSocket connectLoopback(uint16_t port);

// A connection of each role to the Python peer, not started.
std::shared_ptr<Nw::ClientConnection> connectClient(PythonPeer& peer, bool legacy);
std::shared_ptr<Nw::ServerConnection> connectServer(PythonPeer& peer, const std::string& name);

// A client and a server connection of the library joined over loopback,
// neither started; with tls, over a TLS 1.3 session whose handshake is done
// (the server's certificate is not checked).
struct ConnectionPair {
  std::shared_ptr<Nw::ClientConnection> client;
  std::shared_ptr<Nw::ServerConnection> server;
};
ConnectionPair connectPair(bool tls = false);

// A started client connection to the peer and its C handle, the peer past
// the connection's own host-name announcement. The handle is deleted at
// the end unless the test took it (set it to null).
struct ConnectedHandle {
  PythonPeer peer;
  std::shared_ptr<Nw::ClientConnection> connection;
  zorvan_nw_connection* handle = nullptr;

  ConnectedHandle();
  ~ConnectedHandle();
  ConnectedHandle(const ConnectedHandle&) = delete;
  ConnectedHandle& operator=(const ConnectedHandle&) = delete;
  // The peer announces name as its host name.
  void announceHostName(const std::string& name);
};

// What the event callback of a connection received, in order.
class EventRecorder {
public:
  struct Event {
    int32_t kind;
    std::shared_ptr<Nw::Message> message;
  };

  void attach(Nw::Connection& connection);
  // False when fewer than n events came within the limit.
  bool waitFor(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(60));
  std::vector<Event> events();
  size_t count(int32_t kind);

private:
  // Shared with the callback: a test that fails half-way leaves it set on a
  // connection that may call it after the recorder has gone.
  struct Log {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
  };
  const std::shared_ptr<Log> m_log = std::make_shared<Log>();
};

// What a C-interface event callback received, in order, as kind and
// command (0 without a message); closed opens with the close event. Hand
// record and the log to zorvan_nw_connection_set_event_callback.
struct CallbackEvents {
  std::mutex mutex;
  std::vector<std::pair<int32_t, uint32_t>> seen;
  Gate closed;

  static void record(int32_t kind, zorvan_nw_message* message, void* user);
};

// Polls predicate every few milliseconds; false when it stayed false for
// the whole limit.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The SHA-256 digest of size bytes in hex, as the peer's 'recvhash' gives it.
std::string sha256Hex(const uint8_t* data, size_t size);

// The reply fields of the peer's 'recv'/'recvhash' split at spaces.
std::vector<std::string> words(const std::string& line);

}  // namespace Zorvan::Test
