// Block measurements of a streaming scope through the Oscilloscope device
// object over the virtual block mode wrapper: the record with its invalid
// pre-trigger part filled with raw zeros, a run the wrapper must end, and a
// restart and a release from the caller's data-ready callback.

#include "devices/oscilloscope.h"
#include "hw/virtual_block_mode_support.h"
#include "support/gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Caller events of a device, with a hook run on the thread that fires them.
class CallerEvents {
public:
  explicit CallerEvents(Oscilloscope& device) {
    device.setEventCallback([this](Event event, uint32_t) {
      std::function<void(Event)> hook;
      {
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
        hook = m_hook;
      }
      if (hook)
        hook(event);
    });
  }
  void onEvent(std::function<void(Event)> hook) {
    std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
  }
  std::vector<Event> events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

private:
  mutable std::mutex m_mutex;
  std::vector<Event> m_events;
  std::function<void(Event)> m_hook;
};

// A block measurement of 1000 samples at 5000 samples per second (chunks of
// 500), a fifth of them before the trigger, which is channel 1's rising
// edge through 0 (kLow to kHigh); channel 0 has no trigger.
void configure(Oscilloscope& device) {
  device.setMeasureMode(MeasureMode::Block);
  device.setResolution(16);
  device.setSampleRate(5000);
  device.setRecordLength(1000);
  device.setPreSampleRatio(0.2);
  device.setTriggerTimeout(-1);
  for (uint16_t i = 0; i < 2; ++i) {
    OscilloscopeChannel& channel = *device.getChannel(i);
    channel.setEnabled(true);
    channel.setAutoRanging(false);
    channel.setTriggerEnabled(i == 1);
  }
  OscilloscopeChannel& trigger = *device.getChannel(1);
  trigger.setTriggerKind(0);
  trigger.setTriggerLevel(0, 0.5);
  trigger.setTriggerHysteresis(0, 0.01);
}

class VirtualBlockModeDevice : public testing::Test {
protected:
  VirtualBlockModeDevice() { configure(*device); }

  void deliver(uint64_t count) {
    inner->deliverChunk(stream.next(count));
    inner->waitForEvents();
  }

  std::shared_ptr<FakeStreamScope> inner = std::make_shared<FakeStreamScope>(2);
  std::shared_ptr<Oscilloscope> device = AbstractDevice::create<Oscilloscope>(
      HardwareOscilloscopeVirtualBlockMode::create(inner), false);
  CallerEvents events{*device};
  RampStream stream;
};

TEST_F(VirtualBlockModeDevice, ARecordWithTooFewPreSamplesStartsWithRawZeros) {
  ASSERT_TRUE(device->isBlockMode());
  ASSERT_EQ(device->getRecordLength(), 1000u);
  ASSERT_EQ(device->getSampleRate(), 5000);
  stream = RampStream({{50, kForever}});
  device->start();
  deliver(500);
  EXPECT_TRUE(device->isRunning());
  deliver(500);
  EXPECT_EQ(events.events(), std::vector<Event>{Event::DataReady});
  EXPECT_FALSE(device->isRunning());
  EXPECT_EQ(device->getValidPreSampleCount(), 50u);
  std::vector<int16_t> ramp(1000, -1);
  std::vector<int16_t> trigger(1000, -1);
  void* buffers[] = {ramp.data(), trigger.data()};
  ASSERT_EQ(device->getDataRaw(buffers, 2, 0, 1000), 1000u);
  for (int i = 0; i < 150; ++i)
    ASSERT_EQ(ramp[i], 0) << i;
  for (int i = 150; i < 1000; ++i)
    ASSERT_EQ(ramp[i], i - 150) << i;
  EXPECT_EQ(trigger[199], kLow);
  EXPECT_EQ(trigger[200], kHigh);
}

TEST_F(VirtualBlockModeDevice, ATriggerTheWrapperCannotSearchEndsTheRun) {
  stream.setTriggerType(DataRawType::UInt8);
  device->start();
  deliver(500);
  EXPECT_EQ(events.events(), std::vector<Event>{Event::MeasurementEnded});
  EXPECT_FALSE(device->isRunning());
  EXPECT_FALSE(device->stop());
  deliver(500);
  EXPECT_EQ(events.events().size(), 1u);
  // The next run measures: the trigger channel is int16 again.
  stream = RampStream({{300, kForever}});
  device->start();
  for (int chunk = 0; chunk < 3; ++chunk)
    deliver(500);
  EXPECT_EQ(events.events(), (std::vector<Event>{Event::MeasurementEnded, Event::DataReady}));
}

TEST_F(VirtualBlockModeDevice, RestartFromTheDataReadyCallback) {
  stream = RampStream({{300, 400}, {1800, kForever}});
  int restarts = 0;
  events.onEvent([&](Event event) {
    if (event == Event::DataReady && restarts++ == 0) {
      std::vector<int16_t> ramp(1000);
      void* buffers[] = {ramp.data(), nullptr};
      EXPECT_EQ(device->getDataRaw(buffers, 2, 0, 1000), 1000u);
      EXPECT_EQ(ramp[0], 100);
      device->start();
    }
  });
  device->start();
  for (int chunk = 0; chunk < 6; ++chunk)
    deliver(500);
  EXPECT_EQ(events.events(), (std::vector<Event>{Event::DataReady, Event::DataReady}));
  std::vector<int16_t> ramp(1000);
  void* buffers[] = {ramp.data(), nullptr};
  ASSERT_EQ(device->getDataRaw(buffers, 2, 0, 1000), 1000u);
  EXPECT_EQ(ramp[0], 1600);
  EXPECT_EQ(ramp[999], 2599);
}

// The caller lets go of the device from its data-ready callback (closing its
// handle): device, wrapper and inner scope end after the callback, on a
// thread of their own.
TEST(VirtualBlockModeDeviceLifetime, ReleasedFromTheDataReadyCallback) {
  Gate innerDestroyed;
  std::weak_ptr<Oscilloscope> deviceAlive;
  {
    auto inner = std::make_shared<FakeStreamScope>(2);
    inner->destroyed.connect([&innerDestroyed] { innerDestroyed.open(); });
    auto device = AbstractDevice::create<Oscilloscope>(
        HardwareOscilloscopeVirtualBlockMode::create(inner), false);
    deviceAlive = device;
    configure(*device);
    auto owner = std::make_shared<std::shared_ptr<Oscilloscope>>(device);
    device->setEventCallback([owner](Event event, uint32_t) {
      if (event == Event::DataReady)
        owner->reset();
    });
    device->start();
    device.reset();
    RampStream stream({{300, kForever}});
    for (int chunk = 0; chunk < 2; ++chunk) {
      inner->deliverChunk(stream.next(500));
      inner->waitForEvents();
    }
    FakeStreamScope* scope = inner.get();
    inner.reset();
    scope->deliverChunk(stream.next(500));
  }
  ASSERT_TRUE(innerDestroyed.waitFor(std::chrono::seconds(30)));
  AbstractDevice::waitForDeferredDestructions();
  HardwareOscilloscopeVirtualBlockMode::waitForDeferredDestructions();
  EXPECT_TRUE(deviceAlive.expired());
}

}  // namespace
