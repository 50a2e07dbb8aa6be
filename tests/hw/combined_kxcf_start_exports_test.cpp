// A failed sync measurement seen through the C interface's start, and the
// measurements that follow it.

#include "core/handle_list.h"
#include "devices/oscilloscope.h"
#include "hw/exports_test_support.h"
#include "hw/kxcf_chain.h"
#include "library/library_context.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

namespace Zorvan::Test {
namespace {

constexpr uint32_t kBlockMode = 2;

class KXCFStartExports : public testing::Test {
protected:
  KXCFStartExports() {
    zorvan_hw_init();
    chain.measureOnStart(0);
    chain.setEdges({30, 44, 51});
    scope = get_library_context()->getHandleList().add(
        AbstractDevice::create<Oscilloscope>(chain.combine(), false));
    zorvan_hw_oscilloscope_set_measure_mode(scope, kBlockMode);
    rate = zorvan_hw_oscilloscope_set_sample_rate(scope, 1e6);
  }
  ~KXCFStartExports() override { zorvan_hw_fini(); }

  // Starts and waits for the caller's data ready.
  bool measure() {
    if (!zorvan_hw_oscilloscope_start(scope))
      return false;
    return eventually([this] { return zorvan_hw_oscilloscope_is_data_ready(scope); });
  }

  KXCFChain chain{{CabledKXCFMember::Kind::KXF, CabledKXCFMember::Kind::KXF,
                   CabledKXCFMember::Kind::KXF}};
  uint32_t scope = 0;
  double rate = 0;
};

TEST_F(KXCFStartExports, SyncFailureGivesSynchronizationFailedAndTheNextStartRecovers) {
  ASSERT_GE(rate, 100e3);
  ASSERT_TRUE(measure()) << zorvan_hw_get_last_status_str();
  // The second start measures the sync first; the master refuses it.
  chain.refuse = true;
  EXPECT_FALSE(zorvan_hw_oscilloscope_start(scope));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SYNCHRONIZATION_FAILED);
  for (const auto& member : chain.members)
    EXPECT_FALSE(member->getCombineSyncOutput());
  chain.refuse = false;
  const size_t syncRuns = chain.members[0]->countCalls("setCombineSyncOutput(true)");
  ASSERT_TRUE(measure()) << zorvan_hw_get_last_status_str();
  EXPECT_EQ(chain.members[0]->countCalls("setCombineSyncOutput(true)"), syncRuns + 1);
  ASSERT_TRUE(measure()) << "a later measurement never reported data ready";
}

}  // namespace
}  // namespace Zorvan::Test
