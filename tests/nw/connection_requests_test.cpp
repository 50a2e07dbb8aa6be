// Requests waiting for responses, event delivery, closing, keep-alive, TLS
// and the end of a connection, against the Python peer and the fault proxy.
#include "connection_support.h"

#include "messaging/internal_command.h"
#include "messaging/wait_info.h"

#include "nwpeer/fault_proxy.h"
#include "support/gate.h"
#include "support/python.h"
#include "support/temporary_directory.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <boost/asio/ssl/context.hpp>

#include <cmath>
#include <dirent.h>
#include <future>
#include <limits>
#include <thread>

using namespace Zorvan::Nw;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

// 0.0025 s is 2.5 ms and must become 3, where rounding halves to even would give 2; 0.0004 s is
// 0.4 ms and becomes 0. 1e300 is finite, yet its milliseconds do not fit an int64_t, so it has to
// be clamped before the conversion, just like the infinities.
TEST(WaitTimeTest, RoundsHalvesAwayFromZeroAndClamps) {
  const double infinity = std::numeric_limits<double>::infinity();
  const struct {
    double seconds;
    int64_t milliseconds;
  } cases[] = {
      {2.5, 2500},
      {0.0025, 3},
      {0.0005, 1},
      {0.0004, 0},
      {0, 0},
      {-0.0005, -1},
      {-3, -3000},
      {std::nan(""), 0},
      {infinity, std::numeric_limits<int64_t>::max()},
      {-infinity, std::numeric_limits<int64_t>::min()},
      {1e300, std::numeric_limits<int64_t>::max()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(waitMilliseconds(c.seconds), c.milliseconds) << c.seconds;

  // One reading of the clock serves all four checks, so the deadlines can be compared exactly.
  const auto now = std::chrono::steady_clock::now();
  using TimePoint = std::chrono::steady_clock::time_point;
  EXPECT_EQ(waitDeadline(now, 2500), now + 2500ms);
  // A negative wait gives a deadline of now, not one in the past.
  EXPECT_EQ(waitDeadline(now, -5), now);
  EXPECT_EQ(waitDeadline(now, std::numeric_limits<int64_t>::max()), TimePoint::max());
  // 300 years are about 9.46e12 ms, or 9.46e18 ns, above the int64_t maximum of about 9.22e18. On
  // a clock that counts nanoseconds in 64 bits the sum would overflow, so the deadline becomes the
  // latest time point instead.
  EXPECT_EQ(waitDeadline(now, 300LL * 365 * 24 * 3600 * 1000), TimePoint::max());
}

// Every test gets a fresh library and peer. A connection local to a test body is released before
// these members are destroyed, the peer first and then the library.
class ConnectionRequestTest : public ::testing::Test {
protected:
  std::shared_ptr<Message> request(uint32_t command = 300) {
    return Message::createRequest(command, 0, nullptr);
  }

  NwLibrary library;
  PythonPeer peer;
};

TEST_F(ConnectionRequestTest, NotRunningAnswersAtOnceAndSendsNothing) {
  auto connection = connectClient(peer, false);
  const auto begin = std::chrono::steady_clock::now();
  // The wait is given 30 s but must return within 10 s, so running out of time cannot pass for the
  // immediate answer.
  EXPECT_FALSE(connection->sendAndWait(request(), 30));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  EXPECT_EQ(peer.command("drain 0.3"), "drained 0");
  EXPECT_EQ(connection->stop(), ZORVAN_NW_STATUS_CONNECTION_NOT_STARTED);
}

TEST_F(ConnectionRequestTest, ResponseEndsTheWaitWhateverItsType) {
  auto connection = connectClient(peer, false);
  connection->start();
  // Takes in the message that start() sends by itself, so that the next recv returns the test's
  // own request. Other tests here do the same after start().
  peer.command("recv");
  for (const char* flags : {"0x90", "0xD0", "0x50", "0x91"}) {
    SCOPED_TRACE(flags);
    auto answer = std::async(std::launch::async, [&] { return connection->sendAndWait(request(), 60); });
    // Word 5 of the peer's report is the request id: in "msg 2 144 0 0 9 0 -" it is the 9. Reading
    // the request first also means its waiter is registered before the answer is sent.
    const auto sent = words(peer.command("recv"));
    peer.command(std::string("send 300 ") + flags + " 0 " + sent[5] + " 0a0b");
    const auto response = answer.get();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->requestId(), std::stoul(sent[5]));
    EXPECT_EQ(response->dataSize(), 2u);
  }
  connection->stop();
}

TEST_F(ConnectionRequestTest, EqualIdsAreAnsweredInRegistrationOrder) {
  auto connection = connectClient(peer, false);
  connection->start();
  peer.command("recv");
  auto first = Message::createRequest(300, 1, "\x01");
  // A response built with the first request's id is the way to get two waiters under one id;
  // sendAndWait() takes it like a request.
  auto second = Message::createResponse(first->requestId(), 301, 1, "\x02");
  auto a = std::async(std::launch::async, [&] { return connection->sendAndWait(first, 60); });
  // Two async calls may run in either order. Waiting until the peer has the first message fixes
  // which waiter registers first.
  peer.command("recv");
  auto b = std::async(std::launch::async, [&] { return connection->sendAndWait(second, 60); });
  peer.command("recv");
  const std::string id = std::to_string(first->requestId());
  peer.command("send 300 0x90 0 " + id + " 11");
  // Both answers carry command 300, although the second waiter sent 301: the id and the order
  // decide who gets which, not the command.
  peer.command("send 300 0x90 0 " + id + " 22");
  EXPECT_EQ(a.get()->data()[0], 0x11);
  EXPECT_EQ(b.get()->data()[0], 0x22);
  connection->stop();
}

TEST_F(ConnectionRequestTest, StopWakesEveryWaiterAtOnce) {
  auto connection = connectClient(peer, false);
  connection->start();
  peer.command("recv");
  std::vector<std::future<std::shared_ptr<Message>>> waits;
  for (int i = 0; i < 3; ++i) {
    // The 3600 s wait is far beyond the 30 s checked below, so a quick end can come only from the
    // stop.
    waits.push_back(std::async(std::launch::async, [&] { return connection->sendAndWait(request(), 3600); }));
    peer.command("recv");  // written, so its registration has run
  }
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(connection->stop(), 0);
  for (auto& wait : waits)
    EXPECT_FALSE(wait.get());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
  // Registered after the stop's wake-up: answered at once too.
  EXPECT_FALSE(connection->sendAndWait(request(), 3600));
}

TEST_F(ConnectionRequestTest, WaitAfterTheReadSideFailedEndsAtOnce) {
  auto connection = connectClient(peer, false);
  EventRecorder recorder;
  recorder.attach(*connection);
  connection->start();
  peer.command("recv");
  peer.command("close");
  // The request must come after the read side has failed. Without this wait it could register
  // earlier and be woken by the failure, which is a different path.
  ASSERT_TRUE(recorder.waitFor(1));
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(connection->sendAndWait(request(), 3600));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
  // The recorder is declared after the connection and so destroyed before it; the callback is
  // taken away first so that no event can reach a recorder that is gone.
  connection->setEventCallback(nullptr);
  connection->stop();
}

TEST_F(ConnectionRequestTest, LateAnswerArrivesAsAnEvent) {
  const uint16_t port = peer.listen();
  // The accept cannot finish until a connection is made, so it is posted without waiting for its
  // result; reply() collects that after the connect.
  peer.post("accept");
  FaultProxy proxy(port);
  auto connection = std::make_shared<ClientConnection>(connectLoopback(proxy.port()), false);
  peer.reply();
  EventRecorder recorder;
  recorder.attach(*connection);
  connection->start();
  peer.command("recv");
  // Set after the announcement has passed. The answer is now held back well beyond the 0.2 s wait,
  // so the waiter is gone by the time it arrives.
  proxy.delay(1500);
  auto pending = std::async(std::launch::async, [&] { return connection->sendAndWait(request(), 0.2); });
  const auto sent = words(peer.command("recv"));
  peer.command("send 300 0x90 0 " + sent[5] + " 01");
  EXPECT_FALSE(pending.get());
  ASSERT_TRUE(recorder.waitFor(1));
  const auto events = recorder.events();
  EXPECT_EQ(events[0].kind, Connection::messageReceived);
  // The id shows that this event is the late answer itself, handed on instead of dropped.
  EXPECT_EQ(events[0].message->requestId(), std::stoul(sent[5]));
  connection->setEventCallback(nullptr);
  connection->stop();
}

TEST_F(ConnectionRequestTest, MessagesBeforeTheCallbackWaitAndArriveInOrder) {
  auto connection = connectClient(peer, false);
  connection->start();
  peer.command("recv");
  for (int i = 0; i < 5; ++i)
    peer.command("send " + std::to_string(300 + i) + " 0xD0 0 0 -");
  // Gives the messages time to arrive while there is no callback. One that comes later is still
  // delivered in order, so the test does not depend on the exact length.
  std::this_thread::sleep_for(100ms);
  EventRecorder recorder;
  recorder.attach(*connection);
  ASSERT_TRUE(recorder.waitFor(5));
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(recorder.events()[i].message->command(), 300u + i);
  connection->setEventCallback(nullptr);
  connection->stop();
}

TEST_F(ConnectionRequestTest, CallbackMayRemoveItself) {
  auto connection = connectClient(peer, false);
  Gate removed;
  int calls = 0;
  connection->setEventCallback([&](int32_t, zorvan_nw_message* handle) {
    // The callback owns the handle it is given and has to delete it.
    delete handle;
    ++calls;
    // Called from inside the callback, so it must not wait for the running call to return. The
    // next line still uses a capture, so the callable has to stay alive until it returns.
    connection->setEventCallback(nullptr);
    removed.open();
  });
  connection->start();
  peer.command("send 300 0xD0 0 0 -");
  ASSERT_TRUE(removed.waitFor(60s));
  EXPECT_FALSE(connection->hasEventCallback());
  peer.command("send 301 0xD0 0 0 -");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls, 1);
  connection->stop();
}

// The ways the peer's side ends below: an orderly close, a reset made by the proxy, and a
// connection cut with a message partly delivered.
enum class Ending { close, reset, cutMidMessage };

TEST_F(ConnectionRequestTest, ClosedIsReportedOnceAndStopStillWorks) {
  for (Ending ending : {Ending::close, Ending::reset, Ending::cutMidMessage}) {
    SCOPED_TRACE(static_cast<int>(ending));
    PythonPeer endingPeer;
    const uint16_t port = endingPeer.listen();
    endingPeer.post("accept");
    FaultProxy proxy(port);
    auto connection = std::make_shared<ClientConnection>(connectLoopback(proxy.port()), false);
    endingPeer.reply();
    EventRecorder recorder;
    recorder.attach(*connection);
    connection->start();
    endingPeer.command("recv");
    auto waiting = std::async(std::launch::async, [&] { return connection->sendAndWait(Message::createRequest(300, 0, nullptr), 3600); });
    endingPeer.command("recv");
    switch (ending) {
    case Ending::close:
      endingPeer.command("close");
      break;
    case Ending::reset:
      proxy.reset();
      break;
    case Ending::cutMidMessage:
      // The message has 5000 data bytes and the proxy cuts after 1000, so the connection is left
      // with an incomplete message.
      proxy.cutAfter(1000);
      endingPeer.command("sendfill 300 0xD0 0 5000 0");
      break;
    }
    EXPECT_FALSE(waiting.get());
    ASSERT_TRUE(recorder.waitFor(1));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorder.events().size(), 1u);
    EXPECT_EQ(recorder.events()[0].kind, Connection::connectionClosed);
    // Losing the peer does not change the state. That is why the first stop() still succeeds and
    // the second reports that it was already stopped.
    EXPECT_EQ(connection->state(), Connection::stateRunning);
    EXPECT_EQ(connection->stop(), 0);
    EXPECT_EQ(connection->stop(), ZORVAN_NW_STATUS_CONNECTION_ALREADY_STOPPED);
    connection->setEventCallback(nullptr);
  }
}

TEST_F(ConnectionRequestTest, NoClosedNoticeAfterStop) {
  auto connection = connectClient(peer, false);
  EventRecorder recorder;
  recorder.attach(*connection);
  connection->start();
  peer.command("recv");
  EXPECT_EQ(connection->stop(), 0);
  peer.command("close");
  // An event that must not come cannot be waited for, so the test allows it some time to appear.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(recorder.events().size(), 0u);
  connection->setEventCallback(nullptr);
}

TEST_F(ConnectionRequestTest, StopBeforeStartIsRemembered) {
  auto connection = connectClient(peer, false);
  EXPECT_EQ(connection->stop(), ZORVAN_NW_STATUS_CONNECTION_NOT_STARTED);
  // The earlier stop() returned an error but still counts: start() goes straight to the stopped
  // state, and not even the announcement is sent.
  connection->start();
  EXPECT_EQ(connection->state(), Connection::stateStopped);
  EXPECT_EQ(peer.command("drain 0.3"), "drained 0");
  std::weak_ptr<Connection> weak = connection;
  connection.reset();
  // The I/O threads may let go of their references a little after the test does, hence the
  // polling. Expiry shows that no pending operation keeps the connection alive.
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
  EXPECT_NE(peer.command("closed 30"), "open");
}

TEST_F(ConnectionRequestTest, HandlelessConnectionDropsApplicationMessages) {
  auto connection = connectServer(peer, "srv");
  connection->discardApplicationMessages();
  connection->start();
  peer.command("recv");
  peer.command("send 300 0xD0 0 0 -");
  peer.command("close");
  // Both I/O threads stay free: another connection still works.
  PythonPeer other;
  // This connection has no callback, so the library itself answers command 2: flags 144 are 0x90
  // and the id 9 comes back. That needs an I/O thread free to read and write.
  auto second = connectClient(other, false);
  second->start();
  other.command("recv");
  other.command("send 2 0x50 0 9 -");
  EXPECT_EQ(other.command("recv"), "msg 2 144 0 0 9 0 -");
  connection->stop();
  second->stop();
}

TEST_F(ConnectionRequestTest, KeepAliveGivesUpOnASilentPeer) {
  const uint16_t port = peer.listen();
  peer.post("accept");
  FaultProxy proxy(port);
  auto connection = std::make_shared<ClientConnection>(connectLoopback(proxy.port()), false);
  peer.reply();
  // A period long enough for the peer's message to come back between two
  // pings, however loaded the machine.
  connection->setKeepAlivePeriod(2s);
  EventRecorder recorder;
  recorder.attach(*connection);
  connection->start();
  peer.command("recv");
  // Traffic without a single ping answered keeps it alive: the first ping
  // is met by a message that is not its answer, and a second ping, rather
  // than the end, shows that the message counted.
  // What the peer reads next, or why it read nothing.
  const auto nextRead = [&] {
    // A recv that gets nothing in time throws; turning the exception into text lets the assertions
    // fail with the reason shown.
    try {
      return peer.command("recv", 20);
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
  };
  // The trailing space keeps a longer command number that starts with the same digits from
  // matching.
  const std::string ping = "msg " + std::to_string(InternalCommand::ping) + " ";
  ASSERT_EQ(nextRead().rfind(ping, 0), 0u);
  peer.command("send 300 0xD0 0 0 -");
  // From the second ping on, the silence is waited out quickly.
  connection->setKeepAlivePeriod(200ms);
  const std::string second = nextRead();
  ASSERT_EQ(second.rfind(ping, 0), 0u) << "the message did not keep it alive: " << second;
  // A caller waiting for its answer then is woken by the end.
  auto waiting = std::async(std::launch::async, [&] { return connection->sendAndWait(Message::createRequest(300, 0, nullptr), 3600); });
  proxy.blackHole();
  const auto begin = std::chrono::steady_clock::now();
  const bool woken = waiting.wait_for(60s) == std::future_status::ready;
  // Without this stop, get() below could block for the rest of the 3600 s when the keep-alive
  // fails.
  if (!woken)
    connection->stop();
  EXPECT_FALSE(waiting.get());
  ASSERT_TRUE(woken) << "the silent peer was not given up";
  // The message sent above was recorded as well, so the close events are counted by kind.
  ASSERT_TRUE(eventually([&] { return recorder.count(Connection::connectionClosed) == 1; }));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
  connection->setEventCallback(nullptr);
  connection->stop();
}

// A CA and a server certificate for 127.0.0.1, made with openssl.
struct TlsFiles {
  TlsFiles() {
    runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-ca -keyout " +
               dir.file("ca.key") + " -out " + dir.file("ca.pem") + " 2>/dev/null");
    runCommand("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + dir.file("server.key") +
               " -out " + dir.file("server.csr") + " 2>/dev/null");
    // The address goes in through an extension file because openssl x509 -req does not by default
    // copy extensions from the signing request.
    runCommand("printf 'subjectAltName=IP:127.0.0.1' > " + dir.file("ext.cnf") +
               " && openssl x509 -req -days 2 -in " + dir.file("server.csr") + " -CA " + dir.file("ca.pem") +
               " -CAkey " + dir.file("ca.key") + " -CAcreateserial -extfile " + dir.file("ext.cnf") +
               " -out " + dir.file("server.pem") + " 2>/dev/null");
  }
  TemporaryDirectory dir;
};

// The accept is posted before the blocking handshake, since both ends have to take part in it. The
// test CA is the one loaded for verification, and a certificate that fails it makes handshake()
// throw.
std::shared_ptr<ClientConnection> connectTls(PythonPeer& peer, const TlsFiles& files) {
  const uint16_t port = peer.listen(files.dir.file("server.pem"), files.dir.file("server.key"));
  peer.post("accept");
  auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
  context->load_verify_file(files.dir.file("ca.pem"));
  context->set_verify_mode(boost::asio::ssl::verify_peer);
  TlsSocket tls{context, std::make_unique<TlsStream>(connectLoopback(port), *context)};
  tls.stream->handshake(boost::asio::ssl::stream_base::client);
  auto connection = std::make_shared<ClientConnection>(SocketVariant(std::move(tls)), false);
  peer.reply();
  return connection;
}

TEST_F(ConnectionRequestTest, TlsCarriesMessagesAndReportsTruncation) {
  TlsFiles files;
  auto connection = connectTls(peer, files);
  EventRecorder recorder;
  recorder.attach(*connection);
  connection->start();
  EXPECT_EQ(words(peer.command("recv"))[1], "5");
  const std::vector<uint8_t> zeros(300'000, 0);
  connection->send(Message::createEvent(300, static_cast<uint32_t>(zeros.size()), zeros.data()));
  EXPECT_EQ(words(peer.command("recvhash"))[3].size() < 7, true);
  auto answer = std::async(std::launch::async, [&] { return connection->sendAndWait(Message::createRequest(301, 0, nullptr), 60); });
  const auto sent = words(peer.command("recv"));
  // 200000 bytes exceed the 16384 a TLS record can carry, so the response spans at least 13
  // records and has to be put together from several reads.
  peer.command("sendfill 301 0x90 " + sent[5] + " 200000 3001");
  const auto response = answer.get();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->dataSize(), 200'000u);
  peer.command("close");  // TCP ends without close_notify
  ASSERT_TRUE(recorder.waitFor(1));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recorder.events().size(), 1u);
  EXPECT_EQ(recorder.events()[0].kind, Connection::connectionClosed);
  connection->setEventCallback(nullptr);
  connection->stop();
}

TEST_F(ConnectionRequestTest, ReleasingTlsDoesNotWaitForThePeersCloseNotify) {
  TlsFiles files;
  auto silent = connectTls(peer, files);
  silent->start();
  peer.command("recv");
  silent->stop();
  // A weak reference watches the release without delaying it. The peer sends nothing after its
  // recv, so a shutdown that waited for its answer would keep the connection from expiring.
  std::weak_ptr<Connection> weak = silent;
  const auto begin = std::chrono::steady_clock::now();
  silent.reset();
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
  // The I/O threads are free for the others.
  PythonPeer other;
  auto connection = connectTls(other, files);
  connection->start();
  other.command("recv");
  other.command("send 2 0x50 0 9 -");
  EXPECT_EQ(other.command("recv"), "msg 2 144 0 0 9 0 -");
  connection->stop();
}

// Counts directory entries, so ".", ".." and the descriptor opendir() itself uses are included:
// with just 0, 1 and 2 open the result is 6. The surplus is the same in each call, so compare two
// results rather than reading one as a total.
size_t openDescriptors() {
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr)
      ++count;
    closedir(dir);
  }
  return count;
}

TEST(ConnectionLifetimeTest, NothingIsLeftAfterStopReleaseAndFini) {
  PythonPeer peer;
  // Taken after the peer is started and before the library is, so the peer's descriptors are in
  // both counts and the library's are not in this one.
  const size_t descriptors = openDescriptors();
  std::weak_ptr<Connection> weak;
  // Called directly instead of through NwLibrary, because the checks at the end have to run after
  // zorvan_nw_fini().
  zorvan_nw_init();
  {
    // The block releases the test's own reference to the connection before the expiry is checked.
    auto connection = connectClient(peer, false);
    weak = connection;
    EventRecorder recorder;
    recorder.attach(*connection);
    connection->start();
    peer.command("recv");
    auto answer = std::async(std::launch::async, [&] { return connection->sendAndWait(Message::createRequest(300, 0, nullptr), 3600); });
    peer.command("recv");
    connection->stop();
    EXPECT_FALSE(answer.get());
    connection->setEventCallback(nullptr);
  }
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
  EXPECT_NE(peer.command("closed 30"), "open");
  zorvan_nw_fini();
  // Polled because a thread can stay listed for a moment while it ends. The descriptors are
  // compared after the threads are gone.
  EXPECT_TRUE(eventually([&] {
    for (const auto& name : threadNames()) {
      if (name.starts_with("nw-iocontext"))
        return false;
    }
    return true;
  }));
  EXPECT_EQ(openDescriptors(), descriptors);
}

}  // namespace
