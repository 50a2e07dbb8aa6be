#pragma once

#include "asio.h"

#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/ssl/verify_context.hpp>

#include <openssl/ssl.h>

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace Zorvan::Nw {

using TcpSocket = boost::asio::ip::tcp::socket;

// What one non-blocking step of a TLS stream did: bytes moved, or what the
// socket must become before the same step is tried again, or an error.
struct TlsStep {
  enum Wait { none, readable, writable };
  size_t bytes = 0;
  Wait wait = none;
  boost::system::error_code error;
};

// A TLS session run by OpenSSL straight on the socket's descriptor: records
// are read and written by the kernel calls OpenSSL makes itself, with
// read-ahead, instead of being copied through a pair of memory buffers. The
// socket is non-blocking; the asynchronous operations wait for it through
// Asio and run their steps on the completion handler's executor. Every
// OpenSSL call holds the stream's mutex, so the I/O strand and a sending or
// reading caller may use one stream from different threads. A message is
// written with one SSL_write without partial writes: after a step that must
// wait, the same bytes are offered again until all their records are out.
// Where the kernel offers TLS (the tls upper-layer protocol), OpenSSL hands
// the records to it after the handshake.
class TlsStream {
public:
  using executor_type = TcpSocket::executor_type;
  using VerifyFunction = std::function<bool(bool, boost::asio::ssl::verify_context&)>;

  // Throws boost::system::system_error when no session can be made.
  TlsStream(TcpSocket socket, boost::asio::ssl::context& context);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  executor_type get_executor() { return m_socket.get_executor(); }
  TcpSocket& next_layer() { return m_socket; }
  SSL* native_handle() { return m_ssl; }

  // As for Asio's TLS stream: the mode and the callback of the peer check.
  void set_verify_mode(boost::asio::ssl::verify_mode mode);
  void set_verify_callback(VerifyFunction callback, boost::system::error_code& error);

  // Blocks until the handshake is done; throws boost::system::system_error.
  void handshake(boost::asio::ssl::stream_base::handshake_type type);
  // The handler gets (error).
  template <typename Handler>
  auto async_handshake(boost::asio::ssl::stream_base::handshake_type type, Handler&& handler) {
    prepareHandshake(type);
    return boost::asio::async_compose<Handler, void(boost::system::error_code)>(
        StepOp<HandshakeStep, false>(*this, HandshakeStep{this}), handler, m_socket);
  }
  // Read and write some bytes as Asio's streams do; the handler gets
  // (error, bytes) and never runs inside the call.
  template <typename MutableBuffers, typename Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    const boost::asio::mutable_buffer first = *boost::asio::buffer_sequence_begin(buffers);
    return boost::asio::async_compose<Handler, void(boost::system::error_code, size_t)>(
        StepOp<ReadStep, true>(*this, ReadStep{this, first}), handler, m_socket);
  }
  template <typename ConstBuffers, typename Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    const boost::asio::const_buffer first = *boost::asio::buffer_sequence_begin(buffers);
    return boost::asio::async_compose<Handler, void(boost::system::error_code, size_t)>(
        StepOp<WriteStep, true>(*this, WriteStep{this, first}), handler, m_socket);
  }

  // One non-blocking read of as many plain bytes as are there, up to size.
  TlsStep readSome(void* data, size_t size);
  // One non-blocking step of writing all size bytes: all of them, or a wait
  // after which the same bytes must be offered again (some of their records
  // may be out already).
  TlsStep writeAll(const void* data, size_t size);
  // True when OpenSSL holds bytes read from the socket and not yet returned:
  // the socket may then stay quiet while a read still has something.
  bool hasBuffered();
  // Sends close_notify once without waiting for the peer's: nothing is
  // read, and a socket that takes nothing more loses it. Errors are ignored.
  void sendCloseNotify();

private:
  // A step that waits on the socket until it goes through, completing on
  // the handler's executor and never inside the initiating call.
  template <typename Step, bool WithBytes>
  class StepOp {
  public:
    StepOp(TlsStream& stream, Step step) : m_stream(stream), m_step(step) {}

    template <typename Self>
    void operator()(Self& self, boost::system::error_code error = {}) {
      if (m_ready) {
        complete(self, m_result);
        return;
      }
      if (error) {
        complete(self, TlsStep{0, TlsStep::none, error});
        return;
      }
      const bool first = !m_started;
      m_started = true;
      const TlsStep result = m_step();
      if (result.wait != TlsStep::none) {
        m_stream.m_socket.async_wait(
            result.wait == TlsStep::readable ? TcpSocket::wait_read : TcpSocket::wait_write,
            std::move(self));
        return;
      }
      if (first) {
        m_result = result;
        m_ready = true;
        boost::asio::post(std::move(self));
        return;
      }
      complete(self, result);
    }

  private:
    template <typename Self>
    static void complete(Self& self, const TlsStep& result) {
      if constexpr (WithBytes)
        self.complete(result.error, result.bytes);
      else
        self.complete(result.error);
    }

    TlsStream& m_stream;
    Step m_step;
    TlsStep m_result;
    bool m_started = false;
    bool m_ready = false;
  };

  struct HandshakeStep {
    TlsStream* stream;
    TlsStep operator()() const { return stream->handshakeStep(); }
  };
  struct ReadStep {
    TlsStream* stream;
    boost::asio::mutable_buffer buffer;
    TlsStep operator()() const { return stream->readSome(buffer.data(), buffer.size()); }
  };
  struct WriteStep {
    TlsStream* stream;
    boost::asio::const_buffer buffer;
    TlsStep operator()() const { return stream->writeAll(buffer.data(), buffer.size()); }
  };

  void prepareHandshake(boost::asio::ssl::stream_base::handshake_type type);
  TlsStep handshakeStep();
  // What OpenSSL's answer to a call that returned result means; called with
  // the mutex held, right after the call.
  TlsStep stepAfter(int result);
  static int verifyThroughCallback(int preverified, X509_STORE_CTX* store);
  // The write of the socket's BIO: records of a message that SSL_write
  // makes are gathered up to gatherBytes and sent together; all others go
  // straight out, behind whatever was gathered.
  static int writeToSocket(BIO* bio, const char* data, int size);
  // Sends what was gathered: 1 when all of it is out, 0 when the socket
  // must take more first, -1 with errno set on failure.
  int flushGathered();
  // True when the kernel makes the records.
  bool kernelSends();

  // Room for a 64 KiB message's records with their framing: one send.
  static constexpr size_t gatherBytes = 80u << 10;

  TcpSocket m_socket;
  SSL* m_ssl = nullptr;
  std::mutex m_mutex;
  VerifyFunction m_verify;
  std::vector<uint8_t> m_gathered;
  size_t m_gatheredSent = 0;
  // Set during the SSL_write of a message larger than one record.
  bool m_gathering = false;
  // Set once OpenSSL has taken the message being written while some of its
  // records are still gathered.
  bool m_accepted = false;
};

}  // namespace Zorvan::Nw
