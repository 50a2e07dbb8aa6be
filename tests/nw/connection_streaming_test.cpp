// A sender that keeps its send queue full is streaming: while the peer
// reads, however slowly, every message the queue accepted arrives, in
// order, across many keep-alive periods, and neither end gives the other
// up (the keep-alive's ping and the answers to the peer's pings wait their
// turn behind the stream). A peer that takes nothing and sends nothing is
// still given up within a few periods once its socket stops taking bytes.
#include "connection_support.h"
#include "isolated_limits.h"

#include "messaging/connection_limits.h"
#include "messaging/internal_command.h"

#include "support/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>

using namespace Zorvan::Nw;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {
namespace streaming {

constexpr uint64_t kQueueLimit = 64 << 10;
constexpr std::chrono::milliseconds kKeepAlive{1000};
// Messages without data, numbered by their command: each costs the queue
// as much as the keep-alive's ping or an answer to the peer's, so a queue
// that refuses the next message has no room for those either.
std::shared_ptr<Message> numbered(uint64_t number) {
  return Message::createEvent(firstApplicationCommand + static_cast<uint32_t>(number), 0, nullptr);
}

uint64_t numberOf(const Message& message) { return message.command() - firstApplicationCommand; }

// What the receiving end took in: the count, whether every message came in
// order, and whether it was told its connection closed.
struct Receipt {
  std::atomic<uint64_t> received{0};
  std::atomic<bool> outOfOrder{false};
  std::atomic<bool> closed{false};
};

void spinFor(std::chrono::microseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) {
  }
}

// Waits until count reaches target; false once it has stood still for the
// whole limit.
bool waitForProgressTo(const std::atomic<uint64_t>& count, uint64_t target,
                       std::chrono::seconds stillLimit) {
  uint64_t seen = count.load();
  auto lastMove = std::chrono::steady_clock::now();
  while (count.load() < target) {
    std::this_thread::sleep_for(5ms);
    if (count.load() != seen) {
      seen = count.load();
      lastMove = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - lastMove > stillLimit) {
      return false;
    }
  }
  return true;
}

// A reader that pings keeps the sender's keep-alive content with its pings
// alone; one that sends nothing leaves it to judge by what the reader
// takes.
struct Streaming {
  const char* name;
  bool tls;
  bool readerPings;
};

void PrintTo(const Streaming& streaming, std::ostream* out) { *out << streaming.name; }

// Set once the connection tells its callback that it closed; whatever else
// comes is dropped. Shared with the callback, which may outlive a failed step.
std::shared_ptr<std::atomic<bool>> watchForClose(Connection& connection) {
  auto closed = std::make_shared<std::atomic<bool>>(false);
  connection.setEventCallback([closed](int32_t kind, zorvan_nw_message* handle) {
    delete handle;
    if (kind == Connection::connectionClosed)
      *closed = true;
  });
  return closed;
}

class ConnectionStreamingTest : public ::testing::TestWithParam<Streaming> {
protected:
  void SetUp() override {
    // Small socket buffers: the queue, not the kernel, holds the stream, and
    // what the buffers hold drains in moments once sending stops.
    if (const std::string why = m_world.enter(true); !why.empty())
      GTEST_SKIP() << why;
    ConnectionLimits::setSendQueueBytes(kQueueLimit);
    m_pair = connectPair(GetParam().tls);
    m_pair.client->setKeepAlivePeriod(kKeepAlive);
    m_pair.server->setKeepAlivePeriod(GetParam().readerPings ? kKeepAlive
                                                             : std::chrono::hours(1));
  }

  void TearDown() override {
    for (Connection* connection : {static_cast<Connection*>(m_pair.client.get()),
                                   static_cast<Connection*>(m_pair.server.get())}) {
      if (connection == nullptr)
        continue;
      connection->setEventCallback({});
      connection->stop();
    }
  }

  IsolatedLimits m_world;
  ConnectionPair m_pair;
};

TEST_P(ConnectionStreamingTest, EveryAcceptedMessageReachesASlowReader) {
  const auto receipt = std::make_shared<Receipt>();
  m_pair.server->setEventCallback([receipt](int32_t kind, zorvan_nw_message* handle) {
    if (kind == Connection::connectionClosed) {
      receipt->closed = true;
      return;
    }
    if (numberOf(*handle->message) != receipt->received.load())
      receipt->outOfOrder = true;
    ++receipt->received;
    delete handle;
    // Slower than the sender, as a caller that works on each message is.
    spinFor(50us);
  });
  const auto senderClosed = watchForClose(*m_pair.client);
  ASSERT_EQ(m_pair.client->start(), 0);
  ASSERT_EQ(m_pair.server->start(), 0);

  // The queue is kept at its limit for many periods: every tick of either
  // end finds it full.
  uint64_t accepted = 0;
  uint64_t refused = 0;
  const auto sendUntil = std::chrono::steady_clock::now() + 4 * kKeepAlive;
  while (std::chrono::steady_clock::now() < sendUntil && !*senderClosed) {
    if (m_pair.client->send(numbered(accepted))) {
      ++accepted;
    } else {
      ++refused;
      std::this_thread::yield();
    }
  }
  ASSERT_GT(refused, 0u) << "the queue never filled: the test streamed nothing a tick could see";

  const bool arrived = waitForProgressTo(receipt->received, accepted, 15s);
  EXPECT_TRUE(arrived) << receipt->received << " of " << accepted
                       << " accepted messages arrived before the stream stood still";
  EXPECT_EQ(receipt->received.load(), accepted);
  EXPECT_FALSE(receipt->outOfOrder.load()) << "messages arrived out of order";
  EXPECT_FALSE(*senderClosed) << "the sending end was given up while its peer read";
  EXPECT_FALSE(receipt->closed.load()) << "the reading end was given up";
  EXPECT_EQ(m_pair.client->state(), Connection::stateRunning);
}

TEST_P(ConnectionStreamingTest, APeerThatTakesNothingIsStillGivenUp) {
  // The reading end's callback holds its connection: it reads nothing more
  // and sends nothing, not even its pings, until the gate opens.
  const auto release = std::make_shared<Gate>();
  m_pair.server->setEventCallback([release](int32_t, zorvan_nw_message* handle) {
    delete handle;
    release->waitFor(120s);
  });
  const auto closed = watchForClose(*m_pair.client);
  ASSERT_EQ(m_pair.client->start(), 0);
  ASSERT_EQ(m_pair.server->start(), 0);

  // Until the socket buffers and the queue are full; the socket takes
  // nothing from then on.
  uint64_t accepted = 0;
  const auto fillLimit = std::chrono::steady_clock::now() + 60s;
  while (m_pair.client->send(numbered(accepted))) {
    ++accepted;
    ASSERT_LT(std::chrono::steady_clock::now(), fillLimit) << "the queue never filled";
  }
  // Two periods without a byte taken or received after the queue filled,
  // one more for the tick to come round, and much slack for a loaded
  // machine: far less than an end that never comes.
  const bool givenUp = eventually([&] { return closed->load(); }, 30s);
  release->open();
  EXPECT_TRUE(givenUp) << "a peer that took nothing was never given up";
}

INSTANTIATE_TEST_SUITE_P(Streams, ConnectionStreamingTest,
                         ::testing::Values(Streaming{"PlainReaderPings", false, true},
                                           Streaming{"TlsReaderSendsNothing", true, false}),
                         [](const ::testing::TestParamInfo<Streaming>& info) {
                           return info.param.name;
                         });

}  // namespace streaming
}  // namespace
