// A remote stream whose reader falls behind, through the C interface
// against the simulated instrument server: records of a million samples at
// the highest rate, each in a thousand messages, pile up behind a held loop
// far past the bound of the other messages and never end the instrument.

#include "hw/remote_stream_backlog_fixture.h"
#include "network/queued_messages.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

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
          << "the server stopped sending before " << kHeldRecords
          << " records while the loop was held" << removal(scope);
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
