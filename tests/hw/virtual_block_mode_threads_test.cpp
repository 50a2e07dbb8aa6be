// The virtual block mode under concurrency: starts, stops and force
// triggers from a caller thread while the inner scope's thread processes
// chunks (with restarts from the data-ready callback meanwhile at driver
// level), each followed by a clean measurement.

#include "devices/oscilloscope.h"
#include "hw/virtual_block_mode_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Delivers chunks until told to stop, now and then waiting until they are
// processed so that the queue stays short.
class Feeder {
public:
  Feeder(FakeStreamScope& scope, uint32_t chunkLength)
      : m_thread([this, &scope, chunkLength] {
          RampStream stream({{0, 1}, {700, 701}, {1500, 1501}, {2600, 2601}});
          for (uint64_t n = 0; !m_stop.load(); ++n) {
            if (stream.delivered() > 3000)
              stream = RampStream({{0, 1}, {700, 701}, {1500, 1501}, {2600, 2601}});
            scope.deliverChunk(stream.next(1 + n % chunkLength));
            if (n % 8 == 0)
              scope.waitForEvents();
          }
          scope.waitForEvents();
        }) {}
  ~Feeder() {
    m_stop = true;
    m_thread.join();
  }

private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

TEST_F(VirtualBlockModeFixture, StopsAndRestartsWhileChunksArrive) {
  std::atomic<int> restarts{0};
  OscilloscopeSettings settings = blockSettings(600, 0.3, 200);
  settings.triggerTimeout = timeoutOf(250, settings.sampleRate);
  log.onEvent([&](Event event) {
    if (event == Event::DataReady && restarts.fetch_add(1) % 2 == 0) {
      std::vector<int16_t> ramp(600);
      void* buffers[] = {ramp.data(), nullptr};
      wrapper->getData(buffers, 2, 0, 600);
      wrapper->start(settings, false);
    }
  });
  {
    Feeder feeder(*inner, 200);
    std::mt19937 random(5);
    for (int i = 0; i < 400; ++i) {
      OscilloscopeSettings next = settings;
      next.recordLength = 1 + random() % 1500;
      next.preSampleRatio = (random() % 11) / 10.0;
      next.presamplesValid = random() % 2 == 0;
      next.measureMode = random() % 8 == 0 ? MeasureMode::Stream : MeasureMode::Block;
      wrapper->start(next, false);
      if (random() % 2 == 0)
        wrapper->forceTrigger();
      std::this_thread::yield();
      wrapper->getValidPreSampleCount();
      wrapper->stop();
      if (random() % 4 == 0)
        wrapper->stop();
    }
  }
  log.onEvent({});
  // Settled: a clean measurement gives a clean record.
  stream = RampStream({{300, kForever}});
  ASSERT_TRUE(wrapper->start(blockSettings(1000, 0.2, 500), false));
  log.clear();
  for (int chunk = 0; chunk < 3; ++chunk)
    deliver(500);
  EXPECT_EQ(log.count(Event::DataReady), 1u);
  expectRecordAround(300, 1000, 200, 200);
}

TEST(VirtualBlockModeDeviceThreads, CallerStartsAndStopsWhileChunksArrive) {
  auto inner = std::make_shared<FakeStreamScope>(2);
  auto device = AbstractDevice::create<Oscilloscope>(
      HardwareOscilloscopeVirtualBlockMode::create(inner), false);
  device->setMeasureMode(MeasureMode::Block);
  device->setResolution(16);
  device->setSampleRate(2000);  // chunks of 200
  device->setRecordLength(500);
  device->setPreSampleRatio(0.5);
  device->setTriggerTimeout(0.1);
  // The device's settings belong to one caller at a time: here the test's
  // thread, while the callback only counts.
  std::atomic<int> dataReady{0};
  device->setEventCallback([&dataReady](Event event, uint32_t) {
    dataReady += event == Event::DataReady ? 1 : 0;
  });
  {
    Feeder feeder(*inner, 200);
    for (int i = 0; i < 300; ++i) {
      try {
        device->start();
      } catch (const Oscilloscope::EMeasurementRunning&) {
      }
      std::this_thread::yield();
      device->forceTrigger();
      if (i % 3 != 0)
        device->stop();
      std::vector<int16_t> samples(500);
      void* buffers[] = {samples.data()};
      device->getDataRaw(buffers, 1, 0, 500);
    }
  }
  device->stop();
  // Settled: the time-out of 200 samples triggers a clean record (channel
  // 0's trigger never arms on the rising ramp).
  std::atomic<int> settled{0};
  device->setEventCallback([&settled](Event event, uint32_t) {
    settled += event == Event::DataReady ? 1 : 0;
  });
  device->start();
  RampStream stream;
  for (int chunk = 0; chunk < 3; ++chunk) {
    inner->deliverChunk(stream.next(200));
    inner->waitForEvents();
  }
  EXPECT_EQ(settled.load(), 1);
  EXPECT_EQ(device->getValidPreSampleCount(), 200u);
  std::vector<int16_t> ramp(500, -1);
  void* buffers[] = {ramp.data(), nullptr};
  ASSERT_EQ(device->getDataRaw(buffers, 2, 0, 500), 500u);
  for (int i = 0; i < 450; ++i)
    ASSERT_EQ(ramp[50 + i], i);
}

}  // namespace
