// Run control and acquisition settings through the oscilloscope part of the
// C interface, over fake items whose drivers script capabilities,
// verification answers and start failures.

#include "combined/combi_sync_measurement_failed.h"
#include "hw/non_finite.h"
#include "hw/oscilloscope_exports_fixture.h"

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// One handle goes from idle through two failed starts to running, stopped and finally without
// channels. Each status is read straight after its call, because the next call on the interface
// sets it anew; the pairs must stay together.
TEST_F(ScopeExports, StartMapsItsThreeFailuresAndIdleActionsAreRefused) {
  const uint32_t handle = open();
  // Stop and force trigger have nothing to act on while idle.
  EXPECT_FALSE(zorvan_hw_oscilloscope_stop(handle));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  EXPECT_FALSE(zorvan_hw_oscilloscope_force_trigger(handle));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);

  // The scripted start throws from inside the driver. The exception must not cross the C
  // interface: it comes back as false plus a status, and a combined-instrument synchronization
  // failure gets its own status while the plain runtime error below becomes UNSUCCESSFUL.
  driver->onStart([](const OscilloscopeSettings&, bool) -> bool {
    throw ECombiSyncMeasurementFailed("members out of step");
  });
  EXPECT_FALSE(zorvan_hw_oscilloscope_start(handle));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SYNCHRONIZATION_FAILED);
  driver->onStart([](const OscilloscopeSettings&, bool) -> bool {
    throw std::runtime_error("Hardware start failed");
  });
  EXPECT_FALSE(zorvan_hw_oscilloscope_start(handle));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  // A start that threw must leave the scope idle. Were it still marked as running, the next start
  // would be answered with MEASUREMENT_RUNNING instead of reaching the driver.
  EXPECT_FALSE(zorvan_hw_oscilloscope_is_running(handle));

  driver->onStart([](const OscilloscopeSettings&, bool) { return true; });
  EXPECT_TRUE(zorvan_hw_oscilloscope_start(handle));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_TRUE(zorvan_hw_oscilloscope_is_running(handle));
  // The second start is refused without disturbing the measurement in progress, which is why force
  // trigger and stop still succeed after it.
  EXPECT_FALSE(zorvan_hw_oscilloscope_start(handle));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_MEASUREMENT_RUNNING);
  EXPECT_TRUE(zorvan_hw_oscilloscope_force_trigger(handle));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_TRUE(zorvan_hw_oscilloscope_stop(handle));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);

  // Without an enabled channel there is nothing to measure.
  EXPECT_FALSE(zorvan_hw_oscilloscope_channel_set_enabled(handle, 0, false));
  // This setter answers the state after the call, so false here means that the channel is now off,
  // not that the call failed. Both channels have to be off before the start below is refused.
  EXPECT_FALSE(zorvan_hw_oscilloscope_channel_set_enabled(handle, 1, false));
  EXPECT_FALSE(zorvan_hw_oscilloscope_start(handle));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);

  OscilloscopeCapabilities streamOnly = fakeCapabilities();
  streamOnly.measureModes = kStream;
  const uint32_t stream = openUnwrapped(streamOnly);
  EXPECT_EQ(zorvan_hw_oscilloscope_get_measure_modes(stream), kStream);
  EXPECT_FALSE(zorvan_hw_oscilloscope_force_trigger(stream));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  // The driver's call count shows that the refusal is decided from the capabilities, before the
  // driver is asked to force anything.
  EXPECT_EQ(driver->countCalls("forceTrigger"), 0u);
}

// Modes travel as bit masks, but a setter accepts exactly one bit that the scope also offers. Its
// return value is the mode in force after the call, so a refused request is recognized by the
// status and by getting the old mode back.
TEST_F(ScopeExports, SingleBitModesAndResolutions) {
  OscilloscopeCapabilities blockOnly = fakeCapabilities();
  blockOnly.measureModes = kBlock;
  const uint32_t handle = open(blockOnly);
  // An assertion rather than an expectation, because the loop below compares every refused call
  // with this starting mode. Among its masks, 3 has two bits set, 0 has none, and 4 lies outside
  // the two modes.
  ASSERT_EQ(zorvan_hw_oscilloscope_get_measure_mode(handle), kBlock);
  // Malformed masks and a mode the scope lacks: INVALID_VALUE, the present
  // mode answered.
  for (const uint32_t mask : {3u, 0u, 4u, kStream}) {
    EXPECT_EQ(zorvan_hw_oscilloscope_set_measure_mode(handle, mask), kBlock) << mask;
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE) << mask;
  }
  // Setting the mode that is already in force counts as a success, not as a refusal, although it
  // also answers kBlock.
  EXPECT_EQ(zorvan_hw_oscilloscope_set_measure_mode(handle, kBlock), kBlock);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);

  const uint32_t both = open();
  EXPECT_EQ(zorvan_hw_oscilloscope_set_measure_mode(both, kStream), kStream);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_hw_oscilloscope_get_measure_modes(both), 3u);

  // Auto resolution: 7 with four resolutions; a mask beyond 3 modes refused.
  EXPECT_EQ(zorvan_hw_oscilloscope_get_auto_resolution_modes(both), 7u);
  // The mask 7 covers the bits 1, 2 and 4, so 8 is the first bit outside it. The answer 2 is the
  // mode still in force, and the next call moves it to 4.
  EXPECT_EQ(zorvan_hw_oscilloscope_set_auto_resolution_mode(both, 8), 2u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  EXPECT_EQ(zorvan_hw_oscilloscope_set_auto_resolution_mode(both, 4), 4u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);

  // A listed resolution switches auto resolution off; others are refused.
  EXPECT_EQ(zorvan_hw_oscilloscope_set_resolution(both, 12), 12);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  // The mode was 4 just before the resolution was set; 1 is the value that stands for switched
  // off.
  EXPECT_EQ(zorvan_hw_oscilloscope_get_auto_resolution_mode(both), 1u);
  // 10 is not among the listed resolutions. It is not rounded to a neighbour: the call is refused
  // and answers the 12 set before.
  EXPECT_EQ(zorvan_hw_oscilloscope_set_resolution(both, 10), 12);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  EXPECT_FALSE(zorvan_hw_oscilloscope_is_resolution_enhanced(both));
  // The _ex form asks about a given resolution without selecting it: 14 is enhanced while the
  // selected 12 is not. For the unlisted 10 the answer is false too, and INVALID_VALUE is what
  // tells it apart from a listed resolution that is not enhanced.
  EXPECT_TRUE(zorvan_hw_oscilloscope_is_resolution_enhanced_ex(both, 14));
  EXPECT_FALSE(zorvan_hw_oscilloscope_is_resolution_enhanced_ex(both, 10));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);

  // Into null, and the first 2 of 4 into a short buffer; no status.
  set_status(ZORVAN_HW_STATUS_VALUE_MODIFIED);
  // The status was set to VALUE_MODIFIED just before, so SUCCESS must come from this call. The
  // return value is the full count whatever the buffer length, which lets a caller ask with null
  // and 0 first and then size its buffer.
  EXPECT_EQ(zorvan_hw_oscilloscope_get_resolutions(both, nullptr, 0), 4u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  // The 99 sits just past the length of 2 passed below. Finding it unchanged shows that the copy
  // stops at the caller's length, although the call still answers 4.
  uint8_t list[3] = {0, 0, 99};
  EXPECT_EQ(zorvan_hw_oscilloscope_get_resolutions(both, list, 2), 4u);
  EXPECT_EQ(list[0], 8);
  EXPECT_EQ(list[1], 12);
  EXPECT_EQ(list[2], 99);
}

TEST_F(ScopeExports, RecordLengthStatusesFollowTheModesMaximum) {
  OscilloscopeCapabilities capabilities = fakeCapabilities();
  // The first entry is the stream maximum and the second the block maximum, as the checks below
  // bear out. They are far apart so that a length judged by the wrong mode gives a visibly
  // different result.
  capabilities.recordLengthMax = {uint64_t{1} << 40, 64'000'000};
  const uint32_t handle = open(capabilities);
  const uint64_t present = zorvan_hw_oscilloscope_get_record_length(handle);

  // A refused set answers the length still in force, whereas a refused verify answers 0, since a
  // verification has no present value to fall back on.
  EXPECT_EQ(zorvan_hw_oscilloscope_set_record_length(handle, 0), present);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  EXPECT_EQ(zorvan_hw_oscilloscope_verify_record_length(handle, 0), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);

  EXPECT_EQ(zorvan_hw_oscilloscope_set_record_length(handle, 100'000'000), 64'000'000u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_VALUE_CLIPPED);
  // The rule drops the remainder below 1000: 123,456 becomes 123,000. That is under the block
  // maximum, so the status is VALUE_MODIFIED; VALUE_CLIPPED is kept for requests above the
  // maximum, as the verification of 100,000,001 shows with the rule still in place.
  verify->recordLengthRule = [](uint64_t verified) { return verified - verified % 1000; };
  EXPECT_EQ(zorvan_hw_oscilloscope_set_record_length(handle, 123'456), 123'000u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_VALUE_MODIFIED);
  EXPECT_EQ(zorvan_hw_oscilloscope_verify_record_length(handle, 100'000'001), 64'000'000u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_VALUE_CLIPPED);
  verify->recordLengthRule = nullptr;

  // The _ex form judges by the maximum of the mode it is given.
  const bool channels[] = {true, false};
  // The scope itself is still in block mode, where 100,000,000 was clipped to 64,000,000 above.
  // The length passes here because it is judged by the stream maximum of 2^40.
  EXPECT_EQ(zorvan_hw_oscilloscope_verify_record_length_ex(handle, 100'000'000, kStream, 8,
                                                           channels, 2),
            100'000'000u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  // The mask 3 names two modes at once, so there is no single maximum to judge by and even a
  // length as short as 5 is refused.
  EXPECT_EQ(zorvan_hw_oscilloscope_verify_record_length_ex(handle, 5, 3, 8, channels, 2), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  EXPECT_EQ(zorvan_hw_oscilloscope_get_record_length_max_ex(handle, kStream, 8), uint64_t{1} << 40);
  EXPECT_EQ(zorvan_hw_oscilloscope_get_record_length_max_ex(handle, 0, 8), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);

  // Lengths beyond 32 bits stay whole.
  const uint64_t huge = (uint64_t{1} << 32) + 5000;
  // Stream mode has to be in force first, as block mode would clip the length to 64,000,000. The
  // request is 4,294,972,296; cut to 32 bits anywhere on its way it would come back as 5000.
  ASSERT_EQ(zorvan_hw_oscilloscope_set_measure_mode(handle, kStream), kStream);
  EXPECT_EQ(zorvan_hw_oscilloscope_set_record_length(handle, huge), huge);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_hw_oscilloscope_get_record_length(handle), huge);
}

TEST_F(ScopeExports, SampleRatesClipOnSetAndModifyOnVerify) {
  const uint32_t handle = open();
  ASSERT_EQ(zorvan_hw_oscilloscope_get_sample_rate_max(handle), 500e6);
  EXPECT_EQ(zorvan_hw_oscilloscope_set_sample_rate(handle, 1e9), 500e6);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_VALUE_CLIPPED);
  // The same reduction from 1e9 to 500e6 carries two statuses: the setter reports VALUE_CLIPPED,
  // the verifier VALUE_MODIFIED.
  EXPECT_EQ(zorvan_hw_oscilloscope_verify_sample_rate(handle, 1e9), 500e6);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_VALUE_MODIFIED);
  EXPECT_EQ(zorvan_hw_oscilloscope_set_sample_rate(handle, 1e6), 1e6);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  // NaN is in the list because it compares false with everything: a check for rates at or below
  // zero would not catch it. The setter answers the 1e6 still in force, the verifier 0.
  for (const double refused : {0.0, -1.0, kNaN}) {
    EXPECT_EQ(zorvan_hw_oscilloscope_set_sample_rate(handle, refused), 1e6) << refused;
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE) << refused;
    EXPECT_EQ(zorvan_hw_oscilloscope_verify_sample_rate(handle, refused), 0.0) << refused;
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE) << refused;
  }
  // A rate the scope cannot approach at all verifies to 0.
  verify->sampleRateRule = [](double requested, double verified) {
    // The rule receives the request and the rate that would be answered for it. It replaces the
    // answer for 3e3 and passes other answers through.
    return requested == 3e3 ? 0.0 : verified;
  };
  EXPECT_EQ(zorvan_hw_oscilloscope_verify_sample_rate(handle, 3e3), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  verify->sampleRateRule = nullptr;

  // In place, each as the single verification answers it.
  const bool channels[] = {true, true};
  double rates[] = {1e9, 1e6, 0.5};
  zorvan_hw_oscilloscope_verify_sample_rates_ex(handle, rates, 3, kBlock, 1, 8, channels, 2);
  // Two of the three rates change, 1e9 to 500e6 and 0.5 to the lowest rate of 1, yet the status is
  // plain SUCCESS. The array form does not report modifications, so a caller has to compare the
  // values.
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  const double expected[] = {500e6, 1e6, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rates[i], expected[i]) << i;
    // The array was overwritten in place, so the original requests are spelled out again by index:
    // 1e9, 1e6 and 0.5. The single verification must give the same answers.
    EXPECT_EQ(zorvan_hw_oscilloscope_verify_sample_rate_ex(handle, i == 2 ? 0.5 : i == 0 ? 1e9 : 1e6,
                                                           kBlock, 8, channels, 2),
              expected[i]);
  }
  // A null array with a count is refused before anything is written.
  zorvan_hw_oscilloscope_verify_sample_rates_ex(handle, nullptr, 3, kBlock, 1, 8, channels, 2);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);

  // An auto-resolution mode the scope lacks leaves the array alone.
  OscilloscopeCapabilities one = fakeCapabilities();
  // The enhanced flags and the inner lists of the sample rate limits run parallel to the
  // resolutions, one entry for each. Cutting the resolutions to one means cutting all of them, or
  // the capabilities would contradict themselves.
  one.resolutions = {8};
  one.resolutionEnhanced = {false};
  for (auto& list : one.sampleRateMax)
    list.resize(1);
  for (auto& list : one.sampleRateMin)
    list.resize(1);
  const uint32_t single = open(one);
  // With a single resolution there is nothing to choose between automatically, so 1 is the one
  // mode left, against 7 for four resolutions.
  EXPECT_EQ(zorvan_hw_oscilloscope_get_auto_resolution_modes(single), 1u);
  double untouched[] = {1e9};
  zorvan_hw_oscilloscope_verify_sample_rates_ex(single, untouched, 1, kBlock, 2, 8, channels, 2);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  EXPECT_EQ(untouched[0], 1e9);
  // The same call with a mode the scope has does reduce 1e9 to 500e6, so it was the mode alone
  // that kept the array untouched before.
  zorvan_hw_oscilloscope_verify_sample_rates_ex(single, untouched, 1, kBlock, 1, 8, channels, 2);
  EXPECT_EQ(untouched[0], 500e6);
}

TEST_F(ScopeExports, SegmentsNeedABlockMaximumOfTwo) {
  OscilloscopeCapabilities capabilities = fakeCapabilities();
  capabilities.segmentCountMax = 1;
  const uint32_t single = open(capabilities);
  // A maximum of one segment counts as having no segments at all. The getter and setter still
  // answer 1 while the verifier answers 0, and all three say NOT_SUPPORTED; asking for the maximum
  // itself succeeds.
  EXPECT_EQ(zorvan_hw_oscilloscope_get_segment_count(single), 1u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(zorvan_hw_oscilloscope_set_segment_count(single, 5), 1u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(zorvan_hw_oscilloscope_verify_segment_count(single, 5), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(zorvan_hw_oscilloscope_get_segment_count_max(single), 1u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);

  const uint32_t handle = open();
  // 0 is refused and answers the present count of 1, while 5000 is taken and clipped to the
  // maximum of 1000.
  EXPECT_EQ(zorvan_hw_oscilloscope_set_segment_count(handle, 0), 1u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  EXPECT_EQ(zorvan_hw_oscilloscope_set_segment_count(handle, 5000), 1000u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_VALUE_CLIPPED);
  EXPECT_EQ(zorvan_hw_oscilloscope_set_segment_count(handle, 10), 10u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);

  ASSERT_EQ(zorvan_hw_oscilloscope_set_measure_mode(handle, kStream), kStream);
  // The _ex form answers for the mode it is given, so the block maximum stays available while the
  // scope streams. The plain getter follows the present mode and answers 0 here, unlike the 1 of a
  // block-mode scope without segments.
  EXPECT_EQ(zorvan_hw_oscilloscope_get_segment_count_max_ex(handle, kBlock), 1000u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_hw_oscilloscope_get_segment_count_max_ex(handle, kStream), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(zorvan_hw_oscilloscope_get_segment_count(handle), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
}

TEST_F(ScopeExports, TimeOutDomainAndSoftwareSteps) {
  const uint32_t handle = open();
  // The scripted instrument can time at most 10 s itself, which puts the 12.345 s further down
  // beyond its reach.
  verify->timeoutMax = 10;
  struct Case {
    double request;
    int32_t expected;
  };
  // This is the closest double below -1. It is still taken as -1, so a tiny rounding error in the
  // caller's value does no harm, while -2 is clearly outside the domain and refused.
  const double belowMinusOne = std::nextafter(-1.0, -kInf);
  for (const Case c : {Case{-1, ZORVAN_HW_STATUS_SUCCESS},
                       Case{belowMinusOne, ZORVAN_HW_STATUS_SUCCESS},
                       // Taken, as the longest wait timed here.
                       Case{kInf, ZORVAN_HW_STATUS_VALUE_MODIFIED},
                       Case{-2, ZORVAN_HW_STATUS_INVALID_VALUE},
                       Case{-kInf, ZORVAN_HW_STATUS_INVALID_VALUE},
                       Case{kNaN, ZORVAN_HW_STATUS_INVALID_VALUE}}) {
    // The cases share one handle and an accepted one changes the time-out, so the value a refusal
    // must preserve is read anew each time round.
    const double before = zorvan_hw_oscilloscope_trigger_get_timeout(handle);
    const double result = zorvan_hw_oscilloscope_trigger_set_timeout(handle, c.request);
    EXPECT_EQ(status(), c.expected) << c.request;
    if (c.expected == ZORVAN_HW_STATUS_INVALID_VALUE) {
      EXPECT_EQ(result, before) << c.request;
    } else if (c.request < 0) {
      EXPECT_DOUBLE_EQ(result, -1);
    }
  }
  // Beyond the instrument's 10 s the time-out is kept here in hundredths.
  EXPECT_NEAR(zorvan_hw_oscilloscope_trigger_set_timeout(handle, 12.345), 12.35, 1e-9);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_VALUE_MODIFIED);
  // The count is kept to show that handing the present time-out back settles without another
  // verification. The stored 12.35 must also be accepted as it is, not adjusted a second time.
  const int calls = verify->timeoutCalls;
  zorvan_hw_oscilloscope_trigger_set_timeout(handle, zorvan_hw_oscilloscope_trigger_get_timeout(handle));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(verify->timeoutCalls, calls);

  // The verifiers hand NaN on.
  EXPECT_EQ(zorvan_hw_oscilloscope_trigger_verify_timeout(handle, kNaN), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_VALUE_MODIFIED);
  // The higher count proves that NaN reached the verification. The setter above refuses NaN with
  // INVALID_VALUE, whereas here it is answered 0 as a modified value.
  EXPECT_GT(verify->timeoutCalls, calls);
  EXPECT_EQ(zorvan_hw_oscilloscope_trigger_verify_timeout(handle, -2), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  EXPECT_EQ(zorvan_hw_oscilloscope_trigger_verify_timeout_ex(handle, 5, kBlock, 1e6), 5.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  // The order of the checks: the mask first, then the rate.
  EXPECT_EQ(zorvan_hw_oscilloscope_trigger_verify_timeout_ex(handle, -2, 3, 0), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  // The stream mask is well formed, unlike the 3 above, but time-outs do not apply in that mode.
  // The status is therefore NOT_SUPPORTED rather than INVALID_VALUE for the same 5 s that block
  // mode accepts.
  EXPECT_EQ(zorvan_hw_oscilloscope_trigger_verify_timeout_ex(handle, 5, kStream, 1e6), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);

  ASSERT_EQ(zorvan_hw_oscilloscope_set_measure_mode(handle, kStream), kStream);
  EXPECT_EQ(zorvan_hw_oscilloscope_trigger_set_timeout(handle, 1), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
}

TEST_F(ScopeExports, DelayAndPreSampleRatio) {
  const uint32_t without = open();
  EXPECT_FALSE(zorvan_hw_oscilloscope_trigger_has_delay(without));
  EXPECT_EQ(zorvan_hw_oscilloscope_trigger_set_delay(without, 1e-3), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);

  const uint32_t handle = open();
  // The longest delay is a number of samples, so in seconds it depends on the sample rate: 1000
  // samples last 1e-3 s at 1e6 and 5e-4 s at 2e6. The rate is fixed next because the values below
  // rest on it.
  verify->delaySamples = 1000;
  ASSERT_EQ(zorvan_hw_oscilloscope_set_sample_rate(handle, 1e6), 1e6);
  EXPECT_TRUE(zorvan_hw_oscilloscope_trigger_has_delay(handle));
  EXPECT_EQ(zorvan_hw_oscilloscope_trigger_get_delay_max(handle), 1e-3);
  EXPECT_EQ(zorvan_hw_oscilloscope_trigger_set_delay(handle, 2e-4), 2e-4);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_hw_oscilloscope_trigger_set_delay(handle, -0.5), 2e-4);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  EXPECT_EQ(zorvan_hw_oscilloscope_trigger_set_delay(handle, 5e-3), 1e-3);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_VALUE_MODIFIED);
  // At the maximum already: a longer one reads back unchanged, a refusal.
  EXPECT_EQ(zorvan_hw_oscilloscope_trigger_set_delay(handle, 7e-3), 1e-3);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  // The verifier compares its answer with the request and not with the delay in force. It reports
  // VALUE_MODIFIED even though the scope already stands at the maximum, where the setter refuses.
  EXPECT_EQ(zorvan_hw_oscilloscope_trigger_verify_delay(handle, 5e-3), 1e-3);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_VALUE_MODIFIED);
  EXPECT_EQ(zorvan_hw_oscilloscope_trigger_get_delay_max_ex(handle, kBlock, 2e6), 5e-4);

  EXPECT_EQ(zorvan_hw_oscilloscope_set_pre_sample_ratio(handle, 0.25), 0.25);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  // A ratio above 1 is refused instead of being clipped to the limit, so the 0.25 stays.
  EXPECT_EQ(zorvan_hw_oscilloscope_set_pre_sample_ratio(handle, 1.5), 0.25);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  ASSERT_EQ(zorvan_hw_oscilloscope_set_measure_mode(handle, kStream), kStream);
  EXPECT_EQ(zorvan_hw_oscilloscope_set_pre_sample_ratio(handle, 0.5), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  // In stream mode the getter answers 0 and not the 0.25 set in block mode, so the status is
  // needed to tell this from a real ratio of 0.
  EXPECT_EQ(zorvan_hw_oscilloscope_get_pre_sample_ratio(handle), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  EXPECT_FALSE(zorvan_hw_oscilloscope_has_presamples_valid(handle));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  EXPECT_TRUE(zorvan_hw_oscilloscope_has_presamples_valid_ex(handle, kBlock));
  EXPECT_TRUE(zorvan_hw_oscilloscope_has_trigger_ex(handle, kBlock));
  EXPECT_FALSE(zorvan_hw_oscilloscope_has_trigger(handle));
}

}  // namespace

// Verification answers that no instrument of these capabilities can give
// (a remote one relays its server's) are refused as an invalid value
// would be, and nothing of them is stored.
TEST_F(ScopeExports, VerificationAnswersBeyondTheCapabilitiesAreRefused) {
  const uint32_t handle = open();
  // Without delay samples the scope has no trigger delay, and the delay cases would end as
  // NOT_SUPPORTED before the scripted answer was ever used.
  verify->delaySamples = 1000;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A case pairs a script that plants one impossible answer with a single setter call that makes
  // the scope ask for it.
  struct Case {
    const char* what;
    std::function<void(ScriptedVerify&)> script;
    std::function<void(uint32_t)> set;
  };
  // The builders nest two lambdas: the outer one is the script, the inner one the rule it
  // installs. Both capture the answer by value, because the rule runs after the builder has
  // returned.
  const auto rate = [](double answer) {
    return [answer](ScriptedVerify& v) { v.sampleRateRule = [answer](double, double) { return answer; }; };
  };
  const auto timeout = [](double answer) {
    return [answer](ScriptedVerify& v) { v.triggerTimeoutRule = [answer](double) { return answer; }; };
  };
  const auto delay = [](double answer) {
    return [answer](ScriptedVerify& v) { v.triggerDelayRule = [answer](double) { return answer; }; };
  };
  // The requests themselves are in range, so a refusal can be due to the planted answer alone. The
  // delay of 1e-7 s fits at every rate the scope allows: even at 500e6 the 1000 samples last 2e-6
  // s.
  const auto setRate = [](uint32_t h) { zorvan_hw_oscilloscope_set_sample_rate(h, 1e6); };
  const auto setTimeout = [](uint32_t h) { zorvan_hw_oscilloscope_trigger_set_timeout(h, 0.5); };
  const auto setDelay = [](uint32_t h) { zorvan_hw_oscilloscope_trigger_set_delay(h, 1e-7); };
  // The finite answers lie outside the limits of 1 and 500e6 for the rate, and just above the 1000
  // segments. One case changes the record length but spoils the segment count, because a new
  // length has the count verified again; the length must then be refused too.
  const Case cases[] = {
      {"sample rate NaN", rate(nan), setRate},
      {"sample rate +inf", rate(inf), setRate},
      {"sample rate -inf", rate(-inf), setRate},
      {"sample rate above every maximum", rate(1e12), setRate},
      {"sample rate negative", rate(-1e6), setRate},
      {"sample rate below the lowest", rate(0.5), setRate},
      {"sample rate 0", rate(0.0), setRate},
      {"record length 0",
       [](ScriptedVerify& v) { v.recordLengthRule = [](uint64_t) { return uint64_t{0}; }; },
       [](uint32_t h) { zorvan_hw_oscilloscope_set_record_length(h, 7000); }},
      {"segment count above the most",
       [](ScriptedVerify& v) { v.segmentCountRule = [](uint32_t) { return 1001u; }; },
       [](uint32_t h) { zorvan_hw_oscilloscope_set_segment_count(h, 10); }},
      {"segment count above the most after a new record length",
       [](ScriptedVerify& v) { v.segmentCountRule = [](uint32_t) { return 1001u; }; },
       [](uint32_t h) { zorvan_hw_oscilloscope_set_record_length(h, 7000); }},
      {"trigger time-out NaN", timeout(nan), setTimeout},
      {"trigger time-out +inf", timeout(inf), setTimeout},
      {"trigger time-out -inf", timeout(-inf), setTimeout},
      {"trigger delay NaN", delay(nan), setDelay},
      {"trigger delay +inf", delay(inf), setDelay},
      {"trigger delay -inf", delay(-inf), setDelay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectRefusedAsItStands(handle, c.script, c.set);
  }
  // Sound answers are stored again.
  EXPECT_EQ(zorvan_hw_oscilloscope_set_sample_rate(handle, 1e6), 1e6);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
}

// A change after which the record length and the rate are set again (a
// measure mode, a resolution, a channel enabled or not) is undone with them
// when the verification answers one that no setting can hold: the scope
// never holds a rate above the maximum of its mode. With sound answers the
// same change goes through and the rate is clipped to the new maximum, as
// a setter clips it: this driver streams slower than it measures blocks.
TEST_F(ScopeExports, AChangeWhoseLengthOrRateCannotBeHeldIsUndone) {
  const uint32_t handle = open();
  // Unlike in the test above, the change asks for neither a length nor a rate. The spoiled answer
  // arises in the verification that follows the change, after the new mode, resolution or channel
  // state has been tried.
  struct Case {
    const char* what;
    std::function<void(ScriptedVerify&)> script;
    std::function<void(uint32_t)> change;
  };
  const auto rateAboveEveryMaximum = [](ScriptedVerify& v) {
    v.sampleRateRule = [](double, double) { return 1e12; };
  };
  const auto noLength = [](ScriptedVerify& v) {
    v.recordLengthRule = [](uint64_t) { return uint64_t{0}; };
  };
  const auto toStream = [](uint32_t h) { zorvan_hw_oscilloscope_set_measure_mode(h, kStream); };
  const auto to16Bits = [](uint32_t h) { zorvan_hw_oscilloscope_set_resolution(h, 16); };
  const auto channel1Off = [](uint32_t h) {
    zorvan_hw_oscilloscope_channel_set_enabled(h, 1, false);
  };
  const Case cases[] = {
    {"stream mode, rate", rateAboveEveryMaximum, toStream},
    {"stream mode, record length", noLength, toStream},
    {"16 bits, rate", rateAboveEveryMaximum, to16Bits},
    {"16 bits, record length", noLength, to16Bits},
    {"channel 1 off, rate", rateAboveEveryMaximum, channel1Off},
    {"channel 1 off, record length", noLength, channel1Off},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectRefusedAsItStands(handle, c.script, c.change);
    EXPECT_LE(zorvan_hw_oscilloscope_get_sample_rate(handle),
              zorvan_hw_oscilloscope_get_sample_rate_max(handle));
    // The same change is repeated with sound answers, which shows that the refusal came from the
    // script and not from the change itself.
    c.change(handle);
    // An ordering instead of equality, since the change may go through with the rate clipped to a
    // lower maximum and need not report plain SUCCESS.
    EXPECT_GE(status(), ZORVAN_HW_STATUS_SUCCESS) << zorvan_hw_get_last_status_str();
    EXPECT_LE(zorvan_hw_oscilloscope_get_sample_rate(handle),
              zorvan_hw_oscilloscope_get_sample_rate_max(handle));
    // Puts the scope back for the next case. The rate comes last because its maximum depends on
    // the three settings before it; asking for 1e12 clips to that maximum, so the next change
    // starts from the highest rate and has something to reduce.
    zorvan_hw_oscilloscope_set_measure_mode(handle, kBlock);
    zorvan_hw_oscilloscope_set_resolution(handle, 8);
    zorvan_hw_oscilloscope_channel_set_enabled(handle, 1, true);
    zorvan_hw_oscilloscope_set_sample_rate(handle, 1e12);
  }
}

// A record length is a count the scope holds up to its mode's maximum,
// whatever the verification answers above it: the set stores the maximum
// and the verification says so, as for a request above the maximum.
TEST_F(ScopeExports, RecordLengthAnswersAboveTheMaximumAreHeldToIt) {
  const uint32_t handle = open();
  const uint64_t maximum = zorvan_hw_oscilloscope_get_record_length_max(handle);
  ASSERT_EQ(maximum, 64'000'000u);
  struct Case {
    uint64_t request;
    int32_t expected;
  };
  // The scripted answer is the same throughout, so the status has to follow from the request: 5000
  // is below the maximum and was modified, 64,000,001 is above it and was clipped. In the last
  // case the answer equals the request and must still be held to the maximum.
  for (const Case c : {Case{5000, ZORVAN_HW_STATUS_VALUE_MODIFIED},
                       Case{maximum + 1, ZORVAN_HW_STATUS_VALUE_CLIPPED},
                       Case{std::numeric_limits<uint64_t>::max(), ZORVAN_HW_STATUS_VALUE_CLIPPED}}) {
    SCOPED_TRACE(c.request);
    // The rule from the previous round would turn the 1000 into the maximum, so it is removed
    // first. Starting from 1000 makes sure that a maximum read back at the end was stored in this
    // round.
    verify->recordLengthRule = nullptr;
    ASSERT_EQ(zorvan_hw_oscilloscope_set_record_length(handle, 1000), 1000u);
    verify->recordLengthRule = [](uint64_t) { return std::numeric_limits<uint64_t>::max(); };
    EXPECT_EQ(zorvan_hw_oscilloscope_verify_record_length(handle, c.request), maximum);
    EXPECT_EQ(status(), c.expected);
    EXPECT_EQ(zorvan_hw_oscilloscope_set_record_length(handle, c.request), maximum);
    EXPECT_EQ(status(), c.expected);
    EXPECT_EQ(zorvan_hw_oscilloscope_get_record_length(handle), maximum);
  }
}
