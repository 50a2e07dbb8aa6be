// Connections over loopback beside raw TCP with the same framing (blocking
// sockets, TCP_NODELAY) and ZeroMQ: the round trip of a 64-byte request and
// its response, in one process and between two (this program again, started
// as the answering peer, so that the client's wake-ups are its own; there
// raw TCP also once with the client polling before each blocking read, as
// the library's waiting caller may), and one-way streaming of 64 KiB and
// 1 MiB messages, plain and over TLS, the latter also beside OpenSSL alone
// on blocking sockets with read-ahead and the AES-GCM rate of the
// negotiated suite on 16 KiB blocks. Every figure is a rate, so a ratio
// above 1 means faster than the reference.
#include "comparison_reporter.h"

#include "messaging/client_connection.h"
#include "messaging/connection_limits.h"
#include "messaging/frame.h"
#include "messaging/io_context.h"
#include "messaging/message_handle.h"
#include "messaging/server_connection.h"
#include "spin_budget.h"
#include "support/child_process.h"

#include <zorvan/nw.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <zmq.h>

#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan::Nw;
using boost::asio::ip::tcp;

namespace {

// Times round trips and streams between two ends of a loopback connection, where each pair struct
// connects its ends in the constructor and takes them down in the destructor. A stream benchmark
// sends one batch and then blocks in Arrivals until the receiving side has counted it, so an
// iteration covers delivery and not just sending. The two-process round trips reach a child run of
// this program, which main diverts to runEchoPeer before it registers anything. The TLS benchmarks
// share one TlsSetup, and aesGcm depends on the cipher name that a TLS ConnectionPair leaves
// there, so the order of registration matters.
constexpr uint32_t requestSize = 64;
// Carried by the requests and events sent here; the callbacks branch on the message type and
// ignore this value, apart from copying it into the response.
constexpr uint32_t command = 300;
// Messages per iteration of a streaming benchmark: 4 MiB or 16 MiB.
int64_t batchOf(int64_t size) { return size >= (1 << 20) ? 16 : 64; }

// Fills the bytes from a linear congruential generator with a fixed start, so each run sends the
// same data.
std::vector<uint8_t> payload(size_t size) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245 + 12345;
    // Takes the top byte because the low bits of such a generator modulo 2^32 repeat after short
    // periods. The first step gives x = 3554416254, hence the byte 211.
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

// Counts what arrives until a batch is complete.
class Arrivals {
public:
  void add() {
    std::lock_guard lock(m_mutex);
    ++m_count;
    m_changed.notify_all();
  }
  // Blocks without a timeout, so the n messages must already be sent or on their way.
  void waitFor(int64_t n) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_count >= n; });
    // Subtracts instead of resetting, so early arrivals count toward the next batch: 70 counted
    // with n = 64 leaves 6.
    m_count -= n;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  // Messages counted but not yet claimed by waitFor; guarded by m_mutex.
  int64_t m_count = 0;
};

// Makes a throwaway self-signed certificate with the openssl command line tool and loads it into
// the server context. The library's connections and the OpenSSL reference use these same two
// contexts, which keeps their negotiation alike.
struct TlsSetup {
  TlsSetup() {
    // The process id keeps runs at the same time from overwriting each other's key and
    // certificate.
    dir = std::filesystem::temp_directory_path() / ("zorvan-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=bench -keyout " +
                                (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() +
                                " >/dev/null 2>&1";
    // Without the two files the server context cannot be loaded, so there is nothing to measure.
    if (std::system(command.c_str()) != 0)
      std::abort();
    server = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    server->use_certificate_chain_file((dir / "cert.pem").string());
    server->use_private_key_file((dir / "key.pem").string(), boost::asio::ssl::context::pem);
    client = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
    // With a minimum of TLS 1.3 on both ends, no benchmark can end up on an older protocol version
    // with other suites.
    SSL_CTX_set_min_proto_version(server->native_handle(), TLS1_3_VERSION);
    SSL_CTX_set_min_proto_version(client->native_handle(), TLS1_3_VERSION);
  }
  ~TlsSetup() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  std::shared_ptr<boost::asio::ssl::context> server;
  std::shared_ptr<boost::asio::ssl::context> client;
  // Empty until the first TLS ConnectionPair has finished its handshake; connectionStream and
  // aesGcm read it afterwards.
  std::string cipher;
};

TlsSetup& tlsSetup() {
  // Built on first use, so a run that touches no TLS benchmark generates no key. The directory is
  // removed when the static is destroyed at exit.
  static TlsSetup setup;
  return setup;
}

// A client and a server connection joined over loopback, both started; the
// server answers requests of the application command with the same bytes.
struct ConnectionPair {
  explicit ConnectionPair(bool tls) {
    auto& context = libraryIoContext()->context();
    // Port 0 lets the kernel choose a free port, which local_endpoint then reports.
    tcp::acceptor acceptor(context, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    tcp::socket near(context);
    tcp::socket far(context);
    // Connecting before accepting works on one thread because the kernel completes the connection
    // into the listen queue.
    near.connect(acceptor.local_endpoint());
    acceptor.accept(far);
    if (tls) {
      auto& setup = tlsSetup();
      TlsSocket clientSide{setup.client, std::make_unique<TlsStream>(std::move(near), *setup.client)};
      TlsSocket serverSide{setup.server, std::make_unique<TlsStream>(std::move(far), *setup.server)};
      // Both handshakes block until the other side answers, so one of them needs its own thread.
      std::thread handshake([&] { serverSide.stream->handshake(boost::asio::ssl::stream_base::server); });
      clientSide.stream->handshake(boost::asio::ssl::stream_base::client);
      handshake.join();
      setup.cipher = SSL_get_cipher_name(clientSide.stream->native_handle());
      client = std::make_shared<ClientConnection>(SocketVariant(std::move(clientSide)), false);
      server = std::make_shared<ServerConnection>("bench", SocketVariant(std::move(serverSide)));
    } else {
      client = std::make_shared<ClientConnection>(SocketVariant(std::move(near)), false);
      server = std::make_shared<ServerConnection>("bench", SocketVariant(std::move(far)));
    }
    // Set before start, so no message can arrive without a callback. A message of type 1 is
    // answered with its own bytes and any other type is counted as a stream arrival.
    server->setEventCallback([this](int32_t kind, zorvan_nw_message* handle) {
      if (kind == 0) {
        const auto& message = handle->message;
        if (message->type() == 1) {
          auto response = Message::createResponse(message->requestId(), message->command(),
                                                  message->dataSize(), message->data());
          response->setCompressionEnabled(compressResponses);
          server->send(response);
        } else {
          arrivals.add();
        }
      }
      // The callback owns the handle and frees it for every kind, not only for messages.
      delete handle;
    });
    client->start();
    server->start();
  }
  ~ConnectionPair() {
    // The callback captures this and uses arrivals, so it is removed before the connections stop
    // and the members go.
    server->setEventCallback(nullptr);
    client->stop();
    server->stop();
  }
  std::shared_ptr<ClientConnection> client;
  std::shared_ptr<ServerConnection> server;
  Arrivals arrivals;
  // Read for each response; the round trip sets it after the connections start but before its
  // first request.
  bool compressResponses = false;
};

// Ties the library's init and fini to a scope. It must be declared before any connection, since
// locals are destroyed in reverse order and the connections have to go before zorvan_nw_fini. The
// 64 MiB bound is four times the largest batch, 16 messages of 1 MiB.
struct Library {
  Library() {
    zorvan_nw_init();
    // A batch of 1 MiB messages is queued at once, as raw TCP's blocking
    // writes take it; the default bound would refuse most of it.
    ConnectionLimits::setSendQueueBytes(64ull << 20);
  }
  ~Library() { zorvan_nw_fini(); }
};

void connectionRoundTrip(benchmark::State& state) {
  Library library;
  ConnectionPair pair(false);
  // Argument 0 leaves compression off and 1 asks for it in both directions.
  const bool compression = state.range(0) != 0;
  pair.compressResponses = compression;
  const auto bytes = payload(requestSize);
  for (auto _ : state) {
    // A new request is built for each trip, so its construction is part of the measured time.
    auto request = Message::createRequest(command, requestSize, bytes.data());
    request->setCompressionEnabled(compression);
    if (!pair.client->sendAndWait(request, 10)) {
      state.SkipWithError("no response");
      break;
    }
  }
  // Counts the payload both ways, 128 bytes a trip, and leaves out the headers.
  state.SetBytesProcessed(state.iterations() * 2 * requestSize);
}

void connectionStream(benchmark::State& state, bool tls) {
  Library library;
  ConnectionPair pair(tls);
  const auto size = static_cast<uint32_t>(state.range(0));
  const int64_t batch = batchOf(size);
  // One message object is sent again and again, so the loop measures sending and not building or
  // copying the payload into a message.
  auto message = Message::createEvent(command, size, payload(size).data());
  message->setCompressionEnabled(false);
  for (auto _ : state) {
    for (int64_t i = 0; i < batch; ++i) {
      if (!pair.client->send(message)) {
        state.SkipWithError("send refused");
        return;
      }
    }
    // Waiting for the whole batch also keeps the send queue from growing from one iteration to the
    // next.
    pair.arrivals.waitFor(batch);
  }
  // Payload only: with 1 MiB messages an iteration counts 16 * 1,048,576 = 16,777,216 bytes.
  state.SetBytesProcessed(state.iterations() * batch * size);
  // The cipher name is set by now, because constructing the TLS pair did the handshake.
  state.SetLabel(tls ? tlsSetup().cipher : "");
}

void connectionStreamPlain(benchmark::State& state) { connectionStream(state, false); }
void connectionStreamTls(benchmark::State& state) { connectionStream(state, true); }

// Raw TCP with the same 16-byte framing and blocking sockets.
struct RawPair {
  RawPair() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address still has port 0 here, so the kernel picks one and getsockname writes it back
    // for the connect below.
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    near = socket(AF_INET, SOCK_STREAM, 0);
    connect(near, reinterpret_cast<sockaddr*>(&address), sizeof address);
    far = accept(listener, nullptr, nullptr);
    // The accepted connection does not depend on the listener, so one pair needs it no longer.
    close(listener);
    const int one = 1;
    setsockopt(near, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(far, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~RawPair() {
    // The peer thread sits in a blocking recv on far. Shutting near down makes that recv return 0,
    // readMessage return false and the thread's loop end; without it the join would never return.
    // The descriptors are closed only once the thread is done with them.
    shutdown(near, SHUT_RDWR);
    if (peer.joinable())
      peer.join();
    close(near);
    close(far);
  }
  static bool readAll(int fd, uint8_t* data, size_t size) {
    while (size > 0) {
      // recv may return fewer bytes than asked for, hence the loop. Zero means the other end has
      // closed and a negative value is an error; both give false.
      const ssize_t n = recv(fd, data, size, 0);
      if (n <= 0)
        return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  static bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
      // SIGPIPE that would end the process.
      const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0)
        return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  // Reads one framed message into buffer.
  static bool readMessage(int fd, std::vector<uint8_t>& buffer) {
    buffer.resize(16);
    if (!readAll(fd, buffer.data(), 16))
      return false;
    uint32_t length;
    // The payload length is the last four bytes of the 16-byte header, read in host byte order. A
    // 64-byte payload gives 64 here and a buffer of 80 bytes.
    std::memcpy(&length, buffer.data() + 12, 4);
    // Growing the vector keeps the header in place, so the echo loops can send the buffer back as
    // a whole message.
    buffer.resize(16 + length);
    return readAll(fd, buffer.data() + 16, length);
  }
  int near = -1;
  int far = -1;
  // Started by the benchmark function and joined by the destructor; it reads far while the
  // benchmark thread uses near.
  std::thread peer;
  Arrivals arrivals;
};

void rawTcpRoundTrip(benchmark::State& state) {
  RawPair pair;
  // Echoes header and payload unchanged until the pair's destructor shuts the connection down.
  pair.peer = std::thread([&] {
    std::vector<uint8_t> buffer;
    while (RawPair::readMessage(pair.far, buffer))
      RawPair::writeAll(pair.far, buffer.data(), buffer.size());
  });
  // Built once outside the loop, so the reference pays only for the socket calls.
  auto request = Message::createRequest(command, requestSize, payload(requestSize).data());
  std::vector<uint8_t> response;
  for (auto _ : state) {
    RawPair::writeAll(pair.near, request->buffer(), request->bufferSize());
    RawPair::readMessage(pair.near, response);
  }
  state.SetBytesProcessed(state.iterations() * 2 * requestSize);
}

void rawTcpStream(benchmark::State& state) {
  RawPair pair;
  // Counts a message only after its last byte has been read, which makes the batch wait below
  // cover the full transfer.
  pair.peer = std::thread([&] {
    std::vector<uint8_t> buffer;
    while (RawPair::readMessage(pair.far, buffer))
      pair.arrivals.add();
  });
  const auto size = static_cast<uint32_t>(state.range(0));
  const int64_t batch = batchOf(size);
  auto message = Message::createEvent(command, size, payload(size).data());
  for (auto _ : state) {
    for (int64_t i = 0; i < batch; ++i)
      RawPair::writeAll(pair.near, message->buffer(), message->bufferSize());
    pair.arrivals.waitFor(batch);
  }
  state.SetBytesProcessed(state.iterations() * batch * size);
}

// The answering side of the two-process round trips: this program again,
// started with --echo-peer=library (a libzorvan-nw server connection that
// answers each request with its bytes) or --echo-peer=raw (blocking sockets
// that send every framed message back). It prints "port N" and serves every
// connection made to it until its standard input closes.
int runEchoPeer(bool library) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return 1;
  // Stays empty for the raw peer, so that one runs without the library being initialised.
  std::optional<Library> running;
  if (library)
    running.emplace();
  std::printf("port %u\n", ntohs(address.sin_port));
  // Standard output is fully buffered when it is a pipe, and the parent waits for this line before
  // it connects.
  std::fflush(stdout);
  std::vector<std::shared_ptr<ServerConnection>> connections;
  std::vector<std::thread> echoes;
  for (;;) {
    // Waits for a new connection or for standard input, with no timeout.
    pollfd ready[2] = {{listener, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(ready, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    // Input is not read: poll also reports a hang-up that was not asked for, so any event here,
    // including the parent closing its end, ends the loop. It is tested before the listener, so
    // stopping wins over a waiting connection.
    if (ready[1].revents != 0)
      break;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!library) {
      // The thread owns this descriptor and closes it when the client goes away or a write fails.
      echoes.emplace_back([fd] {
        std::vector<uint8_t> buffer;
        while (RawPair::readMessage(fd, buffer) &&
               RawPair::writeAll(fd, buffer.data(), buffer.size())) {
        }
        close(fd);
      });
      continue;
    }
    tcp::socket accepted(libraryContext());
    // Hands the descriptor to the asio socket, which closes it from here on.
    accepted.assign(tcp::v4(), fd);
    auto server = std::make_shared<ServerConnection>("bench", SocketVariant(std::move(accepted)));
    // The callback belongs to the connection, which outlives it.
    ServerConnection* answering = server.get();
    // Captures the plain pointer, as a shared_ptr held by the connection's own callback would form
    // a cycle and keep the connection alive.
    server->setEventCallback([answering](int32_t kind, zorvan_nw_message* handle) {
      if (kind == 0 && handle->message->type() == 1) {
        const auto& message = handle->message;
        auto response = Message::createResponse(message->requestId(), message->command(),
                                                message->dataSize(), message->data());
        response->setCompressionEnabled(false);
        answering->send(response);
      }
      delete handle;
    });
    server->start();
    // Keeps the connection alive until the peer ends, even if its client has left long before.
    connections.push_back(std::move(server));
  }
  for (const auto& connection : connections) {
    connection->setEventCallback(nullptr);
    connection->stop();
  }
  // Releases the connections while the library is still initialised; running is destroyed only on
  // return.
  connections.clear();
  close(listener);
  // The raw echoes end when their clients close, which the benchmarks did.
  for (std::thread& echo : echoes)
    echo.join();
  return 0;
}

// Path of this executable, set in main before the benchmarks run and used to start the echo peers.
std::string g_program;

// The port of the answering peer of the kind, started once per run.
uint16_t echoPeerPort(bool library) {
  static std::map<bool, std::pair<std::unique_ptr<Zorvan::Test::ChildProcess>, uint16_t>> peers;
  // The first lookup of a kind creates an entry with a null program, which the test below takes as
  // not yet started. Later calls return the stored port.
  auto& [program, port] = peers[library];
  if (!program) {
    program = std::make_unique<Zorvan::Test::ChildProcess>(
        std::vector<std::string>{g_program, library ? "--echo-peer=library" : "--echo-peer=raw"});
    // The peer prints its line only after listen has succeeded, so a connect that follows this
    // read finds it listening.
    const auto line = program->readLine(std::chrono::seconds(30));
    if (!line || line->rfind("port ", 0) != 0)
      throw std::runtime_error("the echo peer did not start");
    // Skips the five characters of "port ", so "port 40123" gives 40123.
    port = static_cast<uint16_t>(std::stoi(line->substr(5)));
  }
  return port;
}

// Context switches of this whole process so far, voluntary or not.
int64_t contextSwitches() {
  rusage usage{};
  // RUSAGE_SELF sums over all threads, so switches of the library's own threads count too, but not
  // those of the echo peer.
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

void countSwitchesPerTrip(benchmark::State& state, int64_t before) {
  // kAvgIterations divides by the iteration count: 3000 switches over 1000 trips show as 3. The
  // caller takes before right ahead of its loop to keep setup out.
  state.counters["switches"] = benchmark::Counter(static_cast<double>(contextSwitches() - before),
                                                  benchmark::Counter::kAvgIterations);
}

void connectionRoundTripTwoProcesses(benchmark::State& state) {
  Library library;
  tcp::socket socket(libraryContext());
  // The first call starts the peer process and waits for it, which happens here, outside the timed
  // loop.
  socket.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), echoPeerPort(true)));
  auto client = std::make_shared<ClientConnection>(SocketVariant(std::move(socket)), false);
  client->start();
  const auto bytes = payload(requestSize);
  const int64_t before = contextSwitches();
  for (auto _ : state) {
    auto request = Message::createRequest(command, requestSize, bytes.data());
    request->setCompressionEnabled(false);
    if (!client->sendAndWait(request, 10)) {
      state.SkipWithError("no response");
      break;
    }
  }
  countSwitchesPerTrip(state, before);
  state.SetBytesProcessed(state.iterations() * 2 * requestSize);
  // Stops the client before the Library declared above goes out of scope.
  client->stop();
}

// Polls fd without blocking for up to spin: how a caller that spins before
// it blocks waits for a response.
void pollReadable(int fd, Zorvan::SpinBudget::Duration spin) {
  const auto until = std::chrono::steady_clock::now() + spin;
  pollfd ready{fd, POLLIN, 0};
  // A timeout of 0 makes poll return at once. Data, a hang-up or an error ends the loop, and so
  // does the deadline; nothing is reported back, since the blocking read that follows handles each
  // case.
  while (poll(&ready, 1, 0) == 0 && std::chrono::steady_clock::now() < until) {
  }
}

// Raw TCP with blocking reads; with polling, the client polls the socket
// before each blocking read of a response for as long as the library's
// waiting caller polls at most.
void rawTcpRoundTripTwoProcesses(benchmark::State& state, bool polling) {
  const int near = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(echoPeerPort(false));
  const int one = 1;
  setsockopt(near, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(near, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("connect failed");
    close(near);
    return;
  }
  auto request = Message::createRequest(command, requestSize, payload(requestSize).data());
  std::vector<uint8_t> response;
  const int64_t before = contextSwitches();
  for (auto _ : state) {
    const bool written = RawPair::writeAll(near, request->buffer(), request->bufferSize());
    // Polls only after a successful write, as otherwise no response is on its way.
    if (written && polling)
      pollReadable(near, Zorvan::SpinBudget::full);
    if (!written || !RawPair::readMessage(near, response)) {
      state.SkipWithError("no response");
      break;
    }
  }
  countSwitchesPerTrip(state, before);
  state.SetBytesProcessed(state.iterations() * 2 * requestSize);
  // Ends the echo thread in the peer, whose read then sees the connection close; runEchoPeer joins
  // those threads before it returns.
  close(near);
}

// OpenSSL alone on blocking sockets with read-ahead, same framing and suite:
// the reference for the library's TLS streams.
struct OpenSslPair {
  OpenSslPair() {
    auto& setup = tlsSetup();
    nearTls = SSL_new(setup.client->native_handle());
    farTls = SSL_new(setup.server->native_handle());
    // The sockets are already connected, since the raw member is constructed before this body
    // runs. SSL_set_fd does not pass ownership, so RawPair still closes them.
    SSL_set_fd(nearTls, raw.near);
    SSL_set_fd(farTls, raw.far);
    // With read-ahead OpenSSL takes as much as its buffer holds from the socket at once, instead
    // of one call for a record's header and another for its body.
    SSL_set_read_ahead(nearTls, 1);
    SSL_set_read_ahead(farTls, 1);
    // Accept and connect wait for each other on blocking sockets, so they run on two threads.
    std::thread handshake([&] { SSL_accept(farTls); });
    SSL_connect(nearTls);
    handshake.join();
  }
  ~OpenSslPair() {
    // Shuts down the socket itself, which makes the peer's SSL_read fail and its loop end. The SSL
    // objects are freed only after the join because the thread uses farTls.
    shutdown(raw.near, SHUT_RDWR);
    if (peer.joinable())
      peer.join();
    SSL_free(nearTls);
    SSL_free(farTls);
  }
  static bool readAll(SSL* ssl, uint8_t* data, size_t size) {
    while (size > 0) {
      // SSL_read takes an int length, so a request is capped at 2^30 bytes and the loop fetches
      // the rest.
      const int n = SSL_read(ssl, data, static_cast<int>(std::min<size_t>(size, 1 << 30)));
      if (n <= 0)
        return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  static bool readMessage(SSL* ssl, std::vector<uint8_t>& buffer) {
    buffer.resize(16);
    if (!readAll(ssl, buffer.data(), 16))
      return false;
    uint32_t length;
    std::memcpy(&length, buffer.data() + 12, 4);
    buffer.resize(16 + length);
    return readAll(ssl, buffer.data() + 16, length);
  }
  // Declared first and so destroyed last, after the destructor body has freed the SSL objects that
  // use its sockets. Its own peer thread stays unused; the one below reads the TLS stream.
  RawPair raw;
  SSL* nearTls = nullptr;
  SSL* farTls = nullptr;
  std::thread peer;
  Arrivals arrivals;
};

void openSslStream(benchmark::State& state) {
  OpenSslPair pair;
  pair.peer = std::thread([&] {
    std::vector<uint8_t> buffer;
    while (OpenSslPair::readMessage(pair.farTls, buffer))
      pair.arrivals.add();
  });
  const auto size = static_cast<uint32_t>(state.range(0));
  const int64_t batch = batchOf(size);
  auto message = Message::createEvent(command, size, payload(size).data());
  for (auto _ : state) {
    for (int64_t i = 0; i < batch; ++i)
      SSL_write(pair.nearTls, message->buffer(), static_cast<int>(message->bufferSize()));
    pair.arrivals.waitFor(batch);
  }
  state.SetBytesProcessed(state.iterations() * batch * size);
  // Asks the connection itself, so the label does not depend on a library benchmark having run
  // before.
  state.SetLabel(SSL_get_cipher_name(pair.nearTls));
}

// Holds two ZeroMQ sockets of one context. A ZeroMQ socket must not be used by two threads at
// once, so after construction far belongs to the peer thread until that is joined.
struct ZmqPair {
  ZmqPair(int nearType, int farType) {
    context = zmq_ctx_new();
    far = zmq_socket(context, farType);
    near = zmq_socket(context, nearType);
    zmq_bind(far, "tcp://127.0.0.1:*");
    char endpoint[256];
    size_t length = sizeof endpoint;
    // The bind left the port to the system; this returns the endpoint with the real one for the
    // connect.
    zmq_getsockopt(far, ZMQ_LAST_ENDPOINT, endpoint, &length);
    zmq_connect(near, endpoint);
  }
  ~ZmqPair() {
    zmq_close(near);
    // Closing near does not wake the peer thread. It leaves its loop through the benchmark's done
    // flag, which must be set before the pair is destroyed.
    if (peer.joinable())
      peer.join();
    zmq_close(far);
    // zmq_ctx_term blocks until every socket of the context is closed, so it comes last.
    zmq_ctx_term(context);
  }
  void* context;
  void* near;
  void* far;
  std::thread peer;
};

void zmqRoundTrip(benchmark::State& state) {
  ZmqPair pair(ZMQ_REQ, ZMQ_REP);
  std::atomic<bool> done{false};
  pair.peer = std::thread([&] {
    std::vector<uint8_t> buffer(requestSize);
    int timeout = 100;
    // Lets zmq_recv give up after 100 ms with -1, so that an idle thread gets back to the done
    // flag.
    zmq_setsockopt(pair.far, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    while (!done) {
      const int n = zmq_recv(pair.far, buffer.data(), buffer.size(), 0);
      if (n >= 0)
        zmq_send(pair.far, buffer.data(), static_cast<size_t>(n), 0);
    }
  });
  const auto request = payload(requestSize);
  std::vector<uint8_t> response(requestSize);
  for (auto _ : state) {
    // A REQ socket requires a send and a receive in strict turn, as does REP on the other side.
    zmq_send(pair.near, request.data(), request.size(), 0);
    zmq_recv(pair.near, response.data(), response.size(), 0);
  }
  done = true;
  state.SetBytesProcessed(state.iterations() * 2 * requestSize);
}

void zmqStream(benchmark::State& state) {
  ZmqPair pair(ZMQ_PUSH, ZMQ_PULL);
  const auto size = static_cast<size_t>(state.range(0));
  const int64_t batch = batchOf(static_cast<int64_t>(size));
  Arrivals arrivals;
  std::atomic<bool> done{false};
  pair.peer = std::thread([&] {
    std::vector<uint8_t> buffer(size);
    int timeout = 100;
    zmq_setsockopt(pair.far, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    while (!done) {
      // A timeout gives -1 and is not counted; an empty message would give 0 and be counted.
      if (zmq_recv(pair.far, buffer.data(), buffer.size(), 0) >= 0)
        arrivals.add();
    }
  });
  const auto bytes = payload(size);
  for (auto _ : state) {
    for (int64_t i = 0; i < batch; ++i)
      zmq_send(pair.near, bytes.data(), bytes.size(), 0);
    arrivals.waitFor(batch);
  }
  done = true;
  state.SetBytesProcessed(state.iterations() * batch * static_cast<int64_t>(size));
}

// Encryption alone with the negotiated suite's cipher, 16 KiB at a time.
void aesGcm(benchmark::State& state) {
  // TLS_AES_128_GCM_SHA256 selects the 128-bit cipher, while a name without "128" selects the
  // 256-bit one. The 32-byte key serves both, as AES-128 reads only its first 16 bytes.
  const std::string& cipherName = tlsSetup().cipher;
  const EVP_CIPHER* cipher =
      cipherName.find("128") != std::string::npos ? EVP_aes_128_gcm() : EVP_aes_256_gcm();
  std::vector<uint8_t> key(32, 7), iv(12, 9), in = payload(16384), out(16384 + 32);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int length = 0;
    uint8_t tag[16];
    // Each iteration restarts the context, so the key setup is measured along with the block.
    EVP_EncryptInit_ex(context, cipher, nullptr, key.data(), iv.data());
    EVP_EncryptUpdate(context, out.data(), &length, in.data(), static_cast<int>(in.size()));
    // GCM adds no padding, so this writes no further bytes; it completes the tag, which can be
    // fetched only afterwards.
    EVP_EncryptFinal_ex(context, out.data() + length, &length);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag);
    benchmark::DoNotOptimize(tag);
  }
  EVP_CIPHER_CTX_free(context);
  state.SetLabel(cipherName);
  state.SetBytesProcessed(state.iterations() * 16384);
}

}  // namespace

int main(int argc, char** argv) {
  // The prefix is 12 characters long, and what follows selects the peer; any word but "library"
  // starts the raw one.
  if (argc == 2 && std::strncmp(argv[1], "--echo-peer=", 12) == 0)
    return runEchoPeer(std::strcmp(argv[1] + 12, "library") == 0);
  // Resolves to the executable's real path, so the child starts whatever argv[0] or the working
  // directory is.
  g_program = std::filesystem::read_symlink("/proc/self/exe").string();
  benchmark::RegisterBenchmark("roundTrip/connectionTwoProcesses", connectionRoundTripTwoProcesses)
      ->UseRealTime();
  benchmark::RegisterBenchmark("roundTrip/rawTcpTwoProcesses", rawTcpRoundTripTwoProcesses, false)
      ->UseRealTime();
  benchmark::RegisterBenchmark("roundTrip/rawTcpTwoProcessesPolling",
                               rawTcpRoundTripTwoProcesses, true)
      ->UseRealTime();
  // The argument becomes part of the name, giving roundTrip/connection/0 and /1 as the pairs below
  // spell them.
  benchmark::RegisterBenchmark("roundTrip/connection", connectionRoundTrip)->Arg(0)->UseRealTime();
  benchmark::RegisterBenchmark("roundTrip/connection", connectionRoundTrip)->Arg(1)->UseRealTime();
  benchmark::RegisterBenchmark("roundTrip/rawTcp", rawTcpRoundTrip)->UseRealTime();
  benchmark::RegisterBenchmark("roundTrip/zmqReqRep", zmqRoundTrip)->UseRealTime();
  // The TLS suite is known once a TLS connection has been made.
  benchmark::RegisterBenchmark("stream/connectionTls", connectionStreamTls)->Arg(65536)->Arg(1 << 20)->UseRealTime();
  benchmark::RegisterBenchmark("stream/openSslTls", openSslStream)->Arg(65536)->Arg(1 << 20)->UseRealTime();
  // Does not use real time, so its name carries no "/real_time" suffix and its rate is per CPU
  // time.
  benchmark::RegisterBenchmark("aesGcm16k", aesGcm);
  benchmark::RegisterBenchmark("stream/connection", connectionStreamPlain)->Arg(65536)->Arg(1 << 20)->UseRealTime();
  benchmark::RegisterBenchmark("stream/rawTcp", rawTcpStream)->Arg(65536)->Arg(1 << 20)->UseRealTime();
  benchmark::RegisterBenchmark("stream/zmqPushPull", zmqStream)->Arg(65536)->Arg(1 << 20)->UseRealTime();
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"roundTrip/connectionTwoProcesses/real_time", "roundTrip/rawTcpTwoProcesses/real_time"},
      {"roundTrip/connectionTwoProcesses/real_time",
       "roundTrip/rawTcpTwoProcessesPolling/real_time"},
      {"roundTrip/connection/0/real_time", "roundTrip/rawTcp/real_time"},
      {"roundTrip/connection/1/real_time", "roundTrip/rawTcp/real_time"},
      {"roundTrip/zmqReqRep/real_time", "roundTrip/rawTcp/real_time"},
  };
  // The names must match what the library builds from Arg, so 1 << 20 appears here as 1048576. In
  // each pair the second name is the reference.
  for (const char* size : {"65536", "1048576"}) {
    const std::string suffix = std::string("/") + size + "/real_time";
    pairs.emplace_back("stream/connection" + suffix, "stream/rawTcp" + suffix);
    pairs.emplace_back("stream/zmqPushPull" + suffix, "stream/rawTcp" + suffix);
    pairs.emplace_back("stream/connectionTls" + suffix, "stream/rawTcp" + suffix);
    pairs.emplace_back("stream/connectionTls" + suffix, "stream/openSslTls" + suffix);
    pairs.emplace_back("stream/connectionTls" + suffix, "aesGcm16k");
  }
  // A round trip's time against raw TCP's, the inverse of its rate ratio.
  const std::vector<Zorvan::Bench::TimeTarget> times = {
      {"roundTrip/connectionTwoProcesses/real_time", "roundTrip/rawTcpTwoProcesses/real_time", 1.5},
      {"roundTrip/connectionTwoProcesses/real_time",
       "roundTrip/rawTcpTwoProcessesPolling/real_time", 1.5},
  };
  return Zorvan::Bench::runWithRatios(argc, argv, pairs, times);
}
