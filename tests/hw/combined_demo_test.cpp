// A demo KXF and a demo KXC measured as one instrument through the C
// interface, their records judged by numpy.

#include "combined/device_list_item_combined_oscilloscope.h"
#include "demo/hardware_oscilloscope_demo.h"
#include "hw/fakes/test_combination.h"
#include "hw/scope_data_ready.h"
#include "library/library_context.h"
#include "list/device_list.h"
#include "support/python.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

namespace Zorvan::Test {
namespace {

// Joins a four-channel and a two-channel demo driver into one scope, measures two blocks through
// the C interface and has a Python script judge the samples. demoMember gives each channel a sine
// of its own frequency and amplitude, so a channel that lands in the wrong place shows as a wrong
// peak. The samples travel as hex text, one line per channel, and the answers come back in the
// same order. A log on the combined driver counts the data ready events meanwhile.
constexpr uint32_t kKxfProduct = 24;
constexpr uint32_t kKxcProduct = 22;
constexpr double kRate = 1e6;
// 10,000 samples at 1 MHz last 10 ms, so the spectrum has a line every 100 Hz. The sines of 10 to
// 60 kHz fit a whole number of periods and fall exactly on such lines, which keeps peak and
// amplitude sharp.
constexpr uint64_t kLength = 10'000;

// One line per channel: sample rate, then the samples as float32 hex; prints
// the frequency of the spectral peak and the amplitude of each.
const char* const kOracle = R"(
import sys
import numpy as np
for line in sys.stdin:
    rate, samples = line.split()
    x = np.frombuffer(bytes.fromhex(samples), dtype="<f4").astype(np.float64)
    spectrum = np.abs(np.fft.rfft(x - x.mean()))
    print(np.argmax(spectrum) * float(rate) / len(x), np.sqrt(2) * np.std(x))
)";

// Writes the bytes in memory order, high digit first. The script reads little-endian floats, so
// this needs a little-endian host: 1.0f becomes 0000803f.
std::string hexOf(const std::vector<float>& samples) {
  std::ostringstream out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
  for (size_t i = 0; i < samples.size() * sizeof(float); ++i)
    out << "0123456789abcdef"[bytes[i] >> 4] << "0123456789abcdef"[bytes[i] & 15];
  return out.str();
}

class CombinedDemoTest : public testing::Test {
protected:
  CombinedDemoTest() { zorvan_hw_init(); }
  ~CombinedDemoTest() override { zorvan_hw_fini(); }

  // The demo's driver, with its channels' signals set apart: channel k of
  // the combination has frequency (k + 1) * 10 kHz and amplitude
  // 0.5 + 0.25 k volts.
  std::shared_ptr<AbstractHardwareOscilloscope> demoMember(uint32_t productId,
                                                           uint16_t firstChannel) {
    const uint32_t serial = zorvan_hw_devicelist_create_demo_device(productId);
    // The function returns a value, so it cannot use ASSERT, which leaves through a plain return.
    EXPECT_NE(serial, 0u);
    auto hardware =
        get_library_context()->getDeviceList().getBySerialNumber(serial)->getOscilloscopeHardware();
    // A cast to a reference throws when the driver is of another type, so a wrong product ends the
    // test here.
    auto& demo = dynamic_cast<HardwareOscilloscopeDemo&>(*hardware);
    for (uint16_t ch = 0; ch < demo.getChannelCount(); ++ch) {
      // Position in the whole combination: channel 0 of the KXC has k = 4 and so gets 50 kHz and
      // 1.5 V.
      const uint16_t k = firstChannel + ch;
      demo.getGenerator(ch).setSignalType(1);  // sine
      // With noise and offset off, the spread of the samples comes from the sine alone, and the
      // script can turn it into an amplitude.
      demo.getGenerator(ch).setNoiseEnabled(false);
      demo.getGenerator(ch).setOffset(0);
      demo.getGenerator(ch).setFrequency((k + 1) * 10e3);
      demo.getGenerator(ch).setAmplitude(0.5 + 0.25 * k);
    }
    return hardware;
  }
};

TEST_F(CombinedDemoTest, SixChannelsMeasuredAsOneCarryTheirOwnSignals) {
  const auto kxf = demoMember(kKxfProduct, 0);
  const auto kxc = demoMember(kKxcProduct, 4);
  // Built directly with a test combination, because the C call refuses demo scopes for want of a
  // wireless module. The KXF goes first, so its channels are 0 to 3.
  auto item = std::make_shared<DeviceListItemCombinedOscilloscope>(
      DeviceListItemCombinedOscilloscope::Members{kxf, kxc}, makeUnlinkedTestCombination, true);
  ASSERT_TRUE(item->hasOscilloscope());
  HardwareEventLog events(*item->getOscilloscopeHardware());
  get_library_context()->getDeviceList().add(item);

  const uint32_t itemHandle = zorvan_hw_devicelist_get_item_by_serial_number(item->getSerialNumber());
  ASSERT_NE(itemHandle, 0u);
  const uint32_t scope = zorvan_hw_devicelistitem_open_oscilloscope(itemHandle);
  ASSERT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
  zorvan_hw_object_close(itemHandle);
  const uint16_t channels = zorvan_hw_oscilloscope_get_channel_count(scope);
  ASSERT_EQ(channels, 6u);
  zorvan_hw_oscilloscope_set_measure_mode(scope, 2);
  zorvan_hw_oscilloscope_set_sample_rate(scope, kRate);
  zorvan_hw_oscilloscope_set_record_length(scope, kLength);
  for (uint16_t ch = 0; ch < channels; ++ch) {
    zorvan_hw_oscilloscope_channel_set_enabled(scope, ch, true);
    zorvan_hw_oscilloscope_channel_set_range(scope, ch, 4);
  }
  // The settings must be taken over exactly, as the spectrum lines and the tolerance below are
  // worked out from them.
  ASSERT_EQ(zorvan_hw_oscilloscope_get_sample_rate(scope), kRate);
  ASSERT_EQ(zorvan_hw_oscilloscope_get_record_length(scope), kLength);

  std::vector<std::vector<float>> data(channels, std::vector<float>(kLength));
  std::vector<float*> buffers;
  // The pointers stay good only while the inner vectors keep their size.
  for (auto& channel : data)
    buffers.push_back(channel.data());
  constexpr int kBlocks = 2;
  for (int block = 0; block < kBlocks; ++block) {
    ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
    ASSERT_TRUE(waitForScopeDataReady(scope, std::chrono::seconds(20))) << "block " << block;
    ASSERT_EQ(zorvan_hw_oscilloscope_get_data(scope, buffers.data(), channels, 0, kLength),
              kLength);
  }
  // Both blocks were read into the same buffers, so the script judges the last one.
  std::string input;
  for (const auto& channel : data)
    input += std::to_string(kRate) + " " + hexOf(channel) + "\n";
  std::istringstream answers(runPython(kOracle, input));
  for (uint16_t k = 0; k < channels; ++k) {
    double peak = 0, amplitude = 0;
    answers >> peak >> amplitude;
    // The tolerance is one spectrum line, 100 Hz, while neighbouring channels are 10 kHz apart. A
    // missing answer leaves the peak at 0 and fails too.
    EXPECT_NEAR(peak, (k + 1) * 10e3, kRate / kLength) << "channel " << k;
    EXPECT_NEAR(amplitude, 0.5 + 0.25 * k, 0.02 * (0.5 + 0.25 * k)) << "channel " << k;
  }
  zorvan_hw_object_close(scope);
  size_t dataReady = 0;
  for (const auto& entry : events.entries())
    dataReady += entry.event == Event::DataReady;
  // One event for each block. Passing on each member's own report would give four.
  EXPECT_EQ(dataReady, static_cast<size_t>(kBlocks));
}

}  // namespace
}  // namespace Zorvan::Test
