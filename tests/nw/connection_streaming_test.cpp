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
#include "messaging/loop_monitor.h"

#include "support/gate.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>
#include <vector>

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

  // Notes an event of the callback and deletes its message; true for a
  // message.
  bool take(int32_t kind, zorvan_nw_message* handle) {
    if (kind == Connection::connectionClosed) {
      closed = true;
      return false;
    }
    if (numberOf(*handle->message) != received.load())
      outOfOrder = true;
    ++received;
    delete handle;
    return true;
  }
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
    // Slower than the sender, as a caller that works on each message is.
    if (receipt->take(kind, handle))
      spinFor(50us);
  });
  const auto senderClosed = watchForClose(*m_pair.client);
  ASSERT_EQ(m_pair.client->start(), 0);
  ASSERT_EQ(m_pair.server->start(), 0);

  // The queue is kept at its limit for many periods from its first refusal
  // on: every look of either end finds it full. A loaded machine may keep
  // the sender slower than the reader for a while.
  uint64_t accepted = 0;
  uint64_t refused = 0;
  const auto fillLimit = std::chrono::steady_clock::now() + 60s;
  std::chrono::steady_clock::time_point sendUntil = fillLimit;
  while (std::chrono::steady_clock::now() < sendUntil && !*senderClosed) {
    if (m_pair.client->send(numbered(accepted))) {
      ++accepted;
    } else {
      if (refused++ == 0)
        sendUntil = std::chrono::steady_clock::now() + 4 * kKeepAlive;
      std::this_thread::yield();
    }
  }
  ASSERT_GT(refused, 0u) << "the queue never filled: the test streamed nothing a look could see";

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

// Readers whose callbacks take long, each beside a sender that keeps its
// queue full, side by side for more than three keep-alive periods: every
// end sends its own pings however slow its callbacks, so neither end gives
// the other up, and every message the sender's queue took arrives, in
// order, once the reader goes faster.
using SlowReaderTest = SmallBuffersTest<kQueueLimit, ::testing::TestWithParam<bool>>;

// One reader and its sender.
class SlowStream {
public:
  static constexpr auto kPeriod = 2s;

  SlowStream(bool tls, std::chrono::milliseconds perMessage)
      : m_pair(connectPair(tls)), m_perMessage(perMessage) {
    for (Connection* end : ends())
      end->setKeepAlivePeriod(kPeriod);
    m_pair.server->setEventCallback([receipt = m_receipt, slow = m_slow,
                                     perMessage](int32_t kind, zorvan_nw_message* handle) {
      // A caller's callback, as the C interface marks it: the loop has
      // another thread carry on while it runs long.
      const CallerCode callersCode;
      if (receipt->take(kind, handle) && *slow)
        std::this_thread::sleep_for(perMessage);
    });
    m_senderClosed = watchForClose(*m_pair.client);
  }
  ~SlowStream() {
    stopSending();
    for (Connection* end : ends()) {
      end->setEventCallback({});
      end->stop();
    }
  }

  void start() {
    for (Connection* end : ends())
      ASSERT_EQ(end->start(), 0);
    m_sender = std::thread([this] {
      while (!m_stopSending) {
        if (m_pair.client->send(numbered(m_accepted)))
          ++m_accepted;
        else
          std::this_thread::sleep_for(1ms);
      }
    });
  }
  void stopSending() {
    m_stopSending = true;
    if (m_sender.joinable())
      m_sender.join();
  }
  // The sender stops, and the reader takes its time no more; what the
  // reader had not taken yet was the backlog it read beside.
  void speedUp() {
    stopSending();
    m_backlog = m_accepted - m_receipt->received;
    *m_slow = false;
  }

  void check() {
    SCOPED_TRACE(std::to_string(m_perMessage.count()) + " ms a message");
    EXPECT_GT(m_backlog, 0u) << "the queue never held a backlog for the reader";
    const bool arrived = waitForProgressTo(m_receipt->received, m_accepted, 15s);
    EXPECT_TRUE(arrived) << m_receipt->received << " of " << m_accepted
                         << " accepted messages arrived before the stream stood still";
    EXPECT_FALSE(m_receipt->outOfOrder.load()) << "messages arrived out of order";
    EXPECT_FALSE(*m_senderClosed) << "the sender gave up a reader that read";
    EXPECT_FALSE(m_receipt->closed.load()) << "the reader gave up its sender";
  }

private:
  std::array<Connection*, 2> ends() { return {m_pair.client.get(), m_pair.server.get()}; }

  ConnectionPair m_pair;
  const std::chrono::milliseconds m_perMessage;
  const std::shared_ptr<Receipt> m_receipt = std::make_shared<Receipt>();
  const std::shared_ptr<std::atomic<bool>> m_slow = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<bool>> m_senderClosed;
  std::atomic<uint64_t> m_accepted{0};
  uint64_t m_backlog = 0;
  std::atomic<bool> m_stopSending{false};
  std::thread m_sender;
};

TEST_P(SlowReaderTest, ReadersWhoseCallbacksTakeLongAreNeverGivenUp) {
  std::vector<std::unique_ptr<SlowStream>> streams;
  for (const auto perMessage : {5ms, 20ms, 100ms, 1000ms})
    streams.push_back(std::make_unique<SlowStream>(GetParam(), perMessage));
  for (auto& stream : streams)
    stream->start();
  std::this_thread::sleep_for(SlowStream::kPeriod * 7 / 2);
  for (auto& stream : streams)
    stream->speedUp();
  for (auto& stream : streams)
    stream->check();
}

INSTANTIATE_TEST_SUITE_P(Transports, SlowReaderTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Tls" : "Plain";
                         });

INSTANTIATE_TEST_SUITE_P(Streams, ConnectionStreamingTest,
                         ::testing::Values(Streaming{"PlainReaderPings", false, true},
                                           Streaming{"TlsReaderSendsNothing", true, false}),
                         [](const ::testing::TestParamInfo<Streaming>& info) {
                           return info.param.name;
                         });

}  // namespace streaming
}  // namespace
