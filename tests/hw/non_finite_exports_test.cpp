// Every setter of the C interface that takes a double, on demo instruments
// opened through the C interface: NaN is refused with INVALID_VALUE (or the
// feature is missing) and nothing is stored; an infinity never leaves a
// value that is not a number. And the KXC's channels have no EarthLock.
#include "hw/exports_test_support.h"
#include "hw/non_finite.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace Zorvan::Test;

namespace {

constexpr uint32_t kNonFiniteKxb = 15;
constexpr uint32_t kNonFiniteKxc = 22;

// One setter with the getter that reads its value back.
struct NonFiniteSetter {
  // Shown through SCOPED_TRACE, so a failure inside the loop tells which setter it belongs to.
  const char* name;
  // The result of the setter is ignored by sweep, which judges the stored value through get.
  // Functions that need a channel or a trigger index are wrapped in lambdas that fix these at 0,
  // so that all fit this signature.
  std::function<double(uint32_t, double)> set;
  std::function<double(uint32_t)> get;
};

// The table is built on the first call and then shared, so the returned reference stays valid. A
// new setter of a double that belongs to the oscilloscope needs an entry here to be swept.
const std::vector<NonFiniteSetter>& scopeSetters() {
  static const std::vector<NonFiniteSetter> setters = {
      {"pre-sample ratio", zorvan_hw_oscilloscope_set_pre_sample_ratio,
       zorvan_hw_oscilloscope_get_pre_sample_ratio},
      {"sample rate", zorvan_hw_oscilloscope_set_sample_rate, zorvan_hw_oscilloscope_get_sample_rate},
      {"trigger time-out", zorvan_hw_oscilloscope_trigger_set_timeout,
       zorvan_hw_oscilloscope_trigger_get_timeout},
      {"trigger delay", zorvan_hw_oscilloscope_trigger_set_delay,
       zorvan_hw_oscilloscope_trigger_get_delay},
      {"clock source frequency", zorvan_hw_oscilloscope_set_clock_source_frequency,
       zorvan_hw_oscilloscope_get_clock_source_frequency},
      {"clock output frequency", zorvan_hw_oscilloscope_set_clock_output_frequency,
       zorvan_hw_oscilloscope_get_clock_output_frequency},
      {"bandwidth", [](uint32_t h, double v) { return zorvan_hw_oscilloscope_channel_set_bandwidth(h, 0, v); },
       [](uint32_t h) { return zorvan_hw_oscilloscope_channel_get_bandwidth(h, 0); }},
      {"range", [](uint32_t h, double v) { return zorvan_hw_oscilloscope_channel_set_range(h, 0, v); },
       [](uint32_t h) { return zorvan_hw_oscilloscope_channel_get_range(h, 0); }},
      {"EarthLock threshold",
       [](uint32_t h, double v) { return zorvan_hw_oscilloscope_channel_set_earthlock_threshold(h, 0, v); },
       [](uint32_t h) { return zorvan_hw_oscilloscope_channel_get_earthlock_threshold(h, 0); }},
      {"trigger level 0",
       [](uint32_t h, double v) { return zorvan_hw_oscilloscope_channel_trigger_set_level(h, 0, 0, v); },
       [](uint32_t h) { return zorvan_hw_oscilloscope_channel_trigger_get_level(h, 0, 0); }},
      {"trigger hysteresis 0",
       [](uint32_t h, double v) { return zorvan_hw_oscilloscope_channel_trigger_set_hysteresis(h, 0, 0, v); },
       [](uint32_t h) { return zorvan_hw_oscilloscope_channel_trigger_get_hysteresis(h, 0, 0); }},
      {"trigger time 0",
       [](uint32_t h, double v) { return zorvan_hw_oscilloscope_channel_trigger_set_time(h, 0, 0, v); },
       [](uint32_t h) { return zorvan_hw_oscilloscope_channel_trigger_get_time(h, 0, 0); }},
      {"demo amplitude",
       [](uint32_t h, double v) { return zorvan_hw_oscilloscope_channel_demo_set_amplitude(h, 0, v); },
       [](uint32_t h) { return zorvan_hw_oscilloscope_channel_demo_get_amplitude(h, 0); }},
      {"demo frequency",
       [](uint32_t h, double v) { return zorvan_hw_oscilloscope_channel_demo_set_frequency(h, 0, v); },
       [](uint32_t h) { return zorvan_hw_oscilloscope_channel_demo_get_frequency(h, 0); }},
      {"demo offset",
       [](uint32_t h, double v) { return zorvan_hw_oscilloscope_channel_demo_set_offset(h, 0, v); },
       [](uint32_t h) { return zorvan_hw_oscilloscope_channel_demo_get_offset(h, 0); }},
      {"demo symmetry",
       [](uint32_t h, double v) { return zorvan_hw_oscilloscope_channel_demo_set_symmetry(h, 0, v); },
       [](uint32_t h) { return zorvan_hw_oscilloscope_channel_demo_get_symmetry(h, 0); }},
      {"demo phase",
       [](uint32_t h, double v) { return zorvan_hw_oscilloscope_channel_demo_set_phase(h, 0, v); },
       [](uint32_t h) { return zorvan_hw_oscilloscope_channel_demo_get_phase(h, 0); }},
  };
  return setters;
}

const std::vector<NonFiniteSetter>& generatorSetters() {
  static const std::vector<NonFiniteSetter> setters = {
      {"amplitude", zorvan_hw_generator_set_amplitude, zorvan_hw_generator_get_amplitude},
      {"amplitude range", zorvan_hw_generator_set_amplitude_range,
       zorvan_hw_generator_get_amplitude_range},
      {"frequency", zorvan_hw_generator_set_frequency, zorvan_hw_generator_get_frequency},
      {"offset", zorvan_hw_generator_set_offset, zorvan_hw_generator_get_offset},
      {"phase", zorvan_hw_generator_set_phase, zorvan_hw_generator_get_phase},
      {"symmetry", zorvan_hw_generator_set_symmetry, zorvan_hw_generator_get_symmetry},
      {"width", zorvan_hw_generator_set_width, zorvan_hw_generator_get_width},
      {"leading edge time", zorvan_hw_generator_set_leading_edge_time,
       zorvan_hw_generator_get_leading_edge_time},
      {"trailing edge time", zorvan_hw_generator_set_trailing_edge_time,
       zorvan_hw_generator_get_trailing_edge_time},
  };
  return setters;
}

// Opens demo instruments for the tests and closes them again. The handles from openDemo belong to
// the fixture, so a test must not close them itself.
class NonFiniteExports : public testing::Test {
protected:
  NonFiniteExports() { zorvan_hw_init(); }
  ~NonFiniteExports() override {
    // The devices are closed while the library is still initialised; after zorvan_hw_fini a close
    // would only report that there is no library.
    for (uint32_t handle : m_opened)
      zorvan_hw_object_close(handle);
    zorvan_hw_fini();
  }

  // A demo of the model opened as type through the C interface; 0 when the
  // model has no such part.
  uint32_t openDemo(uint32_t productId, uint32_t type) {
    // The checks in this function are EXPECTs because the ASSERT macros of gtest return without a
    // value, which a function returning uint32_t does not allow. Callers therefore test the
    // returned handle themselves.
    const uint32_t serial = zorvan_hw_devicelist_create_demo_device(productId);
    EXPECT_NE(serial, 0u);
    const uint32_t item = zorvan_hw_devicelist_get_item_by_serial_number(serial);
    EXPECT_NE(item, 0u);
    // Asking first keeps a missing part apart from a failed opening: the former returns 0 quietly,
    // the latter fails the test below.
    if (!zorvan_hw_devicelistitem_can_open(item, type)) {
      zorvan_hw_object_close(item);
      return 0;
    }
    const uint32_t handle = zorvan_hw_devicelistitem_open_device(item, type);
    // The item was needed only for opening. Its handle is closed on both paths, while the device
    // handle lives on in m_opened.
    zorvan_hw_object_close(item);
    EXPECT_NE(handle, 0u);
    m_opened.push_back(handle);
    return handle;
  }

  // Tries NaN and then both infinities on each setter in turn. The instrument is not reset in
  // between, so a later setter works on whatever the earlier ones left behind.
  static void sweep(uint32_t handle, const std::vector<NonFiniteSetter>& setters) {
    for (const NonFiniteSetter& setter : setters) {
      SCOPED_TRACE(setter.name);
      const double before = setter.get(handle);
      setter.set(handle, kNaN);
      // Taken before the getter runs, because the getter is a library call too and may set the
      // last status itself.
      const int32_t refused = status();
      EXPECT_TRUE(refused == ZORVAN_HW_STATUS_INVALID_VALUE ||
                  refused == ZORVAN_HW_STATUS_NOT_SUPPORTED)
          << refused;
      const double after = setter.get(handle);
      EXPECT_FALSE(std::isnan(after));
      // NaN is unequal even to itself, so the second half is what lets NaN before and NaN after
      // count as unchanged. Such a setter still fails the check above.
      EXPECT_TRUE(after == before || (std::isnan(before) && std::isnan(after)))
          << before << " became " << after;
      // An infinity may be refused or turned into some finite limit, and either passes. Only a NaN
      // read back is a failure, for instance one that comes from calculating with the infinity.
      for (const double infinity : {kInf, -kInf}) {
        SCOPED_TRACE(infinity);
        setter.set(handle, infinity);
        EXPECT_FALSE(std::isnan(setter.get(handle)));
      }
    }
  }

private:
  std::vector<uint32_t> m_opened;
};

TEST_F(NonFiniteExports, EverySetterOfADoubleRefusesNaNAndStoresNoNaN) {
  // Both models run through the same table, although they differ in features: the KXC has no
  // EarthLock, so its threshold answers NOT_SUPPORTED where others answer INVALID_VALUE. That is
  // why sweep accepts both statuses.
  for (const uint32_t productId : {kNonFiniteKxb, kNonFiniteKxc}) {
    SCOPED_TRACE(productId);
    const uint32_t scope = openDemo(productId, kScope);
    ASSERT_NE(scope, 0u);
    // Level and hysteresis exist only while the channel triggers.
    zorvan_hw_oscilloscope_channel_trigger_set_enabled(scope, 0, true);
    sweep(scope, scopeSetters());
  }
}

TEST_F(NonFiniteExports, EveryGeneratorSetterOfADoubleRefusesNaNAndStoresNoNaN) {
  uint32_t generator = 0;
  // Takes the first model that has a generator. If 13 has none, openDemo returns 0 and 18 is
  // tried; once one opens, the rest are not created.
  for (uint32_t productId : {13u, 18u, 15u, 22u, 24u}) {
    generator = openDemo(productId, kGenerator);
    if (generator != 0)
      break;
  }
  // Without any generator there is nothing to sweep, and a skip shows this in the results where a
  // plain return would look like a pass.
  if (generator == 0)
    GTEST_SKIP() << "no demo model has a generator";
  sweep(generator, generatorSetters());
}

TEST_F(NonFiniteExports, TheKxcHasNoEarthLockOnAnyChannel) {
  const uint32_t scope = openDemo(kNonFiniteKxc, kScope);
  ASSERT_NE(scope, 0u);
  const uint16_t channels = zorvan_hw_oscilloscope_get_channel_count(scope);
  // At least two channels are required so that the loop goes beyond channel 0, the only one that
  // the sweep above touches.
  ASSERT_GE(channels, 2u);
  for (uint16_t ch = 0; ch < channels; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_FALSE(zorvan_hw_oscilloscope_channel_has_earthlock(scope, ch));
    // One ordinary threshold and one infinity get the same answer, which shows that the refusal
    // comes from the missing feature and not from the value.
    for (const double threshold : {0.005, kInf}) {
      EXPECT_EQ(zorvan_hw_oscilloscope_channel_set_earthlock_threshold(scope, ch, threshold), 0.0);
      EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
    }
    // Asking for true must come back as false, so a caller who looks only at the result also sees
    // that EarthLock stayed off.
    EXPECT_FALSE(zorvan_hw_oscilloscope_channel_set_earthlock_enabled(scope, ch, true));
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  }
}

}  // namespace
