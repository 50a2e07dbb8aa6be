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

// A namespace of its own: the test program compiles its files as one unit.
namespace oscilloscope_races {

constexpr uint32_t kStreamMode = 1;
constexpr uint32_t kBlockMode = 2;
constexpr uint32_t kDataReady = static_cast<uint32_t>(Event::DataReady);
constexpr auto kLimit = 60s;
// How long a test lets a call that should wait get the chance not to.
constexpr auto kStopReach = 200ms;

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
  // What callbacks use: it outlives every device the test closed.
  std::vector<std::shared_ptr<void>> keepAlive;
};

// A chunk of a stream's first measurement is still queued behind a slow
// callback when the stream is stopped and started again with chunks of a
// second; it must not count for the new measurement, whose first chunk
// cannot be ready before its second is over.
TEST_F(OscilloscopeRaces, AnEventOfAStoppedMeasurementNeverCountsForTheNextOne) {
  openOver(raceDemo());
  // Shared with the callback, which may still run for the last chunk as
  // the stop returns.
  auto log = std::make_shared<DataReadyLog>();
  keepAlive.push_back(log);
  log->holdFirst();
  zorvan_hw_object_set_event_callback(handle, &DataReadyLog::callback, log.get());
  ASSERT_EQ(zorvan_hw_oscilloscope_set_measure_mode(handle, kStreamMode), kStreamMode);
  zorvan_hw_oscilloscope_set_sample_rate(handle, 100e3);
  zorvan_hw_oscilloscope_set_record_length(handle, 1000);
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(handle));
  // The callback holds the loop on the first chunk; the thread reports the
  // second one at the latest when the stop cuts it short.
  ASSERT_TRUE(log->waitUntilHeld());
  ASSERT_TRUE(zorvan_hw_oscilloscope_stop(handle));

  const double rate = zorvan_hw_oscilloscope_set_sample_rate(handle, 1000);
  const uint64_t length = zorvan_hw_oscilloscope_set_record_length(handle, 1000);
  const double chunkSeconds = static_cast<double>(length) / rate;
  ASSERT_GE(chunkSeconds, 0.5);
  const Clock::time_point restarted = Clock::now();
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(handle));
  log->release();
  ASSERT_TRUE(log->waitForCount(2));
  const double after = std::chrono::duration<double>(log->timeOf(1) - restarted).count();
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

// Restarts from the data-ready callback until told to stop.
struct CallbackRestarter {
  uint32_t handle = 0;
  std::atomic<bool> restarting{true};
  static void callback(void* data, uint32_t event, uint32_t /*value*/) {
    auto* self = static_cast<CallbackRestarter*>(data);
    if (event == kDataReady && self->restarting.load())
      zorvan_hw_oscilloscope_start(self->handle);
  }
};

// Starts and stops, force triggers and reads from three threads while the
// callback restarts every measurement; afterwards a measurement is whole.
TEST_F(OscilloscopeRaces, StartStopForceAndReadFromThreeThreadsWithRestartingCallbacks) {
  openOver(raceDemo());
  zorvan_hw_oscilloscope_set_measure_mode(handle, kBlockMode);
  zorvan_hw_oscilloscope_set_sample_rate(handle, 1e6);
  zorvan_hw_oscilloscope_set_record_length(handle, 1000);
  zorvan_hw_oscilloscope_trigger_set_timeout(handle, -1);
  CallbackRestarter restarter;
  restarter.handle = handle;
  zorvan_hw_object_set_event_callback(handle, &CallbackRestarter::callback, &restarter);
  std::vector<std::thread> threads;
  threads.emplace_back([this] {
    for (int i = 0; i < 150; ++i) {
      zorvan_hw_oscilloscope_start(handle);
      if (i % 2 == 0)
        zorvan_hw_oscilloscope_stop(handle);
    }
  });
  threads.emplace_back([this] {
    for (int i = 0; i < 300; ++i)
      zorvan_hw_oscilloscope_force_trigger(handle);
  });
  threads.emplace_back([this] {
    std::vector<float> a(1000), b(1000);
    for (int i = 0; i < 300; ++i)
      zorvan_hw_oscilloscope_get_data_2ch(handle, a.data(), b.data(), 0, 1000);
  });
  for (std::thread& thread : threads)
    thread.join();
  restarter.restarting.store(false);
  zorvan_hw_object_set_event_callback(handle, nullptr, nullptr);
  zorvan_hw_oscilloscope_stop(handle);
  // A record the stop came too late for still ends with its data ready.
  const Clock::time_point settled = Clock::now() + kLimit;
  while (zorvan_hw_oscilloscope_is_running(handle) && Clock::now() < settled)
    std::this_thread::yield();

  // A constant signal without noise: a whole record holds one value.
  zorvan_hw_oscilloscope_channel_demo_set_signal(handle, 0, 4);
  zorvan_hw_oscilloscope_channel_demo_set_noise_enabled(handle, 0, false);
  zorvan_hw_oscilloscope_channel_demo_set_offset(handle, 0, 0.5);
  zorvan_hw_oscilloscope_trigger_set_timeout(handle, 0);
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(handle)) << "status " << zorvan_hw_get_last_status();
  const Clock::time_point end = Clock::now() + kLimit;
  while (!zorvan_hw_oscilloscope_is_data_ready(handle) && Clock::now() < end)
    std::this_thread::yield();
  std::vector<float> samples(1000, -100.0f);
  ASSERT_EQ(zorvan_hw_oscilloscope_get_data_1ch(handle, samples.data(), 0, 1000), 1000u);
  EXPECT_GT(samples[0], 0.0f);
  for (size_t i = 0; i < samples.size(); ++i)
    ASSERT_EQ(samples[i], samples[0]) << "sample " << i;
}

// Restarts once from the first data-ready callback and says so.
struct RestartOnce {
  uint32_t handle = 0;
  Gate restarted;
  static void callback(void* data, uint32_t event, uint32_t /*value*/) {
    auto* self = static_cast<RestartOnce*>(data);
    if (event == kDataReady && !self->restarted.waitFor(0ms)) {
      EXPECT_TRUE(zorvan_hw_oscilloscope_start(self->handle));
      self->restarted.open();
    }
  }
};

// Block mode, and a data-ready callback that restarts the scope once.
std::shared_ptr<RestartOnce> restartOnceInBlockMode(uint32_t handle,
                                                    std::vector<std::shared_ptr<void>>& keepAlive) {
  zorvan_hw_oscilloscope_set_measure_mode(handle, kBlockMode);
  auto restarter = std::make_shared<RestartOnce>();
  keepAlive.push_back(restarter);
  restarter->handle = handle;
  zorvan_hw_object_set_event_callback(handle, &RestartOnce::callback, restarter.get());
  return restarter;
}

// A stop has taken its run when that run's data ready arrives and the
// callback restarts; the driver's stop then ends the restarted measurement
// too. The scope must not stay running over an idle driver: it stops the
// new run as well, and the next start works.
TEST_F(OscilloscopeRaces, AStopThatMeetsARestartFromTheCallbackEndsTheRestartedRun) {
  auto fake = std::make_shared<FakeHardwareOscilloscope>();
  openOver(fake);
  const auto restarter = restartOnceInBlockMode(handle, keepAlive);
  auto stops = std::make_shared<std::atomic<int>>(0);
  fake->onStop([stops, restarter, raw = fake.get()] {
    if (stops->fetch_add(1) == 0) {
      raw->postDataReady();
      EXPECT_TRUE(restarter->restarted.waitFor(kLimit)) << "the callback never restarted";
    }
    return true;
  });
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(handle));
  EXPECT_TRUE(zorvan_hw_oscilloscope_stop(handle));
  EXPECT_FALSE(zorvan_hw_oscilloscope_is_running(handle));
  zorvan_hw_object_set_event_callback(handle, nullptr, nullptr);
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(handle)) << "status " << zorvan_hw_get_last_status();
  EXPECT_EQ(fake->countCalls("start(false)"), 3u);
  EXPECT_TRUE(zorvan_hw_oscilloscope_stop(handle));
}

// A stop that meets a restart still inside the driver's start: the driver's
// stop, had it come first, would find nothing to stop, and the driver would
// measure on under a scope that has ended the run (this one for ever, as
// it would wait for a trigger) and refuses every start while the driver is
// busy. The stop comes either for the restarted run itself, or, as the
// callback restarts during it, for the run before.
TEST_F(OscilloscopeRaces, AStopMeetingARestartStillStartingStopsTheDriverAfterItsStart) {
  for (const bool restartDuringStop : {false, true}) {
    SCOPED_TRACE(restartDuringStop ? "restart during the stop" : "stop of the restart");
    auto fake = std::make_shared<FakeHardwareOscilloscope>();
    openOver(fake);
    const auto restarter = restartOnceInBlockMode(handle, keepAlive);
    struct Driver {
      std::atomic<bool> measuring{false};
      std::atomic<bool> restartHeld{false};
      std::atomic<int> starts{0};
      std::atomic<int> stops{0};
      Gate restartEntered;
      Gate restartReleased;
      Gate stopDuringRestart;
    };
    auto driver = std::make_shared<Driver>();
    keepAlive.push_back(driver);
    fake->onStart([driver](const OscilloscopeSettings&, bool) {
      if (driver->starts.fetch_add(1) == 1) {
        driver->restartHeld = true;
        driver->restartEntered.open();
        EXPECT_TRUE(driver->restartReleased.waitFor(kLimit)) << "the restart was never let go";
        driver->restartHeld = false;
      }
      driver->measuring = true;
      return true;
    });
    fake->onStop([driver, restartDuringStop, raw = fake.get()] {
      if (driver->restartHeld.load())
        driver->stopDuringRestart.open();
      if (driver->stops.fetch_add(1) == 0 && restartDuringStop) {
        raw->postDataReady();
        EXPECT_TRUE(driver->restartEntered.waitFor(kLimit)) << "the callback never restarted";
      }
      driver->measuring = false;
      return true;
    });
    ASSERT_TRUE(zorvan_hw_oscilloscope_start(handle));
    if (!restartDuringStop) {
      fake->postDataReady();
      ASSERT_TRUE(driver->restartEntered.waitFor(kLimit)) << "the callback never restarted";
    }
    std::atomic<bool> stopped{false};
    std::thread stopper([this, &stopped] { stopped = zorvan_hw_oscilloscope_stop(handle); });
    if (restartDuringStop) {
      ASSERT_TRUE(driver->restartEntered.waitFor(kLimit)) << "the callback never restarted";
    }
    // A stop that does not wait for the start reaches the driver at once;
    // one that waits never does while the start is held, so the wait is
    // only bounded, not expected to end.
    driver->stopDuringRestart.waitFor(kStopReach);
    driver->restartReleased.open();
    stopper.join();
    ASSERT_TRUE(restarter->restarted.waitFor(kLimit)) << "the restart never returned";
    EXPECT_TRUE(stopped.load());
    EXPECT_FALSE(driver->stopDuringRestart.waitFor(0ms)) << "the driver was stopped while starting";
    EXPECT_FALSE(driver->measuring.load()) << "the driver measures on under an idle scope";
    EXPECT_FALSE(zorvan_hw_oscilloscope_is_running(handle));
    zorvan_hw_object_set_event_callback(handle, nullptr, nullptr);
    ASSERT_TRUE(zorvan_hw_oscilloscope_start(handle)) << "status " << zorvan_hw_get_last_status();
    EXPECT_TRUE(zorvan_hw_oscilloscope_stop(handle));
    EXPECT_FALSE(driver->measuring.load());
    zorvan_hw_object_close(handle);
    handle = 0;
  }
}

// Reads each chunk or record and restarts, until it closes the handle at the
// third data ready when it closes from the callback.
struct Closer {
  uint32_t handle = 0;
  bool fromCallback = false;
  std::atomic<int> calls{0};
  Gate closed;

  static void callback(void* data, uint32_t event, uint32_t /*value*/) {
    auto* self = static_cast<Closer*>(data);
    if (event != kDataReady)
      return;
    std::vector<float> samples(1000);
    zorvan_hw_oscilloscope_get_data_1ch(self->handle, samples.data(), 0, 1000);
    if (self->fromCallback && self->calls.fetch_add(1) == 2) {
      zorvan_hw_object_close(self->handle);
      self->closed.open();
      return;
    }
    if (!self->fromCallback)
      self->calls.fetch_add(1);
    zorvan_hw_oscilloscope_start(self->handle);
  }
};

// Closing from another thread and from inside the callback, while block
// and stream measurements run and the callback restarts them.
TEST_F(OscilloscopeRaces, ClosingFromAnotherThreadAndFromTheCallbackDuringMeasurements) {
  for (const uint32_t mode : {kBlockMode, kStreamMode}) {
    for (const bool fromCallback : {false, true}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << (fromCallback ? " in callback" : ""));
      openOver(raceDemo());
      zorvan_hw_oscilloscope_set_measure_mode(handle, mode);
      zorvan_hw_oscilloscope_set_sample_rate(handle, 100e3);
      zorvan_hw_oscilloscope_set_record_length(handle, 1000);
      zorvan_hw_oscilloscope_trigger_set_timeout(handle, 0);
      auto closer = std::make_shared<Closer>();
      closer->handle = handle;
      closer->fromCallback = fromCallback;
      keepAlive.push_back(closer);
      zorvan_hw_object_set_event_callback(handle, &Closer::callback, closer.get());
      ASSERT_TRUE(zorvan_hw_oscilloscope_start(handle));
      if (fromCallback) {
        ASSERT_TRUE(closer->closed.waitFor(kLimit));
      } else {
        const Clock::time_point end = Clock::now() + kLimit;
        while (closer->calls.load() < 3 && Clock::now() < end)
          std::this_thread::yield();
        ASSERT_GE(closer->calls.load(), 3);
        std::thread([h = handle] { zorvan_hw_object_close(h); }).join();
      }
      handle = 0;
      AbstractDevice::waitForDeferredDestructions();
    }
  }
  // And fini while a stream runs, from another thread.
  openOver(raceDemo());
  zorvan_hw_oscilloscope_set_measure_mode(handle, kStreamMode);
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(handle));
  expectReturnsWithin(kLimit, [] { zorvan_hw_fini(); }, "fini during a stream");
  handle = 0;
  zorvan_hw_init();
}

}  // namespace oscilloscope_races
