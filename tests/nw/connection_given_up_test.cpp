// Which peers the keep-alive gives up, judged from this end: a process that
// has stopped is given up within two periods of its stop, whatever still
// trickles to it and its kernel takes; a peer that reads but never answers
// once its kernel has held a ping for a period; and a peer that answers no
// ping is kept as long as it is heard from at least every two periods.
#include "connection_support.h"
#include "isolated_limits.h"

#include "messaging/internal_command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <ostream>
#include <random>
#include <thread>
#include <vector>

using namespace Zorvan::Nw;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPeriod = 1s;
// What a loaded machine may add to the moment the rule names: timers come
// late, a tick waits for the strand.
constexpr auto kSlack = 1500ms;

// When the connection told its callback that it closed; whatever else
// comes is dropped. Shared with the callback, which may outlive the test.
struct CloseWatch {
  std::atomic<bool> closed{false};
  std::atomic<Clock::rep> at{0};

  static std::shared_ptr<CloseWatch> attach(Connection& connection) {
    auto watch = std::make_shared<CloseWatch>();
    connection.setEventCallback([watch](int32_t kind, zorvan_nw_message* handle) {
      delete handle;
      if (kind != Connection::connectionClosed)
        return;
      watch->at = Clock::now().time_since_epoch().count();
      watch->closed = true;
    });
    return watch;
  }
  // False when the close did not come within limit.
  bool waitFor(std::chrono::seconds limit) const {
    return eventually([this] { return closed.load(); }, limit);
  }
  Clock::time_point when() const { return Clock::time_point(Clock::duration(at.load())); }
};

class ConnectionGivenUpTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (const std::string why = m_world.enter(false); !why.empty())
      GTEST_SKIP() << why;
  }
  void TearDown() override {
    if (!m_connection)
      return;
    m_connection->setEventCallback({});
    m_connection->stop();
  }

  // A client connection to the peer with the test's period, its close
  // watched; started unless the test starts it itself.
  std::shared_ptr<CloseWatch> connectWatched(PythonPeer& peer, bool legacy = false) {
    m_connection = connectClient(peer, legacy);
    m_connection->setKeepAlivePeriod(kPeriod);
    return CloseWatch::attach(*m_connection);
  }

  IsolatedLimits m_world;
  std::shared_ptr<ClientConnection> m_connection;
};

// What this end sends to the peer: size random bytes each interval, or as
// fast as the queue takes them when the interval is zero.
struct Traffic {
  const char* name;
  size_t size;
  std::chrono::milliseconds interval;
};

void PrintTo(const Traffic& traffic, std::ostream* out) { *out << traffic.name; }

// Sends the traffic from a thread of its own until stopped.
class Sender {
public:
  Sender(Connection& connection, const Traffic& traffic)
      : m_thread([this, &connection, traffic] { run(connection, traffic); }) {}
  ~Sender() {
    m_stop = true;
    m_thread.join();
  }

private:
  void run(Connection& connection, const Traffic& traffic) {
    std::mt19937 random(7);
    std::vector<uint8_t> data(traffic.size);
    while (!m_stop) {
      for (uint8_t& byte : data)
        byte = static_cast<uint8_t>(random());
      auto message = Message::createEvent(firstApplicationCommand, data.size(), data.data());
      message->setCompressionEnabled(false);
      const bool taken = connection.send(std::move(message));
      if (traffic.interval.count() != 0)
        std::this_thread::sleep_for(traffic.interval);
      else if (!taken)
        std::this_thread::sleep_for(1ms);
    }
  }

  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

class StoppedPeerTest : public ConnectionGivenUpTest,
                        public ::testing::WithParamInterface<Traffic> {};

TEST_P(StoppedPeerTest, IsGivenUpWithinTwoPeriodsOfItsStop) {
  PythonPeer peer;
  const auto watch = connectWatched(peer);
  // A live peer: it reads all it is sent and answers every ping.
  peer.post("serve 300");
  ASSERT_EQ(m_connection->start(), 0);
  {
    Sender sender(*m_connection, GetParam());
    std::this_thread::sleep_for(3 * kPeriod);
    ASSERT_FALSE(watch->closed) << "a peer that read and answered was given up";

    ASSERT_EQ(::kill(peer.pid(), SIGSTOP), 0);
    const auto stopped = Clock::now();
    const bool givenUp = watch->waitFor(30s);
    ::kill(peer.pid(), SIGCONT);
    ASSERT_TRUE(givenUp) << "a stopped peer was never given up";
    EXPECT_LE(watch->when() - stopped, 2 * kPeriod + kSlack)
        << "given up "
        << std::chrono::duration_cast<std::chrono::milliseconds>(watch->when() - stopped).count()
        << " ms after the stop";
  }
  peer.reply(60);
}

INSTANTIATE_TEST_SUITE_P(
    WhatTrickles, StoppedPeerTest,
    ::testing::Values(Traffic{"HundredBytesASecond", 10, 100ms},
                      Traffic{"TenKilobytesASecond", 1000, 100ms},
                      Traffic{"Flood", 16 << 10, 0ms}),
    [](const ::testing::TestParamInfo<Traffic>& info) { return info.param.name; });

// A raw peer behind a legacy connect reads everything and answers nothing.
TEST_F(ConnectionGivenUpTest, ARawPeerThatNeverAnswersIsGivenUpAPeriodAfterItsKernelHeldThePing) {
  PythonPeer peer;
  const auto watch = connectWatched(peer, true);
  peer.post("drain 60");
  const auto started = Clock::now();
  ASSERT_EQ(m_connection->start(), 0);
  ASSERT_TRUE(watch->waitFor(30s)) << "a peer that never answered was never given up";
  // The first ping goes a period after the start; its kernel holds it at
  // once, and a period later the peer has still said nothing.
  EXPECT_GE(watch->when() - started, 2 * kPeriod);
  EXPECT_LE(watch->when() - started, 2 * kPeriod + kSlack);
  peer.reply(90);
}

// The peer reads the stream slowly and says nothing at all, not even to a
// ping, which waits behind what this end sent before it: it is kept while
// its kernel takes bytes, and given up once it has stopped reading.
TEST_F(ConnectionGivenUpTest, APeerThatOnlyReadsIsKeptWhileItTakesTheStreamAheadOfThePing) {
  PythonPeer peer;
  const auto watch = connectWatched(peer);
  ASSERT_EQ(m_connection->start(), 0);
  Sender sender(*m_connection, Traffic{"Flood", 4 << 10, 0ms});
  // Five periods, far less than the stream ahead of the ping, fast enough
  // for its kernel to acknowledge bytes in every period (it acknowledges
  // what has been read in steps of tens of kilobytes on loopback).
  const std::string read = peer.command("drain 5 200000", 60);
  const auto stoppedReading = Clock::now();
  ASSERT_FALSE(watch->closed) << "a peer that read was given up (" << read << ")";
  ASSERT_TRUE(watch->waitFor(30s)) << "a peer that took nothing more was kept";
  EXPECT_LE(watch->when() - stoppedReading, 2 * kPeriod + kSlack);
}

// The peer reads nothing, its kernel holds this end's pings, and it sends a
// message every one and a half periods: a period may pass without a word
// from it, as one does when a live reader's ping waits for a callback. It is
// kept while it sends, and given up two periods after its last message.
TEST_F(ConnectionGivenUpTest, APeerHeardFromWithinTwoPeriodsIsKeptThenGivenUp) {
  PythonPeer peer;
  const auto watch = connectWatched(peer);
  ASSERT_EQ(m_connection->start(), 0);
  // A quarter period off the pings' grid: some period, from one ping to the
  // next, passes wholly between two messages.
  std::this_thread::sleep_for(kPeriod / 4);
  Clock::time_point lastSent;
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(kPeriod * 3 / 2);
    ASSERT_FALSE(watch->closed) << "given up after message " << i;
    peer.command("send 300 0xD0 0 0 -");
    lastSent = Clock::now();
  }
  ASSERT_TRUE(watch->waitFor(30s)) << "a peer that fell silent was kept";
  EXPECT_GE(watch->when() - lastSent, 2 * kPeriod - 100ms);
  EXPECT_LE(watch->when() - lastSent, 2 * kPeriod + kSlack);
}

}  // namespace
