#pragma once

// Oscilloscopes opened through the real library from fake device-list items
// whose scriptable drivers set capabilities, verification answers, start
// failures and data; for the tests of the oscilloscope part of the C
// interface.

#include "api/open_device.h"
#include "core/handle_list.h"
#include "core/status.h"
#include "devices/generator.h"
#include "devices/oscilloscope.h"
#include "hw/exports_test_support.h"
#include "hw/fake_device_list_item.h"
#include "hw/fakes/fake_hardware_oscilloscope.h"
#include "library/library_context.h"
#include "list/device_list.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

namespace Zorvan::Test {

// Verification answers a test decides, over the fake verification's limits.
class ScriptedVerify : public FakeOscilloscopeVerify {
public:
  using FakeOscilloscopeVerify::FakeOscilloscopeVerify;

  uint64_t verifyRecordLength(uint64_t recordLength, uint32_t measureMode, uint8_t resolution,
                              const std::vector<bool>& enabledChannels) override {
    const uint64_t verified = FakeOscilloscopeVerify::verifyRecordLength(
        recordLength, measureMode, resolution, enabledChannels);
    return recordLengthRule ? recordLengthRule(verified) : verified;
  }
  double verifySampleRate(uint32_t measureMode, uint8_t resolution,
                          const std::vector<bool>& enabledChannels, double sampleRate) override {
    const double verified = FakeOscilloscopeVerify::verifySampleRate(measureMode, resolution,
                                                                     enabledChannels, sampleRate);
    return sampleRateRule ? sampleRateRule(sampleRate, verified) : verified;
  }
  uint32_t verifySegmentCount(uint32_t segmentCount, uint64_t recordLength,
                              const std::vector<bool>& enabledChannels) override {
    const uint32_t verified =
        FakeOscilloscopeVerify::verifySegmentCount(segmentCount, recordLength, enabledChannels);
    return segmentCountRule ? segmentCountRule(verified) : verified;
  }

  // The rules below see the questions for a value, not those for a maximum.
  double verifyTriggerTimeout(uint32_t measureMode, double timeout, double sampleRate) override {
    const double verified =
        FakeOscilloscopeVerify::verifyTriggerTimeout(measureMode, timeout, sampleRate);
    return triggerTimeoutRule && timeout != DBL_MAX ? triggerTimeoutRule(verified) : verified;
  }
  double verifyTriggerDelay(uint32_t measureMode, double delay, double sampleRate) override {
    const double verified = FakeOscilloscopeVerify::verifyTriggerDelay(measureMode, delay, sampleRate);
    return triggerDelayRule && delay != DBL_MAX ? triggerDelayRule(verified) : verified;
  }

  bool isChannelAvailable(uint16_t channel, uint32_t measureMode, uint8_t resolution,
                          const std::vector<bool>& enabledChannels, double sampleRate) override {
    lastEnabledChannels = enabledChannels;
    return FakeOscilloscopeVerify::isChannelAvailable(channel, measureMode, resolution,
                                                      enabledChannels, sampleRate);
  }
  bool canChannelBeEnabled(uint16_t channel, uint32_t measureMode, uint8_t resolution,
                           const std::vector<bool>& enabledChannels, double sampleRate) override {
    return channelsCanBeEnabled && FakeOscilloscopeVerify::canChannelBeEnabled(
                                       channel, measureMode, resolution, enabledChannels,
                                       sampleRate);
  }

  // Back to the base answers.
  void clearRules() {
    recordLengthRule = nullptr;
    sampleRateRule = nullptr;
    segmentCountRule = nullptr;
    triggerTimeoutRule = nullptr;
    triggerDelayRule = nullptr;
  }

  // Given the base answer, the answer to give.
  std::function<uint64_t(uint64_t)> recordLengthRule;
  std::function<double(double requested, double verified)> sampleRateRule;
  std::function<uint32_t(uint32_t)> segmentCountRule;
  std::function<double(double verified)> triggerTimeoutRule;
  std::function<double(double verified)> triggerDelayRule;
  bool channelsCanBeEnabled = true;
  // The channel set of the last availability question.
  std::vector<bool> lastEnabledChannels;
};

// Measure modes as the C functions take and answer them.
inline constexpr uint32_t kStream = 1;
inline constexpr uint32_t kBlock = 2;

// The acquisition settings a scope holds, read through the C interface:
// what a refused setter must leave as it was.
struct HeldSettings {
  uint32_t measureMode = 0;
  uint8_t resolution = 0;
  std::vector<bool> enabled;
  double sampleRate = 0;
  uint64_t recordLength = 0;
  uint32_t segmentCount = 0;
  double triggerTimeout = 0;
  double triggerDelay = 0;

  bool operator==(const HeldSettings&) const = default;
};

inline HeldSettings heldSettings(uint32_t scope) {
  HeldSettings held;
  held.measureMode = zorvan_hw_oscilloscope_get_measure_mode(scope);
  held.resolution = zorvan_hw_oscilloscope_get_resolution(scope);
  for (uint16_t ch = 0; ch < zorvan_hw_oscilloscope_get_channel_count(scope); ++ch)
    held.enabled.push_back(zorvan_hw_oscilloscope_channel_get_enabled(scope, ch));
  held.sampleRate = zorvan_hw_oscilloscope_get_sample_rate(scope);
  held.recordLength = zorvan_hw_oscilloscope_get_record_length(scope);
  held.segmentCount = zorvan_hw_oscilloscope_get_segment_count(scope);
  held.triggerTimeout = zorvan_hw_oscilloscope_trigger_get_timeout(scope);
  held.triggerDelay = zorvan_hw_oscilloscope_trigger_get_delay(scope);
  return held;
}

inline std::ostream& operator<<(std::ostream& out, const HeldSettings& held) {
  out << "mode " << held.measureMode << ", " << int{held.resolution} << " bits, channels";
  for (const bool on : held.enabled)
    out << (on ? " on" : " off");
  return out << ", " << held.sampleRate << " S/s, " << held.recordLength << " samples, "
             << held.segmentCount << " segments, time-out " << held.triggerTimeout << " s, delay "
             << held.triggerDelay << " s";
}

class ScopeExports : public testing::Test {
protected:
  ScopeExports() { zorvan_hw_init(); }
  ~ScopeExports() override { zorvan_hw_fini(); }

  static LibraryContext& context() { return *get_library_context(); }

  // Lists an item over the driver and opens it; the verification answers
  // are the script's.
  uint32_t open(const OscilloscopeCapabilities& capabilities = fakeCapabilities()) {
    driver = std::make_shared<FakeHardwareOscilloscope>(capabilities);
    auto scripted = std::make_shared<ScriptedVerify>(driver->getCapabilities());
    verify = scripted.get();
    driver->setVerify(scripted);
    return openItem(driver, nullptr);
  }

  // An Oscilloscope straight over the driver, as the open path never builds
  // one for a scope that only streams.
  uint32_t openUnwrapped(const OscilloscopeCapabilities& capabilities) {
    driver = std::make_shared<FakeHardwareOscilloscope>(capabilities);
    return context().getHandleList().add(AbstractDevice::create<Oscilloscope>(driver, false));
  }

  uint32_t openGenerator() {
    return openItem(nullptr, std::make_shared<FakeHardwareGenerator>(fakeGeneratorCapabilities()));
  }

  std::shared_ptr<Oscilloscope> scopeOf(uint32_t handle) {
    auto object = context().getHandleList().get(handle);
    return object ? std::dynamic_pointer_cast<Oscilloscope>(*object) : nullptr;
  }

  // The setter, with the verification scripted, is refused as an invalid
  // value would be and leaves every setting as it was; then the script
  // goes.
  void expectRefusedAsItStands(uint32_t handle, const std::function<void(ScriptedVerify&)>& script,
                               const std::function<void(uint32_t)>& set) {
    const HeldSettings held = heldSettings(handle);
    script(*verify);
    set(handle);
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
    EXPECT_EQ(heldSettings(handle), held);
    verify->clearRules();
  }

  // Runs a block measurement to its end and books it for reading.
  void measure(uint32_t handle) {
    ASSERT_TRUE(zorvan_hw_oscilloscope_start(handle));
    driver->postDataReady();
    driver->waitForEvents();
    ASSERT_TRUE(zorvan_hw_oscilloscope_is_data_ready(handle));
  }

  std::shared_ptr<FakeHardwareOscilloscope> driver;
  ScriptedVerify* verify = nullptr;

private:
  uint32_t openItem(std::shared_ptr<AbstractHardwareOscilloscope> scope,
                    std::shared_ptr<AbstractHardwareGenerator> generator) {
    FakeItemSpec spec;
    spec.oscilloscopeHardware = std::move(scope);
    spec.generatorHardware = std::move(generator);
    auto item = std::make_shared<FakeDeviceListItem>(spec);
    context().getDeviceList().add(item);
    const DeviceType type =
        spec.oscilloscopeHardware ? DeviceType::Oscilloscope : DeviceType::Generator;
    const uint32_t handle = open_device_list_item(
        item, type, false,
        [](const AbstractDeviceListItem::Hardware& hardware, DeviceType kind,
           bool ignoreHardwareEvents) -> std::shared_ptr<AbstractDevice> {
          if (kind == DeviceType::Oscilloscope)
            return AbstractDevice::create<Oscilloscope>(hardware.oscilloscope,
                                                        ignoreHardwareEvents);
          return AbstractDevice::create<Generator>(hardware.generator);
        });
    EXPECT_NE(handle, 0u);
    return handle;
  }
};

}  // namespace Zorvan::Test
