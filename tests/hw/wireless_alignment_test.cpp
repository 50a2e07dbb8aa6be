// Block measurements of a wireless combination through the C interface,
// with the slaves triggering later by the radio latency: once aligned,
// every channel lines up with the master's (numpy's cross-correlation).

#include "core/handle_list.h"
#include "hw/channel_lags.h"
#include "hw/exports_test_support.h"
#include "hw/fake_device_list_item.h"
#include "hw/fakes/wireless_bench.h"
#include "library/library_context.h"
#include "list/device_list.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace Zorvan::Test {
namespace {

using namespace std::chrono_literals;

constexpr double kAlignmentRate = 5e7;  // the members' fastest at the combined resolution
// Samples per channel. It sizes the buffers, and the read below must return exactly this many.
constexpr uint32_t kAlignmentRecord = 4096;
// PHY 0's fixed latency with a measured count of 0: 1.730865 ms.
constexpr double kRadioLatency = 1'730'865e-9;

struct PeriodCase {
  const char* name;
  uint64_t period;
};

// The library is set up before the test body and shut down after it, even when an assertion ends
// the body early. The list, context and handles used in the test exist only in between.
class WirelessAlignment : public testing::TestWithParam<PeriodCase> {
protected:
  WirelessAlignment() { zorvan_hw_init(); }
  ~WirelessAlignment() override { zorvan_hw_fini(); }
};

TEST_P(WirelessAlignment, EveryChannelLinesUpWithTheMaster) {
  WirelessBench bench({{1001}, {1002}, {1003}});
  // 5e7 samples/s times 1.730865 ms is 86,543.25, cut to 86,543 whole samples.
  const auto delay = static_cast<int64_t>(std::trunc(kAlignmentRate * kRadioLatency));
  simulateRadioDelay(bench, GetParam().period, delay, kAlignmentRecord);
  bench.members[0]->module->setLatency(0, 2);

  // Each fake scope is opened through the C interface like a listed device. The handles are kept
  // in member order, which decides the channel numbers of the combination.
  std::vector<uint32_t> scopes;
  for (const auto& member : bench.members) {
    FakeItemSpec spec;
    spec.oscilloscopeHardware = member->scope;
    auto item = std::make_shared<FakeDeviceListItem>(spec);
    get_library_context()->getDeviceList().add(item);
    const uint32_t itemHandle = get_library_context()->getHandleList().add(item);
    scopes.push_back(zorvan_hw_devicelistitem_open_oscilloscope(itemHandle));
  }
  const uint32_t scope =
      zorvan_hw_devicelist_create_and_open_combined_device(scopes.data(), 3);
  ASSERT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
  const uint16_t channels = zorvan_hw_oscilloscope_get_channel_count(scope);
  // Three members with two channels each; channels 0 and 1 belong to the first.
  ASSERT_EQ(channels, 6u);
  zorvan_hw_oscilloscope_set_measure_mode(scope, 2);  // block
  // The rate must be taken exactly, because the simulated delay was worked out in samples at this
  // rate.
  ASSERT_EQ(zorvan_hw_oscilloscope_set_sample_rate(scope, kAlignmentRate), kAlignmentRate);
  zorvan_hw_oscilloscope_set_record_length(scope, kAlignmentRecord);
  for (uint16_t ch = 0; ch < channels; ++ch) {
    zorvan_hw_oscilloscope_channel_set_enabled(scope, ch, true);
    // Only channel 0 may trigger, so its member is the one that becomes master and the others
    // follow over the radio.
    zorvan_hw_oscilloscope_channel_trigger_set_enabled(scope, ch, ch == 0);
  }
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
  // A steady clock, so that a change of the system time can neither shorten nor extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!zorvan_hw_oscilloscope_is_data_ready(scope)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no data ready";
    std::this_thread::sleep_for(2ms);
  }
  std::vector<std::vector<float>> data(channels, std::vector<float>(kAlignmentRecord));
  // These point into the vectors above, which must not be resized before the data has been read.
  std::vector<float*> pointers;
  for (auto& channel : data)
    pointers.push_back(channel.data());
  ASSERT_EQ(zorvan_hw_oscilloscope_get_data(scope, pointers.data(), channels, 0, kAlignmentRecord),
            kAlignmentRecord);
  zorvan_hw_object_close(scope);

  const std::vector<int> lags = channelLags(data);
  // Checked first, since the loop indexes the lags by channel.
  ASSERT_EQ(lags.size(), channels);
  for (uint16_t ch = 0; ch < channels; ++ch)
    EXPECT_EQ(lags[ch], 0) << "channel " << ch;
}

// The first period, 262,144 samples, is longer than delay and record together (90,639).
const PeriodCase kPeriodCases[] = {
    {"PowerOfTwoPeriod", uint64_t{1} << 18},
    // Shorter than the radio delay of 86,543 samples plus the position.
    {"RecordSizedPeriod", 50'000},
};

// The case name becomes part of the test's name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WirelessAlignment, testing::ValuesIn(kPeriodCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Zorvan::Test
