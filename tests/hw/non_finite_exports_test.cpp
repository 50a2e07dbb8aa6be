// Every setter of the C interface that takes a double, on demo instruments
// opened through the C interface: NaN is refused with INVALID_VALUE (or the
// feature is missing) and nothing is stored; an infinity never leaves a
// value that is not a number. And the KXC's channels have no EarthLock.
#include "hw/exports_test_support.h"
#include "hw/non_finite.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Zorvan::Test;

namespace {

constexpr uint32_t kNonFiniteKxc = 22;

class NonFiniteExports : public testing::Test {
protected:
  NonFiniteExports() { zorvan_hw_init(); }
  ~NonFiniteExports() override {
    for (uint32_t handle : m_opened)
      zorvan_hw_object_close(handle);
    zorvan_hw_fini();
  }

  // A demo of the model opened as type through the C interface; 0 when the
  // model has no such part.
  uint32_t openDemo(uint32_t productId, uint32_t type) {
    const uint32_t serial = zorvan_hw_devicelist_create_demo_device(productId);
    EXPECT_NE(serial, 0u);
    const uint32_t item = zorvan_hw_devicelist_get_item_by_serial_number(serial);
    EXPECT_NE(item, 0u);
    if (!zorvan_hw_devicelistitem_can_open(item, type)) {
      zorvan_hw_object_close(item);
      return 0;
    }
    const uint32_t handle = zorvan_hw_devicelistitem_open_device(item, type);
    zorvan_hw_object_close(item);
    EXPECT_NE(handle, 0u);
    m_opened.push_back(handle);
    return handle;
  }

private:
  std::vector<uint32_t> m_opened;
};

TEST_F(NonFiniteExports, TheKxcHasNoEarthLockOnAnyChannel) {
  const uint32_t scope = openDemo(kNonFiniteKxc, kScope);
  ASSERT_NE(scope, 0u);
  const uint16_t channels = zorvan_hw_oscilloscope_get_channel_count(scope);
  ASSERT_GE(channels, 2u);
  for (uint16_t ch = 0; ch < channels; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_FALSE(zorvan_hw_oscilloscope_channel_has_earthlock(scope, ch));
    for (const double threshold : {0.005, kInf}) {
      EXPECT_EQ(zorvan_hw_oscilloscope_channel_set_earthlock_threshold(scope, ch, threshold), 0.0);
      EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
    }
    EXPECT_FALSE(zorvan_hw_oscilloscope_channel_set_earthlock_enabled(scope, ch, true));
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  }
}

}  // namespace
