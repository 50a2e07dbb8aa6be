// A failed sync measurement seen through the C interface's start, and the
// measurements that follow it.

#include "core/handle_list.h"
#include "devices/oscilloscope.h"
#include "hw/exports_test_support.h"
#include "hw/kxcf_chain.h"
#include "library/library_context.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace Zorvan::Test {
namespace {

constexpr uint32_t kBlockMode = 2;

class KXCFStartExports : public testing::TestWithParam<bool> {
protected:
  KXCFStartExports() {
    zorvan_hw_init();
    chain.measureOnStart(0);
    chain.setEdges({30, 44, 51});
    auto combined = chain.combine();
    // Emitted once the combination's destructor has run to its end.
    combined->destroyed.connect([gone = combinedGone] { gone->store(true); });
    scope = get_library_context()->getHandleList().add(
        AbstractDevice::create<Oscilloscope>(combined, false));
    zorvan_hw_oscilloscope_set_measure_mode(scope, kBlockMode);
    rate = zorvan_hw_oscilloscope_set_sample_rate(scope, 1e6);
  }
  // The device may be let go on a library thread after fini returns; the
  // combination switches its members' bus lines when it goes, so the bench
  // must still be there.
  ~KXCFStartExports() override {
    zorvan_hw_fini();
    EXPECT_TRUE(eventually([this] { return combinedGone->load(); }))
        << "the combination outlived the library";
  }

  // Starts and waits for the caller's data ready.
  bool measure() {
    if (!zorvan_hw_oscilloscope_start(scope))
      return false;
    return eventually([this] { return zorvan_hw_oscilloscope_is_data_ready(scope); });
  }

  KXCFChain chain{{CabledKXCFMember::Kind::KXF, CabledKXCFMember::Kind::KXF,
                   CabledKXCFMember::Kind::KXF}};
  std::shared_ptr<std::atomic<bool>> combinedGone = std::make_shared<std::atomic<bool>>(false);
  uint32_t scope = 0;
  double rate = 0;
};

// The parameter: true when the master refuses the sync measurement's
// start, false when a member's trace shows no edge.
TEST_P(KXCFStartExports, SyncFailureGivesSynchronizationFailedAndTheNextStartRecovers) {
  const bool refused = GetParam();
  ASSERT_GE(rate, 100e3);
  ASSERT_TRUE(measure()) << zorvan_hw_get_last_status_str();
  // The second start measures the sync first, which fails.
  if (refused)
    chain.refuse = true;
  else
    chain.setEdges({30, -1, 51});
  EXPECT_FALSE(zorvan_hw_oscilloscope_start(scope));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SYNCHRONIZATION_FAILED);
  for (const auto& member : chain.members)
    EXPECT_FALSE(member->getCombineSyncOutput());
  chain.refuse = false;
  chain.setEdges({30, 44, 51});
  const size_t syncRuns = chain.members[0]->countCalls("setCombineSyncOutput(true)");
  ASSERT_TRUE(measure()) << zorvan_hw_get_last_status_str();
  EXPECT_EQ(chain.members[0]->countCalls("setCombineSyncOutput(true)"), syncRuns + 1);
  ASSERT_TRUE(measure()) << "a later measurement never reported data ready";
}

INSTANTIATE_TEST_SUITE_P(RefusedOrNoEdge, KXCFStartExports, testing::Bool(),
                         [](const auto& info) { return info.param ? "Refused" : "NoEdge"; });

}  // namespace
}  // namespace Zorvan::Test
