#include "tls_stream.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/system/system_error.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>

namespace Zorvan::Nw {
namespace tls_socket_bio {

// Runs f with SIGPIPE blocked on this thread and takes back a SIGPIPE that
// f raised, so that a write to a peer that has gone cannot end the program.
template <typename F>
int withoutSigpipe(F&& f) {
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &before);
  sigset_t pending;
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  const int result = f();
  const int savedErrno = errno;
  if (result < 0 && savedErrno == EPIPE && !wasPending) {
    const timespec none{0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = savedErrno;
  return result;
}

int (*socketWrite)(BIO*, const char*, int) = nullptr;

// A send with MSG_NOSIGNAL: OpenSSL's own socket write uses write(), which
// raises SIGPIPE on a connection the peer has reset.
ssize_t sendWithoutSignal(int descriptor, const void* data, size_t size) {
  ssize_t written;
  do {
    written = ::send(descriptor, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (written < 0 && errno == EINTR);
  return written;
}

bool mustWait() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// The socket BIO in every respect but its write, which is write.
const BIO_METHOD* method(int (*write)(BIO*, const char*, int)) {
  static BIO_METHOD* const made = [write] {
    const BIO_METHOD* socket = BIO_s_socket();
    socketWrite = BIO_meth_get_write(socket);
    BIO_METHOD* own = BIO_meth_new(BIO_TYPE_SOCKET, "socket without SIGPIPE");
    if (own == nullptr)
      return own;
    BIO_meth_set_write(own, write);
    BIO_meth_set_read(own, BIO_meth_get_read(socket));
    BIO_meth_set_puts(own, BIO_meth_get_puts(socket));
    BIO_meth_set_gets(own, BIO_meth_get_gets(socket));
    BIO_meth_set_ctrl(own, BIO_meth_get_ctrl(socket));
    BIO_meth_set_create(own, BIO_meth_get_create(socket));
    BIO_meth_set_destroy(own, BIO_meth_get_destroy(socket));
    return own;
  }();
  return made;
}

// True when the kernel lists the tls upper-layer protocol, so that OpenSSL
// may hand it the records after the handshake.
bool kernelOffersTls() {
  static const bool offered = [] {
    std::ifstream file("/proc/sys/net/ipv4/tcp_available_ulp");
    std::string name;
    while (file >> name) {
      if (name == "tls")
        return true;
    }
    return false;
  }();
  return offered;
}

// What OpenSSL reads from the socket at most in one go with read-ahead.
constexpr size_t readBufferBytes = 64u << 10;

}  // namespace tls_socket_bio

TlsStream::TlsStream(TcpSocket socket, boost::asio::ssl::context& context)
    : m_socket(std::move(socket)) {
  const auto fail = [](const char* what) {
    const unsigned long code = ERR_get_error();
    throw boost::system::system_error(
        boost::system::error_code(static_cast<int>(code), boost::asio::error::get_ssl_category()),
        what);
  };
  ERR_clear_error();
  m_ssl = SSL_new(context.native_handle());
  if (m_ssl == nullptr)
    fail("SSL_new");
  m_socket.non_blocking(true);
  BIO* bio = BIO_new(tls_socket_bio::method(&TlsStream::writeToSocket));
  if (bio == nullptr)
    fail("BIO_new");
  BIO_set_fd(bio, m_socket.native_handle(), BIO_NOCLOSE);
  BIO_set_app_data(bio, this);
  SSL_set_bio(m_ssl, bio, bio);
  SSL_set_app_data(m_ssl, this);
  // A write that must wait is offered again from its own buffer, which
  // stays in place; partial writes stay off, so one call writes every
  // record of a message.
  SSL_set_mode(m_ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_clear_mode(m_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE);
  if (tls_socket_bio::kernelOffersTls()) {
    // The kernel then takes whole records from the socket itself, which
    // OpenSSL's read-ahead would take first.
    SSL_set_options(m_ssl, SSL_OP_ENABLE_KTLS);
  } else {
    // Several records per read of the socket while a large message
    // streams in; the buffer goes back whenever it is empty.
    SSL_set_read_ahead(m_ssl, 1);
    SSL_set_default_read_buffer_len(m_ssl, tls_socket_bio::readBufferBytes);
    SSL_set_mode(m_ssl, SSL_MODE_RELEASE_BUFFERS);
  }
}

TlsStream::~TlsStream() { SSL_free(m_ssl); }

void TlsStream::set_verify_mode(boost::asio::ssl::verify_mode mode) {
  std::lock_guard lock(m_mutex);
  SSL_set_verify(m_ssl, mode, SSL_get_verify_callback(m_ssl));
}

void TlsStream::set_verify_callback(VerifyFunction callback, boost::system::error_code& error) {
  std::lock_guard lock(m_mutex);
  m_verify = std::move(callback);
  SSL_set_verify(m_ssl, SSL_get_verify_mode(m_ssl), &TlsStream::verifyThroughCallback);
  error = {};
}

int TlsStream::verifyThroughCallback(int preverified, X509_STORE_CTX* store) {
  auto* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* stream = ssl != nullptr ? static_cast<TlsStream*>(SSL_get_app_data(ssl)) : nullptr;
  if (stream == nullptr || !stream->m_verify)
    return preverified;
  boost::asio::ssl::verify_context context(store);
  try {
    return stream->m_verify(preverified != 0, context) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

void TlsStream::prepareHandshake(boost::asio::ssl::stream_base::handshake_type type) {
  std::lock_guard lock(m_mutex);
  if (type == boost::asio::ssl::stream_base::client)
    SSL_set_connect_state(m_ssl);
  else
    SSL_set_accept_state(m_ssl);
}

TlsStep TlsStream::handshakeStep() {
  std::lock_guard lock(m_mutex);
  ERR_clear_error();
  const int result = SSL_do_handshake(m_ssl);
  if (result == 1)
    return {};
  return stepAfter(result);
}

void TlsStream::handshake(boost::asio::ssl::stream_base::handshake_type type) {
  prepareHandshake(type);
  for (;;) {
    const TlsStep step = handshakeStep();
    if (step.error)
      throw boost::system::system_error(step.error, "handshake");
    if (step.wait == TlsStep::none)
      return;
    pollfd ready{m_socket.native_handle(),
                 static_cast<short>(step.wait == TlsStep::readable ? POLLIN : POLLOUT), 0};
    if (::poll(&ready, 1, -1) < 0 && errno != EINTR)
      throw boost::system::system_error(
          boost::system::error_code(errno, boost::system::system_category()), "poll");
  }
}

TlsStep TlsStream::readSome(void* data, size_t size) {
  std::lock_guard lock(m_mutex);
  auto* bytes = static_cast<unsigned char*>(data);
  size_t total = 0;
  // OpenSSL returns one record per call; what read-ahead brought in with it
  // goes out in the same step.
  while (total < size) {
    ERR_clear_error();
    size_t read = 0;
    const int result = SSL_read_ex(m_ssl, bytes + total, size - total, &read);
    if (result == 1) {
      total += read;
      continue;
    }
    if (total > 0)
      break;  // an error shows again on the next call
    return stepAfter(result);
  }
  return {total, TlsStep::none, {}};
}

TlsStep TlsStream::writeAll(const void* data, size_t size) {
  if (size == 0)
    return {};
  std::lock_guard lock(m_mutex);
  if (!m_accepted) {
    ERR_clear_error();
    size_t written = 0;
    // A message of one record goes out with one send anyway; the records of
    // a larger one are gathered in room that stays with the stream, since
    // allocating and freeing it for every message costs more than the sends.
    m_gathering = size > SSL3_RT_MAX_PLAIN_LENGTH && !kernelSends();
    if (m_gathering)
      m_gathered.reserve(gatherBytes);
    const int result = SSL_write_ex(m_ssl, data, size, &written);
    m_gathering = false;
    if (result != 1)
      return stepAfter(result);
    m_accepted = true;
  }
  // OpenSSL has taken the whole message; it is written once its last
  // gathered records are out.
  const int flushed = flushGathered();
  if (flushed == 0)
    return {0, TlsStep::writable, {}};
  m_accepted = false;
  if (flushed < 0)
    return {0, TlsStep::none, boost::system::error_code(errno, boost::system::system_category())};
  return {size, TlsStep::none, {}};
}

int TlsStream::flushGathered() {
  while (m_gatheredSent < m_gathered.size()) {
    const ssize_t written =
        tls_socket_bio::sendWithoutSignal(m_socket.native_handle(), m_gathered.data() + m_gatheredSent,
                                          m_gathered.size() - m_gatheredSent);
    if (written < 0)
      return tls_socket_bio::mustWait() ? 0 : -1;
    m_gatheredSent += static_cast<size_t>(written);
  }
  m_gatheredSent = 0;
  m_gathered.clear();
  return 1;
}

int TlsStream::writeToSocket(BIO* bio, const char* data, int size) {
#ifdef BIO_FLAGS_KTLS_TX_CTRL_MSG
  // A record other than application data on a kernel-TLS socket goes with
  // its type in a control message, which only OpenSSL's own write sends.
  if (BIO_test_flags(bio, BIO_FLAGS_KTLS_TX_CTRL_MSG) != 0)
    return tls_socket_bio::withoutSigpipe([&] { return tls_socket_bio::socketWrite(bio, data, size); });
#endif
  auto* stream = static_cast<TlsStream*>(BIO_get_app_data(bio));
  BIO_clear_retry_flags(bio);
  const auto count = static_cast<size_t>(size);
  // Whatever was gathered goes before anything else; the records of one
  // message are gathered while there is room, so that they take few sends.
  const bool fits = stream->m_gathering && stream->m_gathered.size() + count <= gatherBytes;
  if (!fits) {
    const int flushed = stream->flushGathered();
    if (flushed <= 0) {
      if (flushed == 0)
        BIO_set_retry_write(bio);
      return -1;
    }
  }
  if (stream->m_gathering && count <= gatherBytes) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    stream->m_gathered.insert(stream->m_gathered.end(), bytes, bytes + count);
    return size;
  }
  const ssize_t written = tls_socket_bio::sendWithoutSignal(stream->m_socket.native_handle(), data, count);
  if (written < 0 && tls_socket_bio::mustWait())
    BIO_set_retry_write(bio);
  return static_cast<int>(written);
}

bool TlsStream::kernelSends() {
#ifdef BIO_get_ktls_send
  return BIO_get_ktls_send(SSL_get_wbio(m_ssl)) != 0;
#else
  return false;
#endif
}

bool TlsStream::hasBuffered() {
  std::lock_guard lock(m_mutex);
  return SSL_has_pending(m_ssl) == 1;
}

TlsStep TlsStream::stepAfter(int result) {
  const int savedErrno = errno;
  switch (SSL_get_error(m_ssl, result)) {
  case SSL_ERROR_WANT_READ:
    return {0, TlsStep::readable, {}};
  case SSL_ERROR_WANT_WRITE:
    return {0, TlsStep::writable, {}};
  case SSL_ERROR_ZERO_RETURN:
    return {0, TlsStep::none, boost::asio::error::eof};
  case SSL_ERROR_SYSCALL:
    if (ERR_peek_error() == 0 && savedErrno != 0)
      return {0, TlsStep::none,
              boost::system::error_code(savedErrno, boost::system::system_category())};
    return {0, TlsStep::none, boost::asio::ssl::error::stream_truncated};
  default: {
    const unsigned long code = ERR_get_error();
    if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
      return {0, TlsStep::none, boost::asio::ssl::error::stream_truncated};
    return {0, TlsStep::none,
            boost::system::error_code(static_cast<int>(code),
                                      boost::asio::error::get_ssl_category())};
  }
  }
}

void TlsStream::sendCloseNotify() {
  std::lock_guard lock(m_mutex);
  // The peer's close_notify counts as received, so nothing is read, and
  // the socket does not block: a peer that never answers cannot hold the
  // calling thread, usually one of the library's two I/O threads.
  SSL_set_shutdown(m_ssl, SSL_get_shutdown(m_ssl) | SSL_RECEIVED_SHUTDOWN);
  ERR_clear_error();
  SSL_shutdown(m_ssl);
  ERR_clear_error();
}

}  // namespace Zorvan::Nw
