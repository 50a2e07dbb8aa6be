// A remote stream whose data-ready handler is slow, through the C interface
// against the simulated instrument server: the records the client cannot
// keep for the held loop cost the reader records (a data overflow, as the
// rings make of any reader that falls behind), never the instrument.

#include "hw/remote_stream_backlog_fixture.h"
#include "network/legacy_connect.h"
#include "network/network_connection.h"
#include "network/network_requests.h"
#include "network/queued_messages.h"
#include "network/zviss_stream_rings.h"
#include "scope_measurement.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// A slow handler's backlog is one of bytes, so each record comes whole in
// one message: the same bytes in a hundred messages a record cost the
// loaded machine that runs both ends several times as long, and a backlog
// of many messages is the backlog test's case. The handler of the first
// record returns once the server has sent this many more records: past the
// stream's allowance, and past the byte bound of the other messages too,
// which would end the instrument were stream data counted against it.
constexpr uint64_t kSlowRecordSamples = 100'000;
constexpr size_t kSlowHeldRecords = 900;
static_assert(kSlowHeldRecords * kSlowRecordSamples >
                  5 * std::max(Network::QueuedMessages::kStreamByteLimit,
                               Network::QueuedMessages::kByteLimit) / 4,
              "the held records must pass the stream's allowance and the other messages' bytes");

class RemoteStreamSlowHandler : public RemoteStreamBacklog {
protected:
  // A remote scope set to stream records of kSlowRecordSamples, each in one
  // message; 0 when it cannot be opened.
  uint32_t openRecordPerMessageStream(uint32_t& serial) {
    m_simulated->setStreamPieceSamples(kSlowRecordSamples);
    const uint32_t scope = open(shareRemote(kKxf, &serial));
    if (scope != 0)
      configureFastStream(scope, kSlowRecordSamples);
    return scope;
  }
};

TEST_F(RemoteStreamSlowHandler, ASlowDataReadyHandlerLosesRecordsToAnOverflowNotTheScope) {
  uint32_t serial = 0;
  const uint32_t scope = openRecordPerMessageStream(serial);
  ASSERT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
  const size_t heldFrom = servedRecords(serial);
  StreamEvents events(scope, untilServedWhileHeld(serial, kSlowHeldRecords));
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope))
      << zorvan_hw_get_last_status_str() << removal(scope);
  ASSERT_TRUE(eventually([&] { return events.held(); }, std::chrono::seconds(60)))
      << "no data ready came" << removal(scope);
  ASSERT_TRUE(events.waitForTheHoldToEnd()) << "the held handler did not return";
  ASSERT_FALSE(events.holdRanOut())
      << "the server stopped sending before " << kSlowHeldRecords
      << " records while the loop was held" << removal(scope);
  EXPECT_TRUE(eventually([&] {
    return events.count(kEventDataOverflow) != 0 || zorvan_hw_object_is_removed(scope);
  }, std::chrono::seconds(60))) << "no overflow came";
  std::printf("slow handler: %llu data ready, %llu overflow, %zu records served\n",
              static_cast<unsigned long long>(events.count(kEventDataReady)),
              static_cast<unsigned long long>(events.count(kEventDataOverflow)),
              servedRecords(serial) - heldFrom);
  EXPECT_FALSE(zorvan_hw_object_is_removed(scope)) << "the backlog ended the instrument";
  EXPECT_EQ(events.count(kEventRemoved), 0u);
  EXPECT_EQ(events.count(kEventDataOverflow), 1u);
  EXPECT_GE(events.count(kEventDataReady), 2u) << "no data ready came after the slow one";
  EXPECT_TRUE(zorvan_hw_oscilloscope_is_data_overflow(scope));

  // The stream goes on with the next start.
  EXPECT_TRUE(zorvan_hw_oscilloscope_stop(scope)) << removal(scope);
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope))
      << zorvan_hw_get_last_status_str() << removal(scope);
  ASSERT_TRUE(eventually([&] { return zorvan_hw_oscilloscope_is_data_ready(scope); }));
  std::vector<uint8_t> bytes;
  EXPECT_EQ(readRecord(scope, bytes), kSlowRecordSamples) << zorvan_hw_get_last_status_str();
  zorvan_hw_oscilloscope_stop(scope);
}

// A plain connection to the simulated server, bound to an instrument beside
// the remote scope that runs its stream: it gets every message of the
// stream too, and its handler takes nothing while the first data message's
// call is held, as a reader slower than the server's sending would.
class HeldStreamReader {
public:
  static constexpr uint32_t kOpenOscilloscope = 0x102;
  static constexpr uint32_t kInstrumentEvent = 0x300;
  static constexpr uint32_t kDataOverflow = 0x40F;
  static constexpr uint32_t kStreamData = 0x416;
  static constexpr std::chrono::seconds kHoldLimit{60};

  // Holds the first data message's call until holdUntil says so.
  HeldStreamReader(uint16_t serverPort, uint32_t serial, std::function<bool()> holdUntil)
      : m_holdUntil(std::move(holdUntil)) {
    int32_t status = 0;
    m_connection = m_connects.connect("127.0.0.1:" + std::to_string(serverPort), status);
    if (!m_connection)
      return;
    zorvan_nw_connection_get_local_port(m_connection->handle(), &m_port);
    m_connection->setEventCallback(
        [this](Network::Connection::Event event, const Network::EventPayload& payload) {
          const auto* message = std::get_if<std::shared_ptr<const Network::Message>>(&payload);
          if (event == Network::Connection::Event::MessageReceived && message != nullptr &&
              *message)
            onMessage(**message);
        });
    std::vector<uint8_t> open;
    Network::appendValue<uint32_t>(open, serial);
    Network::request(*m_connection, kOpenOscilloscope, open);
  }
  ~HeldStreamReader() {
    m_stopHolding.store(true);
    if (m_connection)
      m_connection->setEventCallback({});
  }

  bool connected() const { return m_connection != nullptr; }
  uint16_t port() const { return m_port; }
  bool held() const { return m_held.load(); }
  bool holding() const { return m_holding.load(); }
  bool holdRanOut() const { return m_ranOut.load(); }
  // The digests of the records received, in order (one channel, a record
  // a message), and whether an overflow came, and how many records after it.
  std::vector<std::string> records() const {
    std::lock_guard lock(m_mutex);
    return m_records;
  }
  bool overflowCame() const { return m_overflowAt.load() >= 0; }
  // Instrument events received, after the overflow or not.
  uint64_t instrumentEvents() const { return m_instrumentEvents.load(); }
  size_t recordsAfterOverflow() const {
    std::lock_guard lock(m_mutex);
    return overflowCame() ? m_records.size() - static_cast<size_t>(m_overflowAt.load()) : 0;
  }

private:
  void onMessage(const Network::Message& message) {
    uint32_t command = 0;
    zorvan_nw_message_command(message.handle(), &command);
    if (command == kInstrumentEvent)
      ++m_instrumentEvents;
    if (command == kDataOverflow) {
      std::lock_guard lock(m_mutex);
      if (!overflowCame())
        m_overflowAt.store(static_cast<int64_t>(m_records.size()));
      return;
    }
    if (command != kStreamData)
      return;
    DataUnpacker reader = Network::payloadReader(message.handle());
    reader.skip(12);
    const auto [bytes, size] = reader.readBytes();
    {
      std::lock_guard lock(m_mutex);
      m_records.push_back(Simulators::tapDigestOf(std::vector<uint8_t>(bytes, bytes + size)));
    }
    if (!m_held.exchange(true))
      hold();
  }
  void hold() {
    m_holding.store(true);
    const auto end = std::chrono::steady_clock::now() + kHoldLimit;
    while (!m_stopHolding.load() && !m_holdUntil()) {
      if (std::chrono::steady_clock::now() > end) {
        m_ranOut.store(true);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_holding.store(false);
  }

  std::function<bool()> m_holdUntil;
  Network::LegacyConnects m_connects;
  std::shared_ptr<Network::Connection> m_connection;
  uint16_t m_port = 0;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_records;
  std::atomic<int64_t> m_overflowAt{-1};
  std::atomic<uint64_t> m_instrumentEvents{0};
  std::atomic<bool> m_held{false};
  std::atomic<bool> m_holding{false};
  std::atomic<bool> m_ranOut{false};
  std::atomic<bool> m_stopHolding{false};
};

// The server streams to a reader that takes nothing until the server's
// send queue for it has refused a record, and then refuses an instrument
// event too large for the room left. What the reader then gets is every
// record served, in order, up to the first it lost, a data overflow right
// after, and the event: a server that dropped what its queue refused and
// sent on would leave a gap no one is told of, and lose the event.
TEST_F(RemoteStreamSlowHandler, AReaderBehindTheServersSendQueueGetsItsRecordsInOrderThenAnOverflow) {
  uint32_t serial = 0;
  const uint32_t scope = openRecordPerMessageStream(serial);
  ASSERT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
  std::atomic<bool> released{false};
  HeldStreamReader reader(m_simulated->port(), serial, [&] { return released.load(); });
  ASSERT_TRUE(reader.connected());
  const size_t runFrom = servedRecords(serial);
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope))
      << zorvan_hw_get_last_status_str() << removal(scope);
  ASSERT_TRUE(eventually([&] { return reader.held(); }, std::chrono::seconds(60)))
      << "no stream came to the reader";
  const bool refused = eventually([&] { return m_simulated->refusedSends(reader.port()) != 0; },
                                  std::chrono::seconds(60));
  // An event no fuller queue than one refusing a record has room for: of a
  // kind the remote scope ignores.
  const uint64_t refusedBefore = m_simulated->refusedSends(reader.port());
  std::vector<uint8_t> event(512 << 10, 0);
  constexpr uint32_t kIgnoredInstrumentEvent = 6;
  std::memcpy(event.data(), &kIgnoredInstrumentEvent, sizeof kIgnoredInstrumentEvent);
  EXPECT_TRUE(m_simulated->pushEvent(serial, HeldStreamReader::kInstrumentEvent, event));
  const bool eventRefused = m_simulated->refusedSends(reader.port()) > refusedBefore;
  released.store(true);
  ASSERT_TRUE(refused) << "the server's send queue never refused the held reader";
  ASSERT_TRUE(eventRefused) << "the server's send queue took the event: it was not full";
  ASSERT_TRUE(eventually([&] { return !reader.holding(); }));
  ASSERT_FALSE(reader.holdRanOut()) << "the hold lasted past its limit";
  // Every record the reader can have been sent is served by now: the tap
  // is taken before a long stream lets the run's first records go.
  const std::vector<std::vector<Simulators::TapEntry>> tap = m_simulated->tap(serial);
  const size_t servedAtRelease = tap.size() - runFrom;
  EXPECT_TRUE(eventually([&] {
    return (reader.overflowCame() && reader.instrumentEvents() != 0) ||
           reader.records().size() >= servedAtRelease;
  }, std::chrono::seconds(60))) << "the reader got neither its records nor an overflow";
  EXPECT_TRUE(eventually([&] { return reader.instrumentEvents() != 0; }))
      << "the event the send queue refused never came";
  const std::vector<std::string> records = reader.records();
  size_t inOrder = 0;
  while (inOrder < records.size() && runFrom + inOrder < tap.size() &&
         records[inOrder] == tap[runFrom + inOrder].front().sha256)
    ++inOrder;
  std::printf("held reader: %zu records served until released, %zu received, %zu in order, "
              "overflow %s, %llu streams cut\n",
              servedAtRelease, records.size(), inOrder, reader.overflowCame() ? "yes" : "no",
              static_cast<unsigned long long>(m_simulated->streamCuts()));
  EXPECT_TRUE(reader.overflowCame()) << "the reader was never told of the records it lost";
  EXPECT_EQ(reader.recordsAfterOverflow(), 0u) << "records came after the overflow";
  EXPECT_EQ(inOrder, std::min(records.size(), tap.size() - runFrom))
      << "record " << inOrder << " of the run is not the one served next: records vanished";
  EXPECT_FALSE(zorvan_hw_object_is_removed(scope)) << removal(scope);
  EXPECT_TRUE(zorvan_hw_oscilloscope_stop(scope)) << removal(scope);
}

// A data handler that stays away for well over two keep-alive periods of
// the network library (10 s each; no seam shortens them for the instrument
// library's connections), while the server streams at the highest rate and
// the connection carries what it can both ways. Every record the caller
// reads is the next one the server served, from the run's first on, and
// the one overflow comes after them: whatever was lost, whether behind the
// held loop or at a send queue that refused it, the caller is told of, and
// the connection stays.
constexpr std::chrono::seconds kLongerThanTwoKeepAlives{25};

TEST_F(RemoteStreamSlowHandler, AHandlerAwayForTwoKeepAlivesReadsEveryRecordInOrderThenOneOverflow) {
  uint32_t serial = 0;
  const uint32_t scope = openRecordPerMessageStream(serial);
  ASSERT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
  const size_t runFrom = servedRecords(serial);
  StreamEvents events(scope, forAWhile(kLongerThanTwoKeepAlives));
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope))
      << zorvan_hw_get_last_status_str() << removal(scope);
  ASSERT_TRUE(eventually([&] { return events.held(); }, std::chrono::seconds(60)))
      << "no data ready came" << removal(scope);
  // The rings keep the run's first records: their digests are taken before
  // the server's tap lets them go for later ones.
  constexpr size_t kKept = ZVISS::StreamRings::kRecordsPerRing;
  ASSERT_TRUE(eventually([&] { return servedRecords(serial) > runFrom + kKept; },
                         std::chrono::seconds(60)))
      << "the server stopped sending" << removal(scope);
  const std::vector<std::vector<Simulators::TapEntry>> tap = m_simulated->tap(serial);
  ASSERT_TRUE(events.waitForTheHoldToEnd()) << "the held handler did not return";
  const size_t servedWhileHeld = servedRecords(serial) - runFrom;
  EXPECT_TRUE(eventually([&] {
    return zorvan_hw_oscilloscope_is_data_overflow(scope) || zorvan_hw_object_is_removed(scope);
  }, std::chrono::seconds(60))) << "no overflow came";
  ASSERT_FALSE(zorvan_hw_object_is_removed(scope)) << removal(scope);

  std::vector<uint8_t> bytes;
  size_t read = 0;
  for (; zorvan_hw_oscilloscope_is_data_ready(scope); ++read) {
    ASSERT_LT(runFrom + read, tap.size()) << "more records than the rings keep";
    ASSERT_EQ(readRecord(scope, bytes), kSlowRecordSamples) << zorvan_hw_get_last_status_str();
    bytes.resize(kSlowRecordSamples);
    ASSERT_EQ(Simulators::tapDigestOf(bytes), tap[runFrom + read].front().sha256)
        << "record " << read << " of the run is not the one served next";
  }
  std::printf("away for %lld s: %zu records served, %zu read in order, %llu overflow, "
              "%llu streams cut at the server\n",
              static_cast<long long>(kLongerThanTwoKeepAlives.count()), servedWhileHeld, read,
              static_cast<unsigned long long>(events.count(kEventDataOverflow)),
              static_cast<unsigned long long>(m_simulated->streamCuts()));
  EXPECT_GE(read, 2u) << "no record came after the slow one";
  EXPECT_EQ(events.count(kEventDataOverflow), 1u);
  EXPECT_EQ(events.count(kEventRemoved), 0u);
  EXPECT_FALSE(zorvan_hw_object_is_removed(scope)) << removal(scope);
  EXPECT_TRUE(zorvan_hw_oscilloscope_stop(scope)) << removal(scope);
}

}  // namespace
