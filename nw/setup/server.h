#pragma once

#include "messaging/asio.h"
#include "messaging/connection.h"

#include <zorvan/nw.h>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Zorvan::Nw {

// Listens on one IPv4 address and port and hands every accepted socket to a
// server-role set-up; each connection that comes out of it goes to the
// new-connection callback.
//
// Two locks: m_configMutex makes the test of `started` one step with what it
// guards (callback, TLS context, the start itself) and keeps closing the
// acceptor apart from starting the next accept; m_callbackMutex lets close()
// wait for a callback in progress, so that none runs once it has returned.
class Server : public std::enable_shared_from_this<Server> {
public:
  using NewConnectionCallback = void (*)(void* userData, zorvan_nw_connection* connection);
  using TlsContext = boost::asio::ssl::context;

  // PEM texts; an empty dh means none.
  struct PemTexts {
    std::string_view certificate;
    std::string_view key;
    std::string_view dh;
  };
  // File paths; an empty dh means none.
  struct PemFiles {
    std::string certificate;
    std::string key;
    std::string dh;
  };

  // How long a failed accept (descriptors exhausted, say) waits before the
  // next try; the connection it could not take stays in the backlog.
  static constexpr std::chrono::milliseconds acceptRetryPause{100};

  // Opens, binds and listens; throws boost::system::system_error.
  Server(std::string name, const boost::asio::ip::address_v4& address, uint16_t port);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Each returns -21 once the server is started and changes nothing then.
  zorvan_nw_status setNewConnectionCallback(NewConnectionCallback callback, void* userData);
  zorvan_nw_status start();
  // Loads a new TLS context and starts with it; a load that throws leaves
  // the server unstarted with its earlier context.
  zorvan_nw_status startTls(const PemTexts& texts);
  zorvan_nw_status startTls(const PemFiles& files);

  bool isStarted() const { return m_started.load(); }
  // Closes the acceptor; true when it was open.
  bool stop();
  // stop(), and no new-connection callback runs once this returns: it waits
  // for one in progress, unless called from inside that callback.
  void close();

  // Gives a finished connection to the callback, or marks it as never
  // having a handle when there is none. False once closed: the caller then
  // drops the connection, which closes its socket.
  bool notifyNewConnection(const std::shared_ptr<Connection>& connection);

  const std::string& name() const { return m_name; }
  uint16_t port() const;

private:
  static std::shared_ptr<TlsContext> newTlsContext();
  static std::shared_ptr<TlsContext> initTls(const PemTexts& texts);
  static std::shared_ptr<TlsContext> initTlsFromFiles(const PemFiles& files);
  zorvan_nw_status startLocked(std::shared_ptr<TlsContext> tlsContext);
  void doAccept();
  void onAccept(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket);

  const std::string m_name;
  std::mutex m_configMutex;
  boost::asio::ip::tcp::acceptor m_acceptor;
  boost::asio::steady_timer m_retryTimer;
  bool m_stopped = false;
  std::shared_ptr<TlsContext> m_tlsContext;
  std::atomic<bool> m_started{false};

  std::mutex m_callbackMutex;
  std::condition_variable m_callbackDone;
  NewConnectionCallback m_callback = nullptr;
  void* m_userData = nullptr;
  bool m_closed = false;
  // One entry per callback in progress.
  std::vector<std::thread::id> m_callers;
};

}  // namespace Zorvan::Nw
