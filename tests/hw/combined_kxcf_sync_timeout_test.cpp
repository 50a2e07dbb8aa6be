// A sync measurement whose data never comes: the start fails after two
// seconds and the next one measures again.

#include "combined/combi_sync_measurement_failed.h"
#include "hw/fakes/test_combination.h"
#include "hw/kxcf_chain.h"

#include <gtest/gtest.h>

namespace Zorvan::Test {
namespace {

using Kind = CabledKXCFMember::Kind;

TEST(KXCFSyncTimeoutTest, NoDataWithinTwoSecondsFailsTheStart) {
  KXCFChain chain({Kind::KXF, Kind::KXF});
  chain.measureOnStart(0);
  chain.setEdges({12, 17});
  auto combined = chain.combine();
  HardwareEventLog log(*combined);
  // The first start has no previous rate and runs no sync measurement, so it must succeed before
  // the chain is silenced. The second start is the one that measures the sync.
  ASSERT_TRUE(combined->start(kxcfBlockSettings(chain, 1e6), false));
  ASSERT_TRUE(eventually([&] { return log.events().size() >= 2; }));
  // Members still accept the start but deliver nothing, which leaves the timeout as the only way
  // out.
  chain.silent = true;
  try {
    combined->start(kxcfBlockSettings(chain, 1e6), false);
    FAIL() << "start succeeded";
  } catch (const ECombiSyncMeasurementFailed& e) {
    EXPECT_STREQ(e.what(), "Sync measurement timeout!!!");
  }
  for (const auto& member : chain.members)
    EXPECT_FALSE(member->getCombineSyncOutput());
  chain.silent = false;
  const size_t before = log.events().size();
  ASSERT_TRUE(combined->start(kxcfBlockSettings(chain, 1e6), false));
  ASSERT_TRUE(eventually([&] { return log.events().size() >= before + 2; }));
  // Offsets equal to the edges show that the sync was measured again, although rate and channels
  // stayed the same.
  EXPECT_EQ(combined->getOffsets(), (std::vector<int64_t>{12, 17}));
}

}  // namespace
}  // namespace Zorvan::Test
