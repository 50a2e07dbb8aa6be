// Oscilloscope measurements that stay whole while several threads call the C
// interface: each measurement's events count for that measurement only,
// starts wait for reads and exclude each other, and auto ranging in a read
// is published safely. Interleavings are driven by the fake driver's
// scripts and by callbacks that hold the event loop, never by sleeps.
// Runs under ThreadSanitizer too.

#include "core/handle_list.h"
#include "demo/hardware_oscilloscope_demo.h"
#include "devices/abstract_device.h"
#include "devices/oscilloscope.h"
#include "hw/fakes/fake_hardware_oscilloscope.h"
#include "library/library_context.h"
#include "models/kxb/capabilities_kxb.h"
#include "models/kxb/verify_kxb.h"
#include "support/gate.h"
#include "support/threads.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kStreamMode = 1;
constexpr uint32_t kBlockMode = 2;
constexpr uint32_t kDataReady = static_cast<uint32_t>(Event::DataReady);
constexpr auto kLimit = 60s;

std::shared_ptr<HardwareOscilloscopeDemo> raceDemo() {
  HardwareInfo info;
  info.productId = static_cast<ProductID>(15);
  info.serialNumber = 7;
  info.isDemo = true;
  return std::make_shared<HardwareOscilloscopeDemo>(info, 4, &buildOscilloscopeCapabilitiesKXB,
                                                    &makeOscilloscopeVerifyKXB, 0);
}

// A fake driver whose instrument waits for ever, the Oscilloscope timing a
// 10 ms trigger time-out itself.
std::shared_ptr<FakeHardwareOscilloscope> timedOutFake() {
  auto fake = std::make_shared<FakeHardwareOscilloscope>();
  fake->installFakeVerify().timeoutMax = 0.001;
  return fake;
}

// Data-ready events with their times; the first one can hold the event
// loop until the test lets it go.
class DataReadyLog {
public:
  static void callback(void* data, uint32_t event, uint32_t /*value*/) {
    if (event == kDataReady)
      static_cast<DataReadyLog*>(data)->add();
  }
  void holdFirst() { m_holdFirst = true; }
  void release() { m_released.open(); }
  bool waitUntilHeld() { return m_held.waitFor(kLimit); }
  bool waitForCount(size_t count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kLimit, [&] { return m_times.size() >= count; });
  }
  Clock::time_point timeOf(size_t index) {
    std::lock_guard lock(m_mutex);
    return m_times.at(index);
  }

private:
  void add() {
    bool hold = false;
    {
      std::lock_guard lock(m_mutex);
      m_times.push_back(Clock::now());
      hold = m_holdFirst && m_times.size() == 1;
      m_changed.notify_all();
    }
    if (hold) {
      m_held.open();
      EXPECT_TRUE(m_released.waitFor(kLimit)) << "the held callback was never released";
    }
  }

  bool m_holdFirst = false;
  Gate m_held;
  Gate m_released;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Clock::time_point> m_times;
};

class OscilloscopeRaces : public testing::Test {
protected:
  OscilloscopeRaces() { zorvan_hw_init(); }
  ~OscilloscopeRaces() override {
    if (handle != 0)
      zorvan_hw_object_close(handle);
    zorvan_hw_fini();
  }

  void openOver(const std::shared_ptr<AbstractHardwareOscilloscope>& driver) {
    handle = get_library_context()->getHandleList().add(
        AbstractDevice::create<Oscilloscope>(driver, false));
    ASSERT_NE(handle, 0u);
  }
  // A block measurement of the fake, booked for reading.
  void measureFakeBlock(FakeHardwareOscilloscope& fake) {
    ASSERT_TRUE(zorvan_hw_oscilloscope_start(handle));
    fake.postDataReady();
    fake.waitForEvents();
    ASSERT_TRUE(zorvan_hw_oscilloscope_is_data_ready(handle));
  }

  uint32_t handle = 0;
};

// A chunk of a stream's first measurement is still queued behind a slow
// callback when the stream is stopped and started again with chunks of a
// second; it must not count for the new measurement, whose first chunk
// cannot be ready before its second is over.
TEST_F(OscilloscopeRaces, AnEventOfAStoppedMeasurementNeverCountsForTheNextOne) {
  openOver(raceDemo());
  DataReadyLog log;
  log.holdFirst();
  zorvan_hw_object_set_event_callback(handle, &DataReadyLog::callback, &log);
  ASSERT_EQ(zorvan_hw_oscilloscope_set_measure_mode(handle, kStreamMode), kStreamMode);
  zorvan_hw_oscilloscope_set_sample_rate(handle, 100e3);
  zorvan_hw_oscilloscope_set_record_length(handle, 1000);
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(handle));
  // The callback holds the loop on the first chunk; the thread reports the
  // second one at the latest when the stop cuts it short.
  ASSERT_TRUE(log.waitUntilHeld());
  ASSERT_TRUE(zorvan_hw_oscilloscope_stop(handle));

  const double rate = zorvan_hw_oscilloscope_set_sample_rate(handle, 1000);
  const uint64_t length = zorvan_hw_oscilloscope_set_record_length(handle, 1000);
  const double chunkSeconds = static_cast<double>(length) / rate;
  ASSERT_GE(chunkSeconds, 0.5);
  const Clock::time_point restarted = Clock::now();
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(handle));
  log.release();
  ASSERT_TRUE(log.waitForCount(2));
  const double after = std::chrono::duration<double>(log.timeOf(1) - restarted).count();
  // The demo paces each chunk by the clock: no load makes it early.
  EXPECT_GE(after, chunkSeconds * 0.99) << "an event of the stopped measurement was counted";
  EXPECT_TRUE(zorvan_hw_oscilloscope_stop(handle));
}

// A read is inside the driver when another thread starts: the start waits
// for it, so the driver never restarts under a read.
TEST_F(OscilloscopeRaces, AStartWaitsForTheReadInProgress) {
  auto fake = std::make_shared<FakeHardwareOscilloscope>();
  fake->setChannelData(0, fakeChannelData(DataRawType::Int16, std::vector<int16_t>(100, 7),
                                          -32768, 0, 32767));
  openOver(fake);
  zorvan_hw_oscilloscope_set_measure_mode(handle, kBlockMode);
  ASSERT_EQ(zorvan_hw_oscilloscope_set_record_length(handle, 100), 100u);
  measureFakeBlock(*fake);

  Gate reading;
  Gate driverStarted;
  std::atomic<bool> startedDuringRead{false};
  fake->onStart([&](const OscilloscopeSettings&, bool) {
    driverStarted.open();
    return true;
  });
  fake->onGetData([&] {
    reading.open();
    // The start cannot reach the driver while this read runs: the wait
    // only gives a start that wrongly could the time to do it.
    startedDuringRead.store(driverStarted.waitFor(300ms));
  });
  std::vector<float> samples(100);
  uint64_t read = 0;
  std::thread reader(
      [&] { read = zorvan_hw_oscilloscope_get_data_1ch(handle, samples.data(), 0, 100); });
  ASSERT_TRUE(reading.waitFor(kLimit));
  bool started = false;
  std::thread starter([&] { started = zorvan_hw_oscilloscope_start(handle); });
  reader.join();
  starter.join();
  EXPECT_FALSE(startedDuringRead.load());
  EXPECT_EQ(read, 100u);
  EXPECT_TRUE(started);
  EXPECT_TRUE(driverStarted.waitFor(0ms));
}

// A start is held between its check and its driver start, destroying the
// time-out of the previous measurement, which is still forcing a trigger
// inside the driver. A second start then must find the instrument taken.
TEST_F(OscilloscopeRaces, OfTwoSimultaneousStartsExactlyOneRuns) {
  auto fake = timedOutFake();
  Gate forcing;
  Gate forceMayEnd;
  std::atomic<int> forces{0};
  // The first forced trigger completes its measurement on the time-out's
  // own thread and then stays inside the driver until released.
  fake->onForceTrigger([&forcing, &forceMayEnd, &forces, raw = fake.get()] {
    if (forces.fetch_add(1) != 0)
      return false;
    raw->eventDataReady();
    forcing.open();
    EXPECT_TRUE(forceMayEnd.waitFor(kLimit));
    return true;
  });
  openOver(fake);
  zorvan_hw_oscilloscope_set_measure_mode(handle, kBlockMode);
  zorvan_hw_oscilloscope_trigger_set_timeout(handle, 0.01);
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(handle));
  ASSERT_TRUE(forcing.waitFor(kLimit));
  ASSERT_FALSE(zorvan_hw_oscilloscope_is_running(handle));

  std::atomic<bool> firstDone{false};
  bool first = false;
  std::thread firstStarter([&] {
    first = zorvan_hw_oscilloscope_start(handle);
    firstDone.store(true);
  });
  // The first start has claimed the instrument once it reports running.
  const Clock::time_point waitEnd = Clock::now() + 2s;
  while (!zorvan_hw_oscilloscope_is_running(handle) && !firstDone.load() &&
         Clock::now() < waitEnd)
    std::this_thread::yield();
  const bool second = zorvan_hw_oscilloscope_start(handle);
  const int32_t secondStatus = zorvan_hw_get_last_status();
  forceMayEnd.open();
  firstStarter.join();

  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_EQ(secondStatus, ZORVAN_HW_STATUS_MEASUREMENT_RUNNING);
  EXPECT_EQ(fake->countCalls("start(false)"), 2u) << "one start per measurement";
  EXPECT_TRUE(zorvan_hw_oscilloscope_is_running(handle));
  EXPECT_TRUE(zorvan_hw_oscilloscope_stop(handle));
}

// Reads that auto range step a channel's range while another thread asks
// for the range and the trigger level: every answer is one of the ranges,
// and ThreadSanitizer sees the steps published.
TEST_F(OscilloscopeRaces, AutoRangingInAReadIsPublishedToQueryingThreads) {
  openOver(raceDemo());
  zorvan_hw_oscilloscope_set_measure_mode(handle, kBlockMode);
  zorvan_hw_oscilloscope_set_sample_rate(handle, 1e6);
  zorvan_hw_oscilloscope_set_record_length(handle, 1000);
  zorvan_hw_oscilloscope_trigger_set_timeout(handle, 0);
  for (uint16_t ch = 0; ch < 4; ++ch)
    zorvan_hw_oscilloscope_channel_set_enabled(handle, ch, ch == 0);
  const double smallest = zorvan_hw_oscilloscope_channel_set_range(handle, 0, 0.0001);
  ASSERT_TRUE(zorvan_hw_oscilloscope_channel_set_auto_ranging(handle, 0, true));
  // Far beyond the smallest range: every read steps one range up.
  zorvan_hw_oscilloscope_channel_demo_set_amplitude(handle, 0, 10);

  std::atomic<bool> done{false};
  std::atomic<int> oddAnswers{0};
  std::thread query([&] {
    while (!done.load()) {
      const double range = zorvan_hw_oscilloscope_channel_get_range(handle, 0);
      if (!(range >= smallest && range <= 1000))
        oddAnswers.fetch_add(1);
    }
  });
  double previous = smallest;
  for (int round = 0; round < 4; ++round) {
    ASSERT_TRUE(zorvan_hw_oscilloscope_start(handle));
    const Clock::time_point end = Clock::now() + kLimit;
    while (!zorvan_hw_oscilloscope_is_data_ready(handle) && Clock::now() < end)
      std::this_thread::yield();
    std::vector<float> samples(1000);
    EXPECT_EQ(zorvan_hw_oscilloscope_get_data_1ch(handle, samples.data(), 0, 1000), 1000u);
    const double now = zorvan_hw_oscilloscope_channel_get_range(handle, 0);
    EXPECT_GT(now, previous) << "round " << round;
    previous = now;
  }
  done.store(true);
  query.join();
  EXPECT_EQ(oddAnswers.load(), 0);
}

}  // namespace
