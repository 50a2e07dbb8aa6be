// Outside truth for the alignment of a cabled chain: numpy finds the lag
// between every channel of the combined record and the reference channel.

#include "hw/fakes/kxcf_signal_bench.h"
#include "hw/fakes/test_combination.h"
#include "hw/channel_lags.h"
#include "hw/kxcf_chain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Zorvan::Test {
namespace {

using SignalKind = CabledKXCFMember::Kind;

constexpr uint32_t kRecordLength = 4000;

std::vector<int> lagsOf(AbstractHardwareOscilloscope& combined) {
  const uint16_t channels = static_cast<uint16_t>(combined.getCapabilities().channels.size());
  std::vector<std::vector<uint16_t>> data(channels, std::vector<uint16_t>(kRecordLength));
  std::vector<void*> buffers;
  for (auto& channel : data)
    buffers.push_back(channel.data());
  EXPECT_EQ(combined.getData(buffers.data(), channels, 0, kRecordLength), kRecordLength);
  return channelLags(data);
}

OscilloscopeSettings allChannels(const AbstractHardwareOscilloscope& combined, double rate) {
  OscilloscopeSettings settings;
  settings.measureMode = MeasureMode::Block;
  settings.sampleRate = rate;
  settings.resolution = 14;
  settings.recordLength = kRecordLength;
  settings.channels.resize(combined.getCapabilities().channels.size());
  for (auto& channel : settings.channels)
    channel.enabled = true;
  return settings;
}

void measure(AbstractHardwareOscilloscope& combined, HardwareEventLog& log, double rate) {
  const size_t before = log.events().size();
  ASSERT_TRUE(combined.start(allChannels(combined, rate), false));
  ASSERT_TRUE(eventually([&] { return log.events().size() >= before + 2; }))
      << "no measurement at " << rate;
}

TEST(KXCFAlignmentNumpyTest, ThreeKXFAt500MSAfterTheSyncMeasurement) {
  KXCFSignalBench bench({{SignalKind::KXF, 0, 0}, {SignalKind::KXF, 137, 5},
                         {SignalKind::KXF, -250, -3}},
                        500e6);
  auto combined =
      HardwareOscilloscopeCombinedKXCF::create({bench.members.begin(), bench.members.end()});
  HardwareEventLog log(*combined);
  measure(*combined, log, 500e6);  // the first start measures no sync
  measure(*combined, log, 500e6);  // sync measurement, then the measurement
  EXPECT_EQ(bench.members[1]->countCalls("setCombineSyncOutput(true)"), 1u);
  EXPECT_EQ(lagsOf(*combined), (std::vector<int>(6, 0)));
}

TEST(KXCFAlignmentNumpyTest, KXFThenKXCAt100MSWithNegativePositions) {
  // The KXC's counter runs 20,000 samples ahead: with its record-sized
  // period the position sum is negative.
  KXCFSignalBench bench({{SignalKind::KXF, 0, 0},
                         {SignalKind::KXC, 20'000, -6, KXCFSignalBench::kSignalPeriod}},
                        100e6);
  auto combined =
      HardwareOscilloscopeCombinedKXCF::create({bench.members.begin(), bench.members.end()});
  HardwareEventLog log(*combined);
  measure(*combined, log, 100e6);
  EXPECT_EQ(lagsOf(*combined), (std::vector<int>(4, 0)));
}

}  // namespace
}  // namespace Zorvan::Test
