// A remote stream whose data-ready handler is slow, through the C interface
// against the simulated instrument server: the records the client cannot
// keep for the held loop cost the reader records (a data overflow, as the
// rings make of any reader that falls behind), never the instrument. And a
// plain reader beside it that takes nothing for a while: the server cuts
// its stream where its send queue refuses a piece, until the next stream,
// and sends it everything else in order.

#include "hw/remote_stream_backlog_fixture.h"
#include "network/legacy_connect.h"
#include "network/network_connection.h"
#include "network/network_requests.h"
#include "network/queued_messages.h"
#include "network/zviss_stream_rings.h"
#include "measure_messages.h"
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
#include <iterator>
#include <mutex>
#include <ostream>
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
  // The item of a remote instrument whose stream comes in records of
  // kSlowRecordSamples, each in one message.
  uint32_t shareRecordPerMessageStream(uint32_t& serial) {
    m_simulated->setStreamPieceSamples(kSlowRecordSamples);
    return shareRemote(kKxf, &serial);
  }
  // The item's remote scope, set to stream records of kSlowRecordSamples;
  // 0 when it cannot be opened.
  uint32_t openStream(uint32_t item) {
    const uint32_t scope = open(item);
    if (scope != 0)
      configureFastStream(scope, kSlowRecordSamples);
    return scope;
  }
  uint32_t openRecordPerMessageStream(uint32_t& serial) {
    return openStream(shareRecordPerMessageStream(serial));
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
// the remote scope: it gets every message the instrument sends, and keeps
// them in order. Its handler takes nothing while the call of the first
// message of one command is held, as a reader slower than the server's
// sending would.
class HeldReader {
public:
  static constexpr uint32_t kOpenOscilloscope = 0x102;
  static constexpr uint32_t kInstrumentEvent = Simulators::MeasureMessage::InstrumentEvent;
  static constexpr uint32_t kDataFormat = Simulators::MeasureMessage::DataFormat;
  static constexpr uint32_t kDataOverflow = Simulators::MeasureMessage::DataOverflow;
  static constexpr uint32_t kStreamData = Simulators::MeasureMessage::StreamData;
  static constexpr std::chrono::seconds kHoldLimit{60};

  // A message as it came; a stream piece's digest is of its samples (one
  // channel, a record a message).
  struct Received {
    uint32_t command = 0;
    uint32_t size = 0;
    std::string digest;

    bool is(uint32_t of) const { return command == of; }
    bool isEventOfSize(size_t bytes) const { return is(kInstrumentEvent) && size == bytes; }
  };

  // What the reader got, in order.
  class Log {
  public:
    using Position = std::vector<Received>::const_iterator;

    explicit Log(std::vector<Received> received) : m_received(std::move(received)) {}

    const std::vector<Received>& all() const { return m_received; }
    size_t count(uint32_t command) const {
      const auto isIt = [&](const Received& got) { return got.is(command); };
      return static_cast<size_t>(std::count_if(m_received.begin(), m_received.end(), isIt));
    }
    // The message of command that came after index others of it, or end().
    Position nth(uint32_t command, size_t index) const {
      return std::find_if(m_received.begin(), m_received.end(), [&](const Received& got) {
        return got.is(command) && index-- == 0;
      });
    }
    Position first(uint32_t command) const { return nth(command, 0); }
    Position end() const { return m_received.end(); }
    bool has(uint32_t command) const { return first(command) != end(); }
    bool hasEventOfSize(size_t bytes) const {
      return std::any_of(m_received.begin(), m_received.end(),
                         [&](const Received& got) { return got.isEventOfSize(bytes); });
    }
    // The records' digests, in order.
    std::vector<std::string> records() const {
      std::vector<std::string> digests;
      for (const Received& got : m_received)
        if (got.is(kStreamData))
          digests.push_back(got.digest);
      return digests;
    }
    // Records that came after the message at from (none when from is end()).
    size_t recordsAfter(Position from) const {
      if (from == end())
        return 0;
      return static_cast<size_t>(std::count_if(
          std::next(from), end(), [](const Received& got) { return got.is(kStreamData); }));
    }
    // For a failure's message: commands and sizes, a run of equal messages
    // once with its length.
    std::string describe() const {
      std::string text;
      for (auto run = m_received.begin(); run != end();) {
        const auto next = std::find_if(run, end(), [&](const Received& got) {
          return got.command != run->command || got.size != run->size;
        });
        char line[64];
        std::snprintf(line, sizeof line, "%s0x%x of %u bytes x%zu", text.empty() ? "" : ", ",
                      run->command, run->size, static_cast<size_t>(next - run));
        text += line;
        run = next;
      }
      return text;
    }

  private:
    std::vector<Received> m_received;
  };

  // Holds the call of the first message of command holdAt until holdUntil
  // says so.
  HeldReader(uint16_t serverPort, uint32_t serial, uint32_t holdAt,
             std::function<bool()> holdUntil)
      : m_holdAt(holdAt), m_holdUntil(std::move(holdUntil)) {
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
  ~HeldReader() {
    m_stopHolding.store(true);
    if (m_connection)
      m_connection->setEventCallback({});
  }

  bool connected() const { return m_connection != nullptr; }
  uint16_t port() const { return m_port; }
  bool held() const { return m_held.load(); }
  bool holding() const { return m_holding.load(); }
  bool holdRanOut() const { return m_ranOut.load(); }
  Log log() const {
    std::lock_guard lock(m_mutex);
    return Log(m_received);
  }

  // An instrument event of the size, of a kind the remote scope ignores.
  static std::vector<uint8_t> ignoredEvent(size_t size) {
    constexpr uint32_t kIgnoredInstrumentEvent = 6;
    std::vector<uint8_t> event(std::max(size, sizeof kIgnoredInstrumentEvent), 0);
    std::memcpy(event.data(), &kIgnoredInstrumentEvent, sizeof kIgnoredInstrumentEvent);
    return event;
  }

private:
  void onMessage(const Network::Message& message) {
    Received got;
    zorvan_nw_message_command(message.handle(), &got.command);
    zorvan_nw_message_data_size(message.handle(), &got.size);
    if (got.is(kStreamData)) {
      DataUnpacker reader = Network::payloadReader(message.handle());
      reader.skip(12);
      const auto [bytes, size] = reader.readBytes();
      got.digest = Simulators::tapDigestOf(std::vector<uint8_t>(bytes, bytes + size));
    }
    const bool holds = got.is(m_holdAt);
    {
      std::lock_guard lock(m_mutex);
      m_received.push_back(std::move(got));
    }
    if (holds && !m_held.exchange(true))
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

  const uint32_t m_holdAt;
  std::function<bool()> m_holdUntil;
  Network::LegacyConnects m_connects;
  std::shared_ptr<Network::Connection> m_connection;
  uint16_t m_port = 0;
  mutable std::mutex m_mutex;
  std::vector<Received> m_received;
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
// sent on would leave a gap no one is told of, and lose the event. The next
// start's data format ends the cut: once the reader has taken all that
// waited, the new stream's records reach it.
TEST_F(RemoteStreamSlowHandler,
       AReaderBehindTheServersSendQueueGetsItsRecordsInOrderThenAnOverflowThenTheNextStream) {
  uint32_t serial = 0;
  const uint32_t scope = openRecordPerMessageStream(serial);
  ASSERT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
  std::atomic<bool> released{false};
  HeldReader reader(m_simulated->port(), serial, HeldReader::kStreamData,
                    [&] { return released.load(); });
  ASSERT_TRUE(reader.connected());
  const size_t runFrom = servedRecords(serial);
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope))
      << zorvan_hw_get_last_status_str() << removal(scope);
  ASSERT_TRUE(eventually([&] { return reader.held(); }, std::chrono::seconds(60)))
      << "no stream came to the reader";
  const bool refused = eventually([&] { return m_simulated->refusedSends(reader.port()) != 0; },
                                  std::chrono::seconds(60));
  // An event no fuller queue than one refusing a record has room for.
  const uint64_t refusedBefore = m_simulated->refusedSends(reader.port());
  EXPECT_TRUE(m_simulated->pushEvent(serial, HeldReader::kInstrumentEvent,
                                     HeldReader::ignoredEvent(512 << 10)));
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
    const HeldReader::Log log = reader.log();
    return (log.has(HeldReader::kDataOverflow) && log.has(HeldReader::kInstrumentEvent)) ||
           log.records().size() >= servedAtRelease;
  }, std::chrono::seconds(60))) << "the reader got neither its records nor an overflow";
  EXPECT_TRUE(eventually([&] { return reader.log().has(HeldReader::kInstrumentEvent); }))
      << "the event the send queue refused never came";
  const HeldReader::Log log = reader.log();
  const std::vector<std::string> records = log.records();
  size_t inOrder = 0;
  while (inOrder < records.size() && runFrom + inOrder < tap.size() &&
         records[inOrder] == tap[runFrom + inOrder].front().sha256)
    ++inOrder;
  std::printf("held reader: %zu records served until released, %zu received, %zu in order, "
              "overflow %s, %llu streams cut\n",
              servedAtRelease, records.size(), inOrder,
              log.has(HeldReader::kDataOverflow) ? "yes" : "no",
              static_cast<unsigned long long>(m_simulated->streamCuts()));
  EXPECT_TRUE(log.has(HeldReader::kDataOverflow))
      << "the reader was never told of the records it lost";
  EXPECT_EQ(log.recordsAfter(log.first(HeldReader::kDataOverflow)), 0u)
      << "records came after the overflow";
  EXPECT_EQ(inOrder, std::min(records.size(), tap.size() - runFrom))
      << "record " << inOrder << " of the run is not the one served next: records vanished";
  EXPECT_FALSE(zorvan_hw_object_is_removed(scope)) << removal(scope);
  EXPECT_TRUE(zorvan_hw_oscilloscope_stop(scope)) << removal(scope);

  // A small event behind all the server has sent the reader: once it has
  // come, nothing waits for the send queue, which a new stream's first
  // piece would wait behind, cutting that stream too.
  const std::vector<uint8_t> last = HeldReader::ignoredEvent(8);
  ASSERT_TRUE(m_simulated->pushEvent(serial, HeldReader::kInstrumentEvent, last));
  ASSERT_TRUE(eventually([&] { return reader.log().hasEventOfSize(last.size()); },
                         std::chrono::seconds(60)))
      << "the reader never got all the server sent it";
  const size_t formats = reader.log().count(HeldReader::kDataFormat);
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope))
      << zorvan_hw_get_last_status_str() << removal(scope);
  EXPECT_TRUE(eventually([&] {
    const HeldReader::Log taken = reader.log();
    return taken.recordsAfter(taken.nth(HeldReader::kDataFormat, formats)) != 0;
  }, std::chrono::seconds(60))) << "the next stream's records never reached the reader: "
                                << reader.log().describe();
  EXPECT_TRUE(zorvan_hw_oscilloscope_stop(scope)) << removal(scope);
}

// What the server sends a reader while an event its send queue refused
// waits goes after that event, even what the queue would take at once: a
// small event, or a piece of a stream that has not been cut. The reader
// takes nothing from its first instrument event on; the server sends it
// events of a mebibyte until its send queue refuses one. That queue admits
// 4 MiB, and each event costs a few bytes more than its mebibyte: three fit,
// which leaves almost a mebibyte of room, enough for a small event or a
// record of 100 kB.
struct SentBehindARefusedEvent {
  const char* name;
  bool streamPiece;
};

void PrintTo(const SentBehindARefusedEvent& sent, std::ostream* out) { *out << sent.name; }

class RemoteStreamRefusedEvent : public RemoteStreamSlowHandler,
                                 public testing::WithParamInterface<SentBehindARefusedEvent> {};

TEST_P(RemoteStreamRefusedEvent, WhatIsSentWhileItWaitsArrivesAfterIt) {
  constexpr size_t kLargeEvent = size_t{1} << 20;
  // Far more than the sockets' buffers and the send queue hold.
  constexpr size_t kMostLargeEvents = 128;
  uint32_t serial = 0;
  const uint32_t item = shareRecordPerMessageStream(serial);
  ASSERT_NE(item, 0u);
  std::atomic<bool> released{false};
  HeldReader reader(m_simulated->port(), serial, HeldReader::kInstrumentEvent,
                    [&] { return released.load(); });
  ASSERT_TRUE(reader.connected());
  const std::vector<uint8_t> large = HeldReader::ignoredEvent(kLargeEvent);
  size_t largeEvents = 0;
  while (m_simulated->refusedSends(reader.port()) == 0 && largeEvents < kMostLargeEvents) {
    ASSERT_TRUE(m_simulated->pushEvent(serial, HeldReader::kInstrumentEvent, large));
    ++largeEvents;
  }
  ASSERT_NE(m_simulated->refusedSends(reader.port()), 0u)
      << "the server's send queue took " << largeEvents << " events of a mebibyte";
  uint32_t scope = 0;
  if (GetParam().streamPiece) {
    scope = openStream(item);
    ASSERT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
    const size_t from = servedRecords(serial);
    ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope))
        << zorvan_hw_get_last_status_str() << removal(scope);
    // A record is tapped before its piece is sent: the second one's tap
    // follows the first one's piece.
    ASSERT_TRUE(eventually([&] { return servedRecords(serial) >= from + 2; },
                           std::chrono::seconds(60)))
        << "the server streamed no record" << removal(scope);
  } else {
    ASSERT_TRUE(m_simulated->pushEvent(serial, HeldReader::kInstrumentEvent,
                                       HeldReader::ignoredEvent(8)));
  }
  released.store(true);
  const auto isLarge = [](const HeldReader::Received& got) {
    return got.isEventOfSize(kLargeEvent);
  };
  // What the server sent after the large events: the small one, or the
  // stream's pieces or the overflow that tells of its cut.
  const auto sentAfter = [&](const HeldReader::Received& got) {
    return GetParam().streamPiece ? got.is(HeldReader::kStreamData) ||
                                        got.is(HeldReader::kDataOverflow)
                                  : got.is(HeldReader::kInstrumentEvent) && !isLarge(got);
  };
  const bool came = eventually([&] {
    const HeldReader::Log log = reader.log();
    const std::vector<HeldReader::Received>& all = log.all();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), isLarge)) == largeEvents &&
           std::any_of(all.begin(), all.end(), sentAfter);
  }, std::chrono::seconds(60));
  if (scope != 0) {
    EXPECT_TRUE(zorvan_hw_oscilloscope_stop(scope)) << removal(scope);
  }
  const HeldReader::Log log = reader.log();
  std::printf("the send queue refused event %zu of a mebibyte; the reader got %s\n", largeEvents,
              log.describe().c_str());
  ASSERT_TRUE(came) << "not all the server sent came";
  const std::vector<HeldReader::Received>& all = log.all();
  const auto firstLarge = std::find_if(all.begin(), all.end(), isLarge);
  const auto afterLastLarge = std::find_if(all.rbegin(), all.rend(), isLarge).base();
  EXPECT_TRUE(std::all_of(firstLarge, afterLastLarge, isLarge))
      << "a message came ahead of the refused event sent before it: " << log.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Sent, RemoteStreamRefusedEvent,
    testing::Values(SentBehindARefusedEvent{"ASmallEvent", false},
                    SentBehindARefusedEvent{"AStreamPiece", true}),
    [](const testing::TestParamInfo<SentBehindARefusedEvent>& info) { return info.param.name; });

// A data handler that stays away for well over two keep-alive periods of
// the network library (10 s each; no seam shortens them for the instrument
// library's connections), while the server streams at the highest rate.
// The connection stays: the network library's threads read on, and keep it
// alive, while the handler holds the instrument's loop. What that loop
// cannot keep is dropped at the client, past the stream's allowance, and
// never at the server: a client that reads as fast as the server sends
// never fills the server's send queue (no stream is cut there), so the
// server's cut of a slow reader is the held-reader tests' case. Every
// record the caller reads is the next one the server served, from the
// run's first on, and the one overflow comes after them.
constexpr std::chrono::seconds kLongerThanTwoKeepAlives{25};

TEST_F(RemoteStreamSlowHandler,
       AHandlerAwayForTwoKeepAlivesKeepsItsConnectionAndReadsEveryRecordInOrderThenOneOverflow) {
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
