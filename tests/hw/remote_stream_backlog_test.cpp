// A remote stream whose reader falls behind, through the C interface
// against the simulated instrument server: a slow data-ready handler on the
// instrument's loop and records of a million samples at the highest rate
// cost the reader records (a data overflow, as the rings make of any reader
// that falls behind), never the instrument.

#include "hw/remote_scope_fixture.h"
#include "network/queued_messages.h"
#include "scope_measurement.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

constexpr uint32_t kStreamModeBit = 1;  // the C interface's measure-mode bit
constexpr uint32_t kEventRemoved = 1;
constexpr uint32_t kEventDataReady = 2;
constexpr uint32_t kEventDataOverflow = 3;

// The events of one scope, counted by its callback on the instrument's
// loop. The first data ready may hold the loop until a condition holds,
// as a slow handler of the user's would.
class StreamEvents {
public:
  explicit StreamEvents(uint32_t scope, std::function<bool()> holdUntil = {})
      : m_scope(scope), m_holdUntil(std::move(holdUntil)) {
    zorvan_hw_object_set_event_callback(scope, &StreamEvents::onEvent, this);
  }
  // Lets a held handler go and waits for a running one to return.
  ~StreamEvents() {
    m_stopHolding.store(true);
    zorvan_hw_object_set_event_callback(m_scope, nullptr, nullptr);
  }
  StreamEvents(const StreamEvents&) = delete;
  StreamEvents& operator=(const StreamEvents&) = delete;

  uint64_t count(uint32_t event) const { return event < 16 ? m_counts[event].load() : 0; }
  bool held() const { return m_held.load(); }
  bool holding() const { return m_holding.load(); }
  // The hold ended by its own bound, before its condition held.
  bool holdRanOut() const { return m_ranOut.load(); }

  // Waits for condition up to limit from now or from the end of the hold,
  // whichever comes later. A held loop brings no event, on purpose, until
  // the hold's condition holds: on a loaded machine that is as long as the
  // server takes to send what the hold waits for, minutes perhaps, and the
  // hold has a bound of its own.
  bool eventuallyPastTheHold(const std::function<bool()>& condition,
                             std::chrono::milliseconds limit) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      const auto now = std::chrono::steady_clock::now();
      if (holding())
        end = now + limit;
      else if (now > end)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

private:
  static void onEvent(void* data, uint32_t event, uint32_t) {
    auto* self = static_cast<StreamEvents*>(data);
    if (event < 16)
      ++self->m_counts[event];
    if (event == kEventDataReady && self->m_holdUntil && !self->m_held.exchange(true))
      self->hold();
  }
  void hold() {
    m_holding.store(true);
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!m_stopHolding.load() && !m_holdUntil()) {
      if (std::chrono::steady_clock::now() > end) {
        m_ranOut.store(true);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_holding.store(false);
  }

  uint32_t m_scope;
  std::function<bool()> m_holdUntil;
  std::atomic<uint64_t> m_counts[16] = {};
  std::atomic<bool> m_held{false};
  std::atomic<bool> m_holding{false};
  std::atomic<bool> m_ranOut{false};
  std::atomic<bool> m_stopHolding{false};
};

class RemoteStreamBacklog : public RemoteScopeFixture {
protected:
  // One 8-bit channel at the highest rate in stream mode.
  static void configureFastStream(uint32_t scope, uint64_t recordLength) {
    ASSERT_EQ(zorvan_hw_oscilloscope_set_measure_mode(scope, kStreamModeBit), kStreamModeBit);
    zorvan_hw_oscilloscope_set_resolution(scope, 8);
    zorvan_hw_oscilloscope_set_sample_rate(scope, zorvan_hw_oscilloscope_get_sample_rate_max(scope));
    ASSERT_EQ(zorvan_hw_oscilloscope_set_record_length(scope, recordLength), recordLength);
    const uint16_t channels = zorvan_hw_oscilloscope_get_channel_count(scope);
    for (uint16_t ch = 0; ch < channels; ++ch)
      zorvan_hw_oscilloscope_channel_set_enabled(scope, ch, ch == 0);
  }

  // Reads one record of channel 0; the samples read.
  static uint64_t readRecord(uint32_t scope, std::vector<uint8_t>& bytes) {
    const uint64_t length = zorvan_hw_oscilloscope_get_record_length(scope);
    bytes.resize(length * 8);
    void* buffers[] = {bytes.data()};
    return zorvan_hw_oscilloscope_get_data_raw(scope, buffers, 1, 0, length);
  }

  size_t servedRecords(uint32_t serial) { return m_simulated->tap(serial).size(); }

  // For a failure's message: a removed remote scope has lost its connection
  // (a keep-alive that hears nothing from the server for a whole period
  // ends it so) or the server's other messages passed their bound.
  static std::string removal(uint32_t scope) {
    return zorvan_hw_object_is_removed(scope)
               ? "; the scope was removed: its connection ended or the server's messages passed "
                 "their bound"
               : "";
  }

  // A hold that lasts until the server has sent this many records more than
  // when it began: the held loop's backlog. Records sent before the first
  // data ready, which a loaded machine may be slow to bring, were handled
  // and are no backlog.
  std::function<bool()> untilServedWhileHeld(uint32_t serial, size_t records) {
    return [this, serial, records, from = std::optional<size_t>()]() mutable {
      const size_t served = servedRecords(serial);
      if (!from)
        from = served;
      return served >= *from + records;
    };
  }
};

// A slow handler's backlog is one of bytes, so each record comes whole in
// one message: the same bytes in a hundred messages a record cost the
// loaded machine that runs both ends several times as long, and a backlog
// of many messages is the case below. The handler of the first record
// returns once the server has sent this many more records: past the
// stream's allowance, and past the byte bound of the other messages too,
// which would end the instrument were stream data counted against it.
constexpr uint64_t kSlowRecordSamples = 100'000;
constexpr size_t kSlowHeldRecords = 900;
static_assert(kSlowHeldRecords * kSlowRecordSamples >
                  5 * std::max(Network::QueuedMessages::kStreamByteLimit,
                               Network::QueuedMessages::kByteLimit) / 4,
              "the held records must pass the stream's allowance and the other messages' bytes");

TEST_F(RemoteStreamBacklog, ASlowDataReadyHandlerLosesRecordsToAnOverflowNotTheScope) {
  m_simulated->setStreamPieceSamples(kSlowRecordSamples);
  uint32_t serial = 0;
  const uint32_t scope = open(shareRemote(kKxf, &serial));
  ASSERT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
  configureFastStream(scope, kSlowRecordSamples);
  const size_t heldFrom = servedRecords(serial);
  StreamEvents events(scope, untilServedWhileHeld(serial, kSlowHeldRecords));
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope))
      << zorvan_hw_get_last_status_str() << removal(scope);
  ASSERT_TRUE(eventually([&] { return events.held(); }, std::chrono::seconds(60)))
      << "no data ready came" << removal(scope);
  ASSERT_TRUE(eventually([&] { return !events.holding(); }, std::chrono::minutes(4)));
  ASSERT_FALSE(events.holdRanOut())
      << "the server sent fewer than " << kSlowHeldRecords << " records in the hold's bound";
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

// A million-sample record comes in a thousand pieces (the server's
// default piece), each a message of a little over a kilobyte. A loop a few
// records behind holds more of them than the other messages' bound admits,
// and far fewer bytes than the stream's allowance: were stream data counted
// against that bound, the backlog would end the instrument. A loop that
// keeps up never shows it, so the first data ready holds the loop until the
// server has sent this many more records.
constexpr uint64_t kPiecesPerRecord = 1000;
constexpr uint64_t kHeldRecords = 30;
// A piece's cost in the queue, at most: its samples, its headers, and the
// overhead counted for every message. The records held may be joined by
// the one the count began in and the one being sent when it ends.
constexpr uint64_t kPieceCost = 1'000 + 128 + Network::QueuedMessages::kMessageOverheadBytes;
static_assert(kHeldRecords * kPiecesPerRecord > 3 * Network::QueuedMessages::kMessageLimit / 2,
              "the held records must pass the other messages' bound by far");
static_assert((kHeldRecords + 2) * kPiecesPerRecord * kPieceCost <
                  Network::QueuedMessages::kStreamByteLimit,
              "the held records must stay inside the stream's allowance: past it the reader "
              "loses records, which is the slow handler's case");

// The caller's thread reads records while the loop is held and after: each
// comes whole, and the stream never stalls or ends. The backlog is the case;
// one more run follows it because that run's records reach the loop behind
// the whole backlog: once they are read, the backlog has been handled, and
// an instrument it ended shows. A longer stream adds time, not backlog.
TEST_F(RemoteStreamBacklog, RecordsOfAMillionSamplesAtTheHighestRateNeverEndTheScope) {
  uint32_t serial = 0;
  const uint32_t scope = open(shareRemote(kKxf, &serial));
  ASSERT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
  configureFastStream(scope, 1'000'000);
  StreamEvents events(scope, untilServedWhileHeld(serial, kHeldRecords));
  std::vector<uint8_t> bytes;
  constexpr int kRuns = 2;
  constexpr uint64_t kRecordsPerRun = 3;
  int overflowed = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope))
        << zorvan_hw_get_last_status_str() << removal(scope);
    // The caller's thread reads every record, until a few are read or the
    // client fell behind. No data ready comes while the first one's handler
    // holds the loop.
    uint64_t read = 0;
    while (read < kRecordsPerRun && !zorvan_hw_oscilloscope_is_data_overflow(scope)) {
      const bool came = events.eventuallyPastTheHold([&] {
        return zorvan_hw_oscilloscope_is_data_ready(scope) ||
               zorvan_hw_oscilloscope_is_data_overflow(scope) || zorvan_hw_object_is_removed(scope);
      }, std::chrono::seconds(60));
      ASSERT_FALSE(events.holdRanOut())
          << "the server sent fewer than " << kHeldRecords << " records in the hold's bound";
      ASSERT_TRUE(came) << "the stream stalled: no data ready for 60 s after " << read
                        << " records, the loop not held";
      ASSERT_FALSE(zorvan_hw_object_is_removed(scope))
          << "ended after " << read << " records" << removal(scope);
      if (zorvan_hw_oscilloscope_is_data_ready(scope)) {
        EXPECT_EQ(readRecord(scope, bytes), 1'000'000u) << zorvan_hw_get_last_status_str();
        ++read;
      }
    }
    overflowed += zorvan_hw_oscilloscope_is_data_overflow(scope) ? 1 : 0;
    EXPECT_TRUE(zorvan_hw_oscilloscope_stop(scope))
        << zorvan_hw_get_last_status_str() << removal(scope);
    ASSERT_FALSE(zorvan_hw_object_is_removed(scope))
        << "ended after " << read << " records" << removal(scope);
  }
  std::printf("million-sample records: %d runs, %d with an overflow, %llu data ready\n", kRuns,
              overflowed, static_cast<unsigned long long>(events.count(kEventDataReady)));
  EXPECT_EQ(events.count(kEventRemoved), 0u);
}

}  // namespace
