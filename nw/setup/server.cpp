/*
 * Accepts TCP connections in a loop and passes each socket to a ConnectionSetupServerServer, which
 * comes back through notifyNewConnection() when its set-up is done. The constructor already
 * listens, but nothing is accepted until one of the start methods has fixed the TLS context and
 * issued the first accept. From then on onAccept() keeps the loop going, at once after a success
 * and through m_retryTimer after an error, until stop() ends it. close() also shuts off the
 * callback and waits for calls still running on other threads.
 */
#include "server.h"

#include "connection_setup_server.h"
#include "messaging/close_on_exec.h"
#include "messaging/connection_handle.h"
#include "messaging/io_context.h"
#include "messaging/loop_monitor.h"
#include "throw_on_error.h"

#include <boost/system/system_error.hpp>

#include <openssl/ssl.h>

#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>

namespace Zorvan::Nw {
namespace {

// TLS 1.3 only; the compatibility workarounds of SSL_OP_ALL, no
// compression, and every older protocol version switched off as well.
constexpr uint64_t serverTlsOptions = 0x9E020850;

}  // namespace

// The address reuse option only helps when set before the bind. With port 0 the system picks a
// free port, which port() then reports.
Server::Server(std::string name, const boost::asio::ip::address_v4& address, uint16_t port)
    : m_name(std::move(name)), m_acceptor(libraryContext()), m_retryTimer(libraryContext()) {
  const boost::asio::ip::tcp::endpoint endpoint(address, port);
  m_acceptor.open(endpoint.protocol());
  setCloseOnExec(m_acceptor);
  m_acceptor.set_option(boost::asio::socket_base::reuse_address(true));
  m_acceptor.bind(endpoint);
  m_acceptor.listen(SOMAXCONN);
}

Server::~Server() {
  boost::system::error_code ignored;
  m_acceptor.close(ignored);
}

// Gives 0 when the acceptor has no local endpoint, as after stop().
uint16_t Server::port() const {
  boost::system::error_code error;
  const auto endpoint = m_acceptor.local_endpoint(error);
  return error ? 0 : endpoint.port();
}

std::shared_ptr<Server::TlsContext> Server::newTlsContext() {
  auto context = std::make_shared<TlsContext>(TlsContext::tls_server);
  SSL_CTX* native = context->native_handle();
  // Minimum and maximum are both pinned to TLS 1.3, so a peer offering only older versions fails
  // the handshake.
  if (SSL_CTX_set_min_proto_version(native, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1)
    throw std::runtime_error("cannot limit the TLS context to TLS 1.3");
  SSL_CTX_set_options(native, serverTlsOptions);
  return context;
}

std::shared_ptr<Server::TlsContext> Server::initTls(const PemTexts& texts) {
  auto context = newTlsContext();
  boost::system::error_code error;
  context->use_certificate_chain(boost::asio::buffer(texts.certificate.data(), texts.certificate.size()),
                                 error);
  throwOnError(error, "use_certificate_chain");
  // Loaded after the certificate, so that OpenSSL can compare the two and a key that does not
  // belong to it fails here, not in a later handshake.
  context->use_private_key(boost::asio::buffer(texts.key.data(), texts.key.size()),
                           TlsContext::pem, error);
  throwOnError(error, "use_private_key");
  if (!texts.dh.empty()) {
    context->use_tmp_dh(boost::asio::buffer(texts.dh.data(), texts.dh.size()), error);
    throwOnError(error, "use_tmp_dh");
  }
  return context;
}

std::shared_ptr<Server::TlsContext> Server::initTlsFromFiles(const PemFiles& files) {
  auto context = newTlsContext();
  boost::system::error_code error;
  // Same order as in initTls(): each step throws on failure, so a half-loaded context never
  // reaches the caller.
  context->use_certificate_chain_file(files.certificate, error);
  throwOnError(error, "use_certificate_chain_file");
  context->use_private_key_file(files.key, TlsContext::pem, error);
  throwOnError(error, "use_private_key_file");
  if (!files.dh.empty()) {
    context->use_tmp_dh_file(files.dh, error);
    throwOnError(error, "use_tmp_dh_file");
  }
  return context;
}

zorvan_nw_status Server::setNewConnectionCallback(NewConnectionCallback callback, void* userData) {
  std::lock_guard config(m_configMutex);
  if (m_started.load())
    return ZORVAN_NW_STATUS_SERVER_ALREADY_STARTED;
  // Taken inside m_configMutex, as notifyNewConnection() reads both fields under this second lock
  // alone. Code that needs both locks must keep this order.
  std::lock_guard lock(m_callbackMutex);
  m_callback = callback;
  m_userData = userData;
  return ZORVAN_NW_STATUS_SUCCESS;
}

zorvan_nw_status Server::start() {
  std::lock_guard config(m_configMutex);
  return startLocked(nullptr);
}

zorvan_nw_status Server::startTls(const PemTexts& texts) {
  std::lock_guard config(m_configMutex);
  // Tested before loading, so a started server answers with the status even when the PEM texts are
  // bad, instead of throwing.
  if (m_started.load())
    return ZORVAN_NW_STATUS_SERVER_ALREADY_STARTED;
  return startLocked(initTls(texts));
}

zorvan_nw_status Server::startTls(const PemFiles& files) {
  std::lock_guard config(m_configMutex);
  if (m_started.load())
    return ZORVAN_NW_STATUS_SERVER_ALREADY_STARTED;
  return startLocked(initTlsFromFiles(files));
}

// The caller holds m_configMutex, which makes the test and the store of m_started one step. The
// test is repeated here because start() relies on it.
zorvan_nw_status Server::startLocked(std::shared_ptr<TlsContext> tlsContext) {
  if (m_started.load())
    return ZORVAN_NW_STATUS_SERVER_ALREADY_STARTED;
  // Installed only when fully loaded: a failed TLS start leaves the server
  // as it was, and a later plain start is plain.
  if (tlsContext)
    m_tlsContext = std::move(tlsContext);
  m_started.store(true);
  doAccept();
  return ZORVAN_NW_STATUS_SUCCESS;
}

// Called with m_configMutex held.
void Server::doAccept() {
  if (m_stopped || !m_acceptor.is_open())
    return;
  // The handler's reference keeps the server alive while an accept is pending, so an owner that
  // merely drops its pointer does not end the loop; stop() does, by closing the acceptor.
  m_acceptor.async_accept(libraryContext(),
                          [self = shared_from_this()](const boost::system::error_code& error,
                                                      boost::asio::ip::tcp::socket socket) {
                            self->onAccept(error, std::move(socket));
                          });
}

void Server::onAccept(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket) {
  if (!error) {
    // The context is fixed once started, so it is read without the lock. A
    // set-up that cannot be made drops its socket, which closes it.
    try {
      // Close-on-exec belongs to the single descriptor, so the accepted socket needs it set again.
      setCloseOnExec(socket);
      ConnectionSetupServerServer::begin(shared_from_this(), std::move(socket), m_tlsContext);
    } catch (const std::exception&) {
    }
  }
  // Taken only after the hand-over, so the set-up is begun without holding the lock. If stop() got
  // in before this point, doAccept() returns without a new accept.
  std::lock_guard config(m_configMutex);
  if (!error) {
    doAccept();
    return;
  }
  if (m_stopped)
    return;
  // Out of descriptors or memory, or the peer gave up while queued: the
  // loop must go on, but not spin while the cause lasts.
  m_retryTimer.expires_after(acceptRetryPause);
  m_retryTimer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
    if (error)
      return;
    // A wait that had already expired when stop() cancelled the timer still arrives here without
    // an error; m_stopped then keeps doAccept() from going on.
    std::lock_guard config(self->m_configMutex);
    self->doAccept();
  });
}

bool Server::stop() {
  std::lock_guard config(m_configMutex);
  // Set even when the acceptor is closed already, and under the same lock as doAccept(), so no
  // accept can be issued afterwards.
  m_stopped = true;
  m_retryTimer.cancel();
  if (!m_acceptor.is_open())
    return false;
  boost::system::error_code ignored;
  m_acceptor.close(ignored);
  return true;
}

void Server::close() {
  // Called before m_callbackMutex is taken, since stop() locks m_configMutex and the reverse order
  // could deadlock with setNewConnectionCallback().
  stop();
  std::unique_lock lock(m_callbackMutex);
  m_closed = true;
  const auto caller = std::this_thread::get_id();
  // Entries of the calling thread do not count, or close() inside the callback would wait for
  // itself. With callbacks running on threads A and B, a close() from A returns once only A's
  // entry is left; an empty list passes at once.
  m_callbackDone.wait(lock, [&] {
    return std::all_of(m_callers.begin(), m_callers.end(),
                       [&](const std::thread::id& id) { return id == caller; });
  });
}

bool Server::notifyNewConnection(const std::shared_ptr<Connection>& connection) {
  std::unique_lock lock(m_callbackMutex);
  if (m_closed)
    return false;
  if (m_callback == nullptr) {
    // Nobody can ever set an event callback on it: its application messages
    // would wait for ever, holding an I/O thread.
    connection->discardApplicationMessages();
    return true;
  }
  // Copied under the lock, because the call itself runs without it.
  const NewConnectionCallback callback = m_callback;
  void* const userData = m_userData;
  zorvan_nw_connection* handle = newConnectionHandle(connection);
  const auto caller = std::this_thread::get_id();
  // Entered before the unlock, so that a close() from another thread finds the entry and waits for
  // this call.
  m_callers.push_back(caller);
  // The callback may call close(), which locks this mutex itself and would deadlock if it were
  // still held here.
  lock.unlock();
  callCaller(callback, userData, handle);
  lock.lock();
  // Removes a single entry, so another call in progress on the same thread stays counted.
  m_callers.erase(std::find(m_callers.begin(), m_callers.end(), caller));
  m_callbackDone.notify_all();
  return true;
}

}  // namespace Zorvan::Nw
