#pragma once

#include "messaging/asio.h"
#include "messaging/connection.h"
#include "messaging/socket_variant.h"

#include <zorvan/nw.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Zorvan::Nw {

class ConnectionSetupClient;
class ConnectionSetupServer;

enum class ClientState : int32_t { New = 0, Resolving = 1, Connecting = 2, Connected = 3, Cancelled = 4 };

// A host text split into the name and the port text handed to the resolver.
struct HostText {
  std::string name;
  std::string port;
};
// "5450" unless the text has a ':': then the name is what precedes the first
// ':' and the port everything after it. No brackets for IPv6 literals.
HostText splitHostText(const std::string& text);

// One outgoing connection attempt: resolve, connect to the first endpoint
// that accepts, write the preamble, hand the socket to the set-up exchange.
// It reports once through the status callback, never after a successful
// cancel.
//
// Every completion, the cancel's close while connecting and the set-up's
// completions and time limit run on the client's strand, so the socket is
// never used from two threads and the one-report rule needs no lock.
class Client : public std::enable_shared_from_this<Client> {
public:
  using StatusCallback = std::function<void(zorvan_nw_status)>;
  using VerifyCallback = std::function<bool(const std::string& subject, const std::string& fingerprint)>;
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  static constexpr const char* defaultPort = "5450";

  // Needs the library initialised. Throws when the TLS context cannot be
  // made or the default verify paths cannot be loaded. A legacy client runs
  // as soon as TCP is connected and never speaks TLS, so it makes no TLS
  // context: loading the system's trusted certificates costs more than the
  // whole connect.
  Client(std::string hostText, bool tls, bool legacy, std::vector<uint8_t> preamble,
         bool cloudServer, StatusCallback statusCallback, VerifyCallback verifyCallback,
         zorvan_nw_connection** connectionOut);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // PEM texts; throws a system error naming the failed step.
  void useCertificate(const char* certificate, size_t certificateSize, const char* key,
                      size_t keySize, const char* dh, size_t dhSize);
  void start();
  bool cancel();

  // The one report: stores a handle on connection, if given, then calls the
  // status callback. Runs on the strand once the attempt has started; a
  // second report is dropped.
  void finish(std::shared_ptr<Connection> connection, zorvan_nw_status status);
  bool hasReported() const { return m_reported; }
  bool verify(const std::string& subject, const std::string& fingerprint) const;

  const std::string& hostText() const { return m_hostText; }
  ClientState state() const { return static_cast<ClientState>(m_state.load()); }
  Strand& strand() { return m_strand; }

  // The bound on the set-up from TCP connect to the report; shorter only in
  // tests.
  static void setSetupTimeLimit(std::chrono::steady_clock::duration limit);
  static std::chrono::steady_clock::duration setupTimeLimit();

private:
  using Resolver = boost::asio::ip::tcp::resolver;

  bool moveState(ClientState from, ClientState to);
  void onResolved(const boost::system::error_code& error, const Resolver::results_type& results);
  void connectFrom(const Resolver::results_type& results, Resolver::results_type::const_iterator next,
                   const boost::system::error_code& lastError);
  void onConnected(const boost::system::error_code& error);
  void writePreamble();
  void onPreambleWritten(const boost::system::error_code& error);
  void startSetup();
  void startSetupTimer();
  void onSetupTimeout(const boost::system::error_code& error);
  void closeSocket();
  // Runs body, and reports -1 when it throws: a completion that throws on
  // an I/O thread would otherwise leave the caller waiting for ever.
  template <typename Body>
  void guarded(Body&& body);

  std::shared_ptr<boost::asio::ssl::context> m_tlsContext;
  std::atomic<int32_t> m_state{static_cast<int32_t>(ClientState::New)};
  Strand m_strand;
  TcpSocket m_socket;
  boost::asio::steady_timer m_setupTimer;
  std::weak_ptr<ConnectionSetupClient> m_setup;
  std::weak_ptr<ConnectionSetupServer> m_serverSetup;
  bool m_reported = false;
  const std::string m_hostText;
  HostText m_host;
  const bool m_tls;
  const std::vector<uint8_t> m_preamble;
  const bool m_cloudServer;
  const bool m_legacy;
  const StatusCallback m_statusCallback;
  const VerifyCallback m_verifyCallback;
  zorvan_nw_connection** const m_connectionOut;
};

}  // namespace Zorvan::Nw
