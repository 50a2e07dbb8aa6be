// A remote stream whose data-ready handler is slow, through the C interface
// against the simulated instrument server: the records the client cannot
// keep for the held loop cost the reader records (a data overflow, as the
// rings make of any reader that falls behind), never the instrument.

#include "hw/remote_stream_backlog_fixture.h"
#include "network/queued_messages.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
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

}  // namespace
