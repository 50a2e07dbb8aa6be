// The sync measurement of a chain of one family: when it runs, what it
// finds, and how the combination recovers when it fails.

#include "combined/combi_sync_measurement_failed.h"
#include "hw/fakes/test_combination.h"
#include "hw/kxcf_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace Zorvan::Test {
namespace {

using Kind = CabledKXCFMember::Kind;

size_t countEvents(const HardwareEventLog& log, Event event) {
  const auto events = log.events();
  return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                           [event](const auto& e) { return e.first == event; }));
}

class KXCFSyncTest : public ::testing::Test {
protected:
  KXCFSyncTest() {
    chain.measureOnStart(0);
    chain.setEdges(edges);
  }

  size_t syncRuns() const { return chain.members[1]->countCalls("setCombineSyncOutput(true)"); }

  // Starts a block measurement and waits for its data ready.
  void measure(double rate) {
    const size_t before = countEvents(log, Event::DataReady);
    ASSERT_TRUE(combined->start(kxcfBlockSettings(chain, rate), false));
    ASSERT_TRUE(eventually([&] { return countEvents(log, Event::DataReady) > before; }))
        << "no data ready at " << rate;
  }

  void expectSyncOutputsOff() {
    for (const auto& member : chain.members)
      EXPECT_FALSE(member->getCombineSyncOutput());
  }

  const std::vector<int64_t> edges{40, 47, 53};
  KXCFChain chain{{Kind::KXF, Kind::KXF, Kind::KXF}};
  std::shared_ptr<HardwareOscilloscopeCombinedKXCF> combined = chain.combine();
  HardwareEventLog log{*combined};
};

TEST_F(KXCFSyncTest, DecisionSequence) {
  measure(1e6);  // previous rate 0: zero offsets, no sync
  EXPECT_EQ(syncRuns(), 0u);
  EXPECT_EQ(combined->getOffsets(), (std::vector<int64_t>{0, 0, 0}));
  EXPECT_FALSE(combined->isSyncValid());
  measure(1e6);  // nothing measured yet for these channels
  EXPECT_EQ(syncRuns(), 1u);
  EXPECT_EQ(combined->getOffsets(), edges);
  EXPECT_TRUE(combined->isSyncValid());
  measure(1e6);  // nothing changed
  EXPECT_EQ(syncRuns(), 1u);
  EXPECT_EQ(combined->getOffsets(), edges);
  expectSyncOutputsOff();

  // The caller heard of the three measurements only.
  EXPECT_EQ(countEvents(log, Event::DataReady), 3u);
  EXPECT_EQ(countEvents(log, Event::Triggered), 3u);

  measure(50e3);  // rate changed: measured again
  EXPECT_EQ(syncRuns(), 2u);
  measure(2e6);  // after a slow run: zeros, no sync
  EXPECT_EQ(syncRuns(), 2u);
  EXPECT_EQ(combined->getOffsets(), (std::vector<int64_t>{0, 0, 0}));
  EXPECT_FALSE(combined->isSyncValid());
}

TEST_F(KXCFSyncTest, APreviousRateOfExactly100kHz) {
  measure(1e6);
  measure(1e6);
  measure(100e3);  // rate changed: measured again
  ASSERT_EQ(syncRuns(), 2u);
  ASSERT_TRUE(combined->isSyncValid());
  measure(100e3);  // 100 kHz before, nothing changed: zeros
  EXPECT_EQ(syncRuns(), 2u);
  EXPECT_EQ(combined->getOffsets(), (std::vector<int64_t>{0, 0, 0}));
  EXPECT_FALSE(combined->isSyncValid());
  measure(2e6);  // 100 kHz before, rate changed: measured
  EXPECT_EQ(syncRuns(), 3u);
  EXPECT_EQ(combined->getOffsets(), edges);
}

TEST_F(KXCFSyncTest, StreamStartLeavesTheSyncStateAlone) {
  measure(1e6);
  measure(1e6);
  ASSERT_EQ(combined->getOffsets(), edges);
  OscilloscopeSettings stream = kxcfBlockSettings(chain, 1e6);
  stream.measureMode = MeasureMode::Stream;
  ASSERT_TRUE(combined->start(stream, false));
  combined->stop();
  EXPECT_EQ(syncRuns(), 1u);
  EXPECT_EQ(combined->getOffsets(), edges);
  EXPECT_TRUE(combined->isSyncValid());
}

TEST_F(KXCFSyncTest, LinkTestForcesTheNextSync) {
  measure(1e6);
  measure(1e6);
  OscilloscopeSettings linkTest = kxcfBlockSettings(chain, 1e6);
  linkTest.linkTest = true;
  ASSERT_TRUE(combined->start(linkTest, false));
  ASSERT_TRUE(eventually([&] { return countEvents(log, Event::DataReady) == 3; }));
  measure(1e6);
  EXPECT_EQ(syncRuns(), 2u);
}

struct FailureCase {
  const char* name;
  const char* message;
};

class KXCFSyncFailureTest : public KXCFSyncTest,
                            public ::testing::WithParamInterface<FailureCase> {
protected:
  void breakNextSync() {
    const std::string name = GetParam().name;
    if (name == "refused")
      chain.refuse = true;
    else if (name == "no edge")
      chain.setEdges({40, -1, 53});
    else
      chain.silent = true;
  }
  void mend() {
    chain.refuse = false;
    chain.silent = false;
    chain.setEdges(edges);
  }
};

TEST_P(KXCFSyncFailureTest, FailsTheStartAndMeasuresAgainNextTime) {
  measure(1e6);
  measure(1e6);
  ASSERT_EQ(syncRuns(), 1u);
  // A new rate asks for a sync, which fails.
  breakNextSync();
  try {
    combined->start(kxcfBlockSettings(chain, 2e6), false);
    FAIL() << "start succeeded";
  } catch (const ECombiSyncMeasurementFailed& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
  expectSyncOutputsOff();
  EXPECT_EQ(combined->getOffsets(), (std::vector<int64_t>{0, 0, 0}));
  EXPECT_FALSE(combined->isSyncValid());
  mend();
  const size_t runsBefore = syncRuns();
  // Nothing changed since the failed start, yet it measures again.
  measure(2e6);
  EXPECT_EQ(syncRuns(), runsBefore + 1);
  EXPECT_EQ(combined->getOffsets(), edges);
  // Later measurements reach the caller.
  measure(2e6);
  EXPECT_EQ(countEvents(log, Event::Triggered), 4u);
}

INSTANTIATE_TEST_SUITE_P(Failures, KXCFSyncFailureTest,
                         ::testing::Values(FailureCase{"refused", "Failed to start sync measurement!!!"},
                                           FailureCase{"no edge", "Failed to find edge location!!!"}),
                         [](const auto& info) {
                           return std::string(info.param.name) == "refused" ? "Refused" : "NoEdge";
                         });

}  // namespace
}  // namespace Zorvan::Test
