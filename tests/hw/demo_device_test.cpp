// A demo of a real model under the Oscilloscope device object, as a caller
// without hardware uses it: a triggered block with a deadline, read as
// volts, each channel's frequency from its level crossings.
#include "demo/hardware_oscilloscope_demo.h"
#include "devices/oscilloscope.h"
#include "devices/oscilloscope_channel.h"
#include "library/support_library_guard.h"
#include "models/kxf/capabilities_kxf.h"
#include "models/kxf/verify_kxf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

using namespace Zorvan;

namespace {

// Upward crossings of the middle of the samples' span, per second.
double crossingFrequency(const std::vector<float>& samples, double sampleRate) {
  const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
  const float middle = (*low + *high) / 2;
  std::vector<size_t> ups;
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < middle && samples[i] >= middle)
      ups.push_back(i);
  }
  if (ups.size() < 2)
    return 0;
  return static_cast<double>(ups.size() - 1) * sampleRate /
         static_cast<double>(ups.back() - ups.front());
}

TEST(DemoDevice, AKxfDemoMeasuresATriggeredBlockThroughTheOscilloscope) {
  SupportLibraryGuard libraries;
  HardwareInfo info;
  info.productId = static_cast<ProductID>(24);
  info.serialNumber = 1;
  info.isDemo = true;
  auto hardware = std::make_shared<HardwareOscilloscopeDemo>(
      info, 4, &buildOscilloscopeCapabilitiesKXF, &makeOscilloscopeVerifyKXF, 0x0100);
  auto scope = AbstractDevice::create<Oscilloscope>(hardware, false);

  scope->setMeasureMode(MeasureMode::Block);
  scope->setSampleRate(10e6);
  scope->setRecordLength(10'000);
  scope->setPreSampleRatio(0.5);
  scope->setTriggerTimeout(1.0);
  for (uint16_t index = 0; index < 4; ++index) {
    OscilloscopeChannel* channel = scope->getChannel(index);
    channel->setEnabled(true);
    channel->setRange(8);
  }
  OscilloscopeChannel* trigger = scope->getChannel(0);
  trigger->setTriggerEnabled(true);
  trigger->setTriggerKind(0);
  trigger->setTriggerLevel(0, 0.5);

  scope->start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!scope->isDataReady() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(scope->isDataReady());
  EXPECT_TRUE(scope->isTriggered());
  EXPECT_FALSE(scope->isTimeoutTriggered());

  const double rate = scope->getSampleRate();
  const uint64_t length = scope->getRecordLength();
  std::vector<std::vector<float>> data(4, std::vector<float>(length));
  std::vector<float*> buffers;
  for (auto& samples : data)
    buffers.push_back(samples.data());
  ASSERT_EQ(scope->getData(buffers.data(), 4, 0, length), length);

  // Block mode's first top rate of the model is 1 GS/s: 400 kHz signals.
  const double expected = 2 * 1e9 / 5000;
  for (uint16_t index = 0; index < 4; ++index) {
    SCOPED_TRACE(index);
    const double range = scope->getChannel(index)->getRange();
    for (const float sample : data[index]) {
      ASSERT_GE(sample, -range * 1.01);
      ASSERT_LE(sample, range * 1.01);
    }
    EXPECT_NEAR(crossingFrequency(data[index], rate), expected, expected * 0.01);
  }
  // The rising edge at mid-scale (0 V) lies at the pre-sample index.
  const size_t pre = length / 2;
  EXPECT_LT(data[0][pre - 1], 0.1f);
  EXPECT_GE(data[0][pre], -0.1f);
}

}  // namespace
