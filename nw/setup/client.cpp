/*
 * Drives one outgoing connection attempt as a chain of asynchronous steps: resolve the host, walk
 * its endpoints, arm the time limit, send any preamble, then move the socket into a set-up object
 * that answers through finish(). An atomic state settles the race between progress on the strand
 * and cancel() on another thread, since each side moves on only from the state it expects. Once
 * TCP is connected the state stays put, and m_reported tells late completions to stop.
 * Certificates have to be loaded before start().
 */
#include "client.h"

#include "connection_setup_client.h"
#include "connection_setup_server.h"
#include "messaging/close_on_exec.h"
#include "messaging/connection_handle.h"
#include "messaging/frame.h"
#include "messaging/io_context.h"
#include "messaging/message_stream.h"
#include "throw_on_error.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <openssl/ssl.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace Zorvan::Nw {
namespace {

// Atomic because one thread may set it while a strand on another reads it. An attempt reads it
// when it arms its timer, so a change leaves timers already running alone.
std::atomic<std::chrono::steady_clock::duration> g_setupTimeLimit{std::chrono::seconds(30)};

std::shared_ptr<boost::asio::ssl::context> makeTlsContext() {
  namespace ssl = boost::asio::ssl;
  // The generic tls method negotiates among several versions; equal minimum and maximum leave just
  // 1.3.
  auto context = std::make_shared<ssl::context>(ssl::context::tls);
  SSL_CTX* native = context->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1)
    throw std::runtime_error("cannot limit the TLS context to TLS 1.3");
  context->set_options(ssl::context::no_compression);
  context->set_default_verify_paths();
  return context;
}

// An address and port given as numbers name their one endpoint: the
// resolver, which runs on a thread of its own, would only hand them back.
std::optional<boost::asio::ip::tcp::resolver::results_type> numericEndpoint(const HostText& host) {
  boost::system::error_code error;
  const boost::asio::ip::address address = boost::asio::ip::make_address(host.name, error);
  // The digit test keeps out signs and blanks, which stoul would accept, and the length limit
  // keeps it from overflowing: 99999 still parses, then fails the range check below. A name such
  // as "localhost" already fails make_address and goes to the resolver.
  if (error || host.port.empty() || host.port.size() > 5 ||
      host.port.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const unsigned long port = std::stoul(host.port);
  if (port > 65535)
    return std::nullopt;
  return boost::asio::ip::tcp::resolver::results_type::create(
      boost::asio::ip::tcp::endpoint(address, static_cast<uint16_t>(port)), host.name, host.port);
}

}  // namespace

HostText splitHostText(const std::string& text) {
  // "host:8080" gives "host" and "8080", "host:" gives an empty port, and "::1" gives an empty
  // name with port ":1".
  const size_t colon = text.find(':');
  if (colon == std::string::npos)
    return {text, Client::defaultPort};
  return {text.substr(0, colon), text.substr(colon + 1)};
}

void Client::setSetupTimeLimit(std::chrono::steady_clock::duration limit) { g_setupTimeLimit = limit; }

std::chrono::steady_clock::duration Client::setupTimeLimit() { return g_setupTimeLimit.load(); }

Client::Client(std::string hostText, bool tls, bool legacy, std::vector<uint8_t> preamble,
               bool cloudServer, StatusCallback statusCallback, VerifyCallback verifyCallback,
               zorvan_nw_connection** connectionOut)
    : m_tlsContext(legacy ? nullptr : makeTlsContext()),
      m_strand(boost::asio::make_strand(libraryContext())),
      m_socket(libraryContext()),
      m_setupTimer(m_strand),
      m_hostText(std::move(hostText)),
      m_tls(tls),
      m_preamble(std::move(preamble)),
      m_cloudServer(cloudServer),
      m_legacy(legacy),
      m_statusCallback(std::move(statusCallback)),
      m_verifyCallback(std::move(verifyCallback)),
      m_connectionOut(connectionOut) {}

Client::~Client() = default;

// Needs a client that is not legacy, since m_tlsContext is null there.
void Client::useCertificate(const char* certificate, size_t certificateSize, const char* key,
                            size_t keySize, const char* dh, size_t dhSize) {
  namespace ssl = boost::asio::ssl;
  boost::system::error_code error;
  m_tlsContext->use_certificate_chain(boost::asio::buffer(certificate, certificateSize), error);
  throwOnError(error, "use_certificate_chain");
  // The chain goes in first so that OpenSSL can check the key against its certificate and refuse a
  // mismatched pair here, not during a handshake.
  m_tlsContext->use_private_key(boost::asio::buffer(key, keySize), ssl::context::pem, error);
  throwOnError(error, "use_private_key");
  if (dh != nullptr && dhSize > 0) {
    m_tlsContext->use_tmp_dh(boost::asio::buffer(dh, dhSize), error);
    throwOnError(error, "use_tmp_dh");
  }
}

// Compare and exchange: when the strand and cancel() both try to leave the same state, one
// succeeds and the other gets false and must give way.
bool Client::moveState(ClientState from, ClientState to) {
  auto expected = static_cast<int32_t>(from);
  return m_state.compare_exchange_strong(expected, static_cast<int32_t>(to));
}

template <typename Body>
void Client::guarded(Body&& body) {
  try {
    std::forward<Body>(body)();
  } catch (const std::exception&) {
    finish(nullptr, ZORVAN_NW_STATUS_UNKNOWN_ERROR);
  }
}

void Client::start() {
  // A second start(), or one after cancel(), finds the state already moved and does nothing, not
  // even report.
  if (!moveState(ClientState::New, ClientState::Resolving))
    return;
  try {
    m_host = splitHostText(m_hostText);
    if (auto numeric = numericEndpoint(m_host)) {
      // Posted, not called, so that onResolved runs on the strand as it does after a real lookup,
      // and a failure in it cannot call the status callback from inside start().
      boost::asio::post(m_strand, [self = shared_from_this(), results = std::move(*numeric)] {
        self->guarded([&] { self->onResolved({}, results); });
      });
      return;
    }
    // The handler holds the resolver, because destroying it would cancel the lookup.
    auto resolver = std::make_shared<Resolver>(m_strand);
    resolver->async_resolve(
        m_host.name, m_host.port, boost::asio::ip::resolver_base::flags(),
        boost::asio::bind_executor(
            m_strand, [self = shared_from_this(), resolver](const boost::system::error_code& error,
                                                            Resolver::results_type results) {
              self->guarded([&] { self->onResolved(error, results); });
            }));
  } catch (const std::exception&) {
    finish(nullptr, ZORVAN_NW_STATUS_UNKNOWN_ERROR);
  }
}

void Client::onResolved(const boost::system::error_code& error,
                        const Resolver::results_type& results) {
  if (error) {
    if (state() != ClientState::Cancelled)
      finish(nullptr, ZORVAN_NW_STATUS_NAME_NOT_RESOLVED);
    return;
  }
  // Fails when cancel() came during the lookup; the result is then dropped.
  if (!moveState(ClientState::Resolving, ClientState::Connecting))
    return;
  // not_found is the error an empty result list ends with, as no endpoint was tried that could
  // leave one of its own.
  connectFrom(results, results.begin(), boost::asio::error::not_found);
}

// Tries the resolved endpoints in order, as Boost.Asio's range connect does,
// but opens each socket itself, so that it is close-on-exec before it
// connects.
void Client::connectFrom(const Resolver::results_type& results,
                         Resolver::results_type::const_iterator next,
                         const boost::system::error_code& lastError) {
  // Checked before each endpoint: otherwise the walk could open the socket again after the close
  // that cancel() posted.
  if (state() == ClientState::Cancelled)
    return;
  if (next == results.end()) {
    onConnected(lastError);
    return;
  }
  boost::system::error_code error;
  // The socket may still be open from the endpoint that failed before, and opening an open socket
  // is an error.
  m_socket.close(error);
  m_socket.open(next->endpoint().protocol(), error);
  if (error) {
    connectFrom(results, std::next(next), error);
    return;
  }
  setCloseOnExec(m_socket);
  m_socket.async_connect(
      next->endpoint(),
      boost::asio::bind_executor(m_strand, [self = shared_from_this(), results, next](
                                               const boost::system::error_code& error) {
        self->guarded([&] {
          // An aborted connect means the socket was closed under it, so the walk ends. Other
          // errors, such as a refusal, move on to the next endpoint, and the last of them reaches
          // onConnected().
          if (!error || error == boost::asio::error::operation_aborted)
            self->onConnected(error);
          else
            self->connectFrom(results, std::next(next), error);
        });
      }));
}

void Client::onConnected(const boost::system::error_code& error) {
  if (error) {
    if (state() == ClientState::Cancelled)
      return;
    closeSocket();
    finish(nullptr, ZORVAN_NW_STATUS_ASYNC_CONNECT_FAILED);
    return;
  }
  // cancel() can win after the connect succeeded but before this completion ran; the fresh
  // connection is then closed without a report.
  if (!moveState(ClientState::Connecting, ClientState::Connected)) {
    closeSocket();
    return;
  }
  // Armed before the preamble, so a peer that accepts but never reads is also bounded. Resolving
  // and connecting are not covered by this limit.
  startSetupTimer();
  if (m_preamble.empty())
    startSetup();
  else
    writePreamble();
}

void Client::writePreamble() {
  // The write reads straight from m_preamble, which lives until completion because the handler
  // holds self.
  asyncWriteAll(m_socket, m_preamble.data(), m_preamble.size(),
                boost::asio::bind_executor(m_strand, [self = shared_from_this()](
                                                         const boost::system::error_code& error,
                                                         size_t) {
                  self->guarded([&] { self->onPreambleWritten(error); });
                }));
}

void Client::onPreambleWritten(const boost::system::error_code& error) {
  if (error) {
    finish(nullptr, ZORVAN_NW_STATUS_UNKNOWN_ERROR);
    return;
  }
  startSetup();
}

void Client::startSetup() {
  if (m_reported)
    return;  // the time limit ran out during the preamble write
  if (m_cloudServer) {
    auto setup = std::make_shared<ConnectionSetupClientServer>(shared_from_this(),
                                                               std::move(m_socket), m_tlsContext, m_tls);
    // Kept as a weak pointer, like m_setup below: the set-up object is given a shared reference to
    // this client, and a strong one back would keep both alive for ever.
    m_serverSetup = setup;
    setup->start();
    return;
  }
  auto setup = std::make_shared<ConnectionSetupClient>(shared_from_this(), std::move(m_socket),
                                                       m_tlsContext, m_tls, m_legacy);
  m_setup = setup;
  // A legacy attempt exchanges no set-up messages, so it reports success at once.
  if (m_legacy)
    setup->finish();
  else
    setup->readSetupMessage();
}

void Client::startSetupTimer() {
  m_setupTimer.expires_after(setupTimeLimit());
  m_setupTimer.async_wait(boost::asio::bind_executor(
      m_strand, [self = shared_from_this()](const boost::system::error_code& error) {
        self->onSetupTimeout(error);
      }));
}

void Client::onSetupTimeout(const boost::system::error_code& error) {
  // An error means finish() cancelled the timer. The flag covers a timer that had already expired,
  // with its handler queued, when the cancel came.
  if (error || m_reported)
    return;
  // Closing ends whatever read, write or handshake is pending; its
  // completion then finds the attempt reported.
  if (auto setup = m_setup.lock())
    setup->abort();
  else if (auto serverSetup = m_serverSetup.lock())
    serverSetup->abort();
  else
    closeSocket();
  // Reported in the same turn on the strand, before the aborted operation's completion can run;
  // otherwise that one would report an unknown error first.
  finish(nullptr, ZORVAN_NW_STATUS_TIMEOUT);
}

void Client::closeSocket() {
  boost::system::error_code ignored;
  m_socket.close(ignored);
}

// Tries the states in the order an attempt passes through them, so one that advances between two
// tries is caught by the next. Before Connecting no socket is open and there is nothing to close.
// From Connected on, and for a second cancel, the answer is false.
bool Client::cancel() {
  if (moveState(ClientState::New, ClientState::Cancelled) ||
      moveState(ClientState::Resolving, ClientState::Cancelled))
    return true;
  if (moveState(ClientState::Connecting, ClientState::Cancelled)) {
    // The connect walk uses the socket on the strand; closing it from here
    // would race with it.
    boost::asio::post(m_strand, [self = shared_from_this()] { self->closeSocket(); });
    return true;
  }
  return false;
}

void Client::finish(std::shared_ptr<Connection> connection, zorvan_nw_status status) {
  if (m_reported)
    return;
  // Set before the callback runs, so a finish() reached from inside it is dropped.
  m_reported = true;
  // Also lets go of the reference to this client that the waiting handler holds, which would
  // otherwise last until the limit.
  m_setupTimer.cancel();
  // Stored before the callback, which may use the handle straight away.
  if (connection && m_connectionOut != nullptr)
    *m_connectionOut = newConnectionHandle(std::move(connection));
  m_statusCallback(status);
}

// Without a callback every certificate is refused.
bool Client::verify(const std::string& subject, const std::string& fingerprint) const {
  return m_verifyCallback ? m_verifyCallback(subject, fingerprint) : false;
}

}  // namespace Zorvan::Nw
