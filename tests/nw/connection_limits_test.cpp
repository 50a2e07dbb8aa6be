// What a peer can make a connection hold: a peer that asks without reading
// ends its connection once the answers queued for it reach the limit, in
// either role; an application send to a peer that does not read is refused
// while the limit is held, and goes again once the peer reads. Messages that
// inflate to hundreds of megabytes are taken in slices that leave the I/O
// threads to everybody else, and one beyond the limit of what a connection
// may hold ends its connection.
#include "client_support.h"
#include "connection_support.h"
#include "echo_server.h"
#include "file_text.h"

#include "messaging/connection_limits.h"
#include "messaging/internal_command.h"
#include "messaging/message_compression.h"
#include "setup/connection_setup_server.h"

#include "support/bytes.h"
#include "support/child_process.h"
#include "support/isolated_network.h"
#include "support/python.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>

using namespace Zorvan::Nw;
using Zorvan::Nw::ConnectionSetupServerServer;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t kQueueLimit = 256 << 10;
// A request of the message format: type 1 in bits 6-7, priority 1 in bits 4-5.
constexpr int kRequestFlags = 0x50;

// Each test in a network namespace of its own, with the library started
// inside; the limits of a test, the defaults restored after it.
class IsolatedLimits {
public:
  // With small buffers, the sockets buffer little, so that a peer that does
  // not read is felt after a few thousand messages instead of megabytes.
  // Empty when the test can go on, else why it skips.
  std::string enter(bool smallBuffers, const std::string& buffers = "4096 16384 65536") {
    m_network = std::make_unique<IsolatedNetwork>();
    if (std::string why = m_network->whyNotIsolated(); !why.empty())
      return why;
    if (smallBuffers)
      m_network->run("echo " + buffers + " > /proc/sys/net/ipv4/tcp_rmem && echo " + buffers +
                     " > /proc/sys/net/ipv4/tcp_wmem");
    m_library.emplace();
    return {};
  }
  ~IsolatedLimits() {
    m_library.reset();
    ConnectionLimits::setSendQueueBytes(ConnectionLimits::defaultSendQueueBytes);
    ConnectionLimits::setUndeliveredBytes(ConnectionLimits::defaultUndeliveredBytes);
    m_network.reset();
  }

private:
  std::unique_ptr<IsolatedNetwork> m_network;
  std::optional<NwLibrary> m_library;
};

class ConnectionLimitsTest : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    if (const std::string why = m_world.enter(true); !why.empty())
      GTEST_SKIP() << why;
    ConnectionLimits::setSendQueueBytes(kQueueLimit);
  }

  IsolatedLimits m_world;
};

// The library's connection to a Python peer, as a server (true) or a client.
std::shared_ptr<Connection> connectToPeer(PythonPeer& peer, bool server) {
  if (server)
    return connectServer(peer, "limits");
  return connectClient(peer, false);
}

TEST_P(ConnectionLimitsTest, APeerAskingWithoutReadingEndsItsConnection) {
  PythonPeer peer;
  std::shared_ptr<Connection> connection = connectToPeer(peer, GetParam());
  // Like every application: a closed connection is let go, which resets it.
  std::mutex mutex;
  std::condition_variable closedChanged;
  bool closed = false;
  uint64_t heldAtClose = 0;
  connection->setEventCallback([&](int32_t kind, zorvan_nw_message* handle) {
    delete handle;
    if (kind != Connection::connectionClosed)
      return;
    std::lock_guard lock(mutex);
    heldAtClose = connection->sendQueue().heldCost();
    closed = true;
    closedChanged.notify_all();
  });
  ASSERT_EQ(connection->start(), 0);

  // Far more pings than the limit holds answers for, however much the two
  // socket buffers take in first.
  peer.post("flood " + std::to_string(InternalCommand::ping) + " " +
            std::to_string(kRequestFlags) + " 4000000 60");
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(closedChanged.wait_for(lock, 90s, [&] { return closed; }))
        << "the connection went on queueing answers for a peer that never reads";
    EXPECT_LE(heldAtClose, kQueueLimit);
  }
  connection->setEventCallback({});
  connection->stop();
  connection.reset();
  const std::vector<std::string> result = words(peer.reply(90));
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result[2], "ended") << result[1] << " pings sent";
}

TEST_P(ConnectionLimitsTest, SendsToAPeerThatDoesNotReadAreRefusedUntilItReads) {
  PythonPeer peer;
  std::shared_ptr<Connection> connection = connectToPeer(peer, GetParam());
  ASSERT_EQ(connection->start(), 0);
  std::vector<uint8_t> data(64 << 10, 0x5a);
  const auto makeMessage = [&] {
    auto message = Message::createEvent(firstApplicationCommand, data.size(), data.data());
    message->setCompressionEnabled(false);
    return message;
  };
  // The socket buffers fill first; then the queue does, up to its limit.
  int sent = 0;
  while (connection->send(makeMessage())) {
    ASSERT_LT(++sent, 100000) << "no send was ever refused";
    ASSERT_LE(connection->sendQueue().heldCost(), kQueueLimit);
  }
  EXPECT_GE(connection->sendQueue().getCount(), 1u);
  // A request of the same size is refused at once, without a wait.
  bool refused = false;
  auto request = Message::createRequest(firstApplicationCommand, data.size(), data.data());
  request->setCompressionEnabled(false);
  EXPECT_EQ(connection->sendAndWait(request, 60, &refused), nullptr);
  EXPECT_TRUE(refused);

  // Once the peer reads, the queue empties and sends go again.
  peer.post("drain 2");
  ASSERT_TRUE(eventually([&] { return connection->sendQueue().getCount() == 0; }, 60s));
  EXPECT_TRUE(connection->send(makeMessage()));
  peer.reply(60);
  connection->stop();
}

INSTANTIATE_TEST_SUITE_P(BothRoles, ConnectionLimitsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Server" : "Client";
                         });

class ConnectionInflationTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (const std::string why = m_world.enter(false); !why.empty())
      GTEST_SKIP() << why;
  }

  IsolatedLimits m_world;
};

// Counts the application messages a connection delivers, and its close.
struct DeliveryCount {
  std::atomic<int> messages{0};
  std::atomic<bool> closed{false};
  void attach(Connection& connection) {
    connection.setEventCallback([this](int32_t kind, zorvan_nw_message* handle) {
      delete handle;
      if (kind == Connection::messageReceived)
        ++messages;
      else
        closed = true;
    });
  }
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

TEST_F(ConnectionInflationTest, ABystanderIsServedWhileTwoPeersInflateLargeMessages) {
  TemporaryDirectory directory;
  constexpr int kPeers = 2;
  constexpr int kBombsEach = 2;
  // A quarter of the largest message: as much work per byte on the wire,
  // and each still holds a thread for a long time when taken in at once.
  const std::string mebibytes = " 64";
  std::vector<std::unique_ptr<PythonPeer>> peers;
  std::vector<std::shared_ptr<Connection>> bombed;
  std::vector<std::unique_ptr<DeliveryCount>> counts;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(std::make_unique<PythonPeer>());
    bombed.push_back(connectServer(*peers.back(), "bombed"));
    counts.push_back(std::make_unique<DeliveryCount>());
    counts.back()->attach(*bombed.back());
    ASSERT_EQ(bombed.back()->start(), 0);
  }
  ConnectionPair bystander = connectPair();
  bystander.server->setEventCallback([server = bystander.server.get()](int32_t kind,
                                                                       zorvan_nw_message* handle) {
    if (kind == Connection::messageReceived)
      server->send(Message::createResponse(handle->message->requestId(),
                                           handle->message->command(), 0, nullptr));
    delete handle;
  });
  ASSERT_EQ(bystander.client->start(), 0);
  ASSERT_EQ(bystander.server->start(), 0);
  const std::vector<uint8_t> payload(64, 0x42);
  const auto roundTrip = [&] {
    const auto begin = std::chrono::steady_clock::now();
    auto response = bystander.client->sendAndWait(
        Message::createRequest(firstApplicationCommand, payload.size(), payload.data()), 60);
    EXPECT_NE(response, nullptr);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
        .count();
  };
  // The stream is made once, by the first peer, and shared through the file.
  const std::string stream = directory.file("stream");
  ASSERT_EQ(words(peers[0]->command("bomb " + stream + " 0" + mebibytes, 300))[0], "sent");
  for (auto& peer : peers)
    peer->post("bomb " + stream + " " + std::to_string(kBombsEach) + mebibytes);
  const auto delivered = [&] {
    int total = 0;
    for (auto& count : counts)
      total += count->messages;
    return total;
  };
  std::vector<double> loaded;
  const auto deadline = std::chrono::steady_clock::now() + 240s;
  while (delivered() < kPeers * kBombsEach && std::chrono::steady_clock::now() < deadline) {
    loaded.push_back(roundTrip());
    std::this_thread::sleep_for(2ms);
  }
  for (auto& peer : peers)
    EXPECT_EQ(words(peer->reply(60))[0], "sent");
  ASSERT_EQ(delivered(), kPeers * kBombsEach) << "not every large message arrived";
  ASSERT_GE(loaded.size(), 5u);
  std::sort(loaded.begin(), loaded.end());
  // The same message inflated whole on this thread, under the same load:
  // what a round trip waited for when inflation held an I/O thread.
  const auto begin = std::chrono::steady_clock::now();
  const std::string bombWire = fileText(stream);
  std::string data(4, '\0');
  const uint32_t inflated = 64u << 20;
  std::memcpy(data.data(), &inflated, 4);
  data += bombWire;
  MessageHeader header{};
  header.flags = 0xD8;
  header.dataLength = static_cast<uint32_t>(data.size());
  auto compressed = std::make_shared<Message>(header);
  std::memcpy(compressed->data(), data.data(), data.size());
  ASSERT_EQ(decompressMessage(compressed)->dataSize(), inflated);
  const double whole =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_TRUE(median(loaded) < 10.0 || median(loaded) < whole / 10)
      << loaded.size() << " round trips (ms): median " << median(loaded) << ", 90% under "
      << loaded[loaded.size() * 9 / 10] << ", slowest " << loaded.back()
      << "; one message inflated whole took " << whole << " ms";
  for (auto& connection : bombed) {
    connection->setEventCallback({});
    connection->stop();
  }
  bystander.server->setEventCallback({});
  bystander.client->stop();
  bystander.server->stop();
}

TEST_F(ConnectionInflationTest, AMessageBeyondTheLimitEndsItsConnection) {
  TemporaryDirectory directory;
  ConnectionLimits::setUndeliveredBytes(64 << 20);
  PythonPeer peer;
  std::shared_ptr<Connection> connection = connectServer(peer, "limited");
  DeliveryCount count;
  count.attach(*connection);
  ASSERT_EQ(connection->start(), 0);
  // Within the limit: delivered.
  const std::string small(1 << 20, 'z');
  peer.command("sendz 300 208 0 0 " + hex(reinterpret_cast<const uint8_t*>(small.data()),
                                          small.size()));
  ASSERT_TRUE(eventually([&] { return count.messages == 1; }, 60s));
  // Beyond it: the connection ends before anything is inflated.
  peer.command("bomb " + directory.file("stream") + " 1 96", 300);
  ASSERT_TRUE(eventually([&] { return count.closed.load(); }, 60s))
      << "a message beyond the limit was taken in";
  EXPECT_EQ(count.messages, 1);
  EXPECT_NE(peer.command("closed 30"), "open");
  connection->setEventCallback({});
  connection->stop();
}

// The resident bytes of this process.
uint64_t residentBytes() {
  std::istringstream status(fileText("/proc/self/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// The largest resident size while it lives, sampled.
class ResidentPeak {
public:
  ResidentPeak() : m_thread([this] { sample(); }) {}
  ~ResidentPeak() {
    m_stop = true;
    m_thread.join();
  }
  uint64_t peak() const { return m_peak.load(); }

private:
  void sample() {
    while (!m_stop) {
      m_peak = std::max(m_peak.load(), residentBytes());
      std::this_thread::sleep_for(20ms);
    }
  }
  std::atomic<bool> m_stop{false};
  std::atomic<uint64_t> m_peak{0};
  std::thread m_thread;
};

constexpr int kHostileEach = 16;  // of four kinds: 64 hostile peers
constexpr int kGoodClients = 8;
constexpr int kBombMebibytes = 16;
// What the hostile peers may make the server hold at most, beyond what it
// held before: each bomber's message and its inflated data, the send
// queues, the sanitizer's quarantine of freed memory (256 MiB) and its
// shadow.
constexpr uint64_t kMemoryBound = 1ull << 30;

class HostileLoadTest : public ::testing::Test {
protected:
  void SetUp() override {
    TestCertificates::get();  // made before the test enters its namespace
    // Smaller still: a flooder is ended after a few thousand pings.
    if (const std::string why = m_world.enter(true, "4096 8192 16384"); !why.empty())
      GTEST_SKIP() << why;
    ConnectionLimits::setSendQueueBytes(64 << 10);
    ConnectionLimits::setUndeliveredBytes(64 << 20);
    ConnectionSetupServerServer::setTimeLimit(3s);
  }
  void TearDown() override { ConnectionSetupServerServer::setTimeLimit(30s); }

  IsolatedLimits m_world;
};

std::unique_ptr<ChildProcess> startLoadRole(const std::vector<std::string>& arguments) {
  return std::make_unique<ChildProcess>(
      pythonCommand(testDataPath("nwpeer/hostile_load.py"), arguments));
}

TEST_F(HostileLoadTest, WellBehavedClientsAreServedWhileEveryHostilePeerIsEnded) {
  const TestCertificates& certificates = TestCertificates::get();
  EchoServer server;
  ASSERT_NE(server.handle(), nullptr);
  // Peers that never answer a ping are ended after two periods.
  server.setKeepAlivePeriod(1s);
  const std::string chain = fileText(certificates.path("name-chain.pem"));
  const std::string key = fileText(certificates.path("name.key"));
  ASSERT_EQ(zorvan_nw_server_start_ssl(server.handle(), chain.c_str(), key.c_str(), nullptr), 0);
  const std::string port = std::to_string(server.port());
  const std::string ca = certificates.path("ca.pem");

  auto good = startLoadRole({"good", port, ca, "tls.test", std::to_string(kGoodClients)});
  const std::optional<std::string> unloadedLine = good->readLine(120s);
  ASSERT_TRUE(unloadedLine) << "the good clients measured no unloaded round trip";
  const double unloaded = std::stod(words(*unloadedLine).at(1));

  const uint64_t before = residentBytes();
  std::optional<ResidentPeak> peak;
  peak.emplace();
  auto hostile = startLoadRole({"hostile", port, ca, "tls.test", std::to_string(kHostileEach),
                                std::to_string(kBombMebibytes)});
  const std::optional<std::string> started = hostile->readLine(120s);
  ASSERT_EQ(started.value_or("nothing"), "started");
  // Measured from here on: the hostile peers are connected and at work.
  good->writeLine("go");
  const std::optional<std::string> summary = hostile->readLine(240s);
  ASSERT_TRUE(summary) << "the hostile peers did not all end";
  good->writeLine("stop");
  const std::optional<std::string> loadedLine = good->readLine(120s);
  const uint64_t grown = peak->peak() > before ? peak->peak() - before : 0;
  peak.reset();
  EXPECT_EQ(hostile->finish(), 0);
  EXPECT_EQ(good->finish(), 0);

  // Every hostile connection of each kind ended, none failed to start.
  const std::string counts = runPython(
      "import json, sys\n"
      "s = json.loads(sys.stdin.read())\n"
      "print(' '.join(str(s['ended'].get(k, 0)) for k in ('bomb', 'flood', 'drip', 'half-tls')),"
      " s['failures'])\n",
      *summary);
  EXPECT_EQ(counts, "16 16 16 16 0\n") << "ended per kind (bomb flood drip half-tls), failures";

  ASSERT_TRUE(loadedLine);
  const std::vector<std::string> loaded = words(*loadedLine);
  ASSERT_EQ(loaded.size(), 5u);
  const double p99 = std::stod(loaded[2]);
  const double median = std::stod(loaded[3]);
  EXPECT_GT(std::stoi(loaded[1]), 0) << "no round trip while loaded";
  EXPECT_EQ(loaded[4], "0") << "good clients that failed";
  // The typical round trip stays within ten times the unloaded one. The
  // slowest percent depends on how the machine schedules five busy
  // processes' threads, so it is only held to what no hostile peer can
  // take from a thread any more: a whole inflation, a whole flood.
  const std::string figures = loaded[1] + " round trips: median " +
                              loaded[3] + " ms, 99th percentile " + loaded[2] +
                              " ms; unloaded " + std::to_string(unloaded) + " ms";
  EXPECT_LT(median, 10 * unloaded) << figures;
  EXPECT_LT(p99, 1000.0) << figures;
  RecordProperty("round_trips", figures);
  std::printf("%s\n", figures.c_str());
  EXPECT_LT(grown, kMemoryBound) << grown << " bytes more resident under load";
  EXPECT_TRUE(server.waitAllClosed(60s));
}

}  // namespace
