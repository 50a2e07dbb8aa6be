// The demo generator: a burst in burst-count mode ends after burst count
// times the period, reported once on the driver's event loop; stops,
// replacing starts and other modes report nothing, and the caller's
// callback may stop, restart or close the generator.
//
// Absence of an event is shown by a later burst: the loop delivers in
// order, so once that burst has reported, an earlier timer would have too.

#include "demo/hardware_generator_demo.h"
#include "devices/abstract_device.h"
#include "devices/generator.h"
#include "devices/generator_numbering.h"
#include "models/kxa/capabilities_kxa.h"
#include "models/kxa/verify_kxa.h"
#include "models/kxc/capabilities_kxc.h"
#include "models/kxc/verify_kxc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kGenerous = 30s;

HardwareInfo demoInfo(bool kxc = false) {
  HardwareInfo info;
  info.serialNumber = 7;
  info.productId = static_cast<ProductID>(kxc ? 22 : 13);
  info.isDemo = true;
  return info;
}

GeneratorSettings burst(uint64_t count, double signalFrequency) {
  GeneratorSettings settings;
  settings.mode = GeneratorMode::BurstCount;
  settings.burstCount = count;
  settings.frequencyMode = 0;
  settings.frequency[0] = signalFrequency;
  return settings;
}

// Records the driver's burst ends and the thread each came on.
class DemoGeneratorDriver : public testing::Test {
protected:
  DemoGeneratorDriver()
      : driver(std::make_shared<HardwareGeneratorDemo>(demoInfo(), buildGeneratorCapabilitiesKXA,
                                                       makeGeneratorVerifyKXA, false)) {
    driver->eventSignal.connect([this](Event event, uint32_t value) {
      std::lock_guard lock(mutex);
      if (event == Event::GeneratorBurstCompleted) {
        ends.push_back({Clock::now(), driver->isEventLoopThread(), value});
        changed.notify_all();
      }
    });
  }

  struct End {
    Clock::time_point when;
    bool onLoop;
    uint32_t value;
  };

  // Waits for the count-th end; false when it does not come.
  bool waitForEnds(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kGenerous, [&] { return ends.size() >= count; });
  }

  size_t endCount() {
    std::lock_guard lock(mutex);
    return ends.size();
  }

  std::shared_ptr<HardwareGeneratorDemo> driver;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<End> ends;
};

TEST(DemoGeneratorDuration, IsBurstCountTimesThePeriodOfTheFrequencyMode) {
  GeneratorSettings sampled = burst(10, 0);
  sampled.frequencyMode = 1;
  sampled.dataLength = 1000;
  sampled.frequency[1] = 1e6;
  GeneratorSettings otherMode = burst(3, 1000);
  otherMode.frequencyMode = 2;
  EXPECT_DOUBLE_EQ(HardwareGeneratorDemo::burstDuration(burst(3, 1000)), 0.003);
  EXPECT_DOUBLE_EQ(HardwareGeneratorDemo::burstDuration(sampled), 0.01);
  EXPECT_TRUE(std::isnan(HardwareGeneratorDemo::burstDuration(otherMode)));
  // Beyond what a millisecond count holds: the timer limits the wait.
  const double longest =
      HardwareGeneratorDemo::burstDuration(burst(std::numeric_limits<uint64_t>::max(), 1e-300));
  EXPECT_GT(longest, 1e300);
  EXPECT_GT(DelayedCallback::toWaitTime(longest), std::chrono::hours(24 * 365 * 30));
}

TEST_F(DemoGeneratorDriver, ReportsTheEndOfABurstAfterItsDurationOnItsLoop) {
  GeneratorSettings sampled = burst(10, 0);
  sampled.frequencyMode = 1;
  sampled.dataLength = 1000;
  sampled.frequency[1] = 1e6;
  const struct {
    GeneratorSettings settings;
    std::chrono::milliseconds atLeast;
  } cases[] = {{burst(3, 1000), 3ms}, {sampled, 10ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.atLeast.count());
    const size_t before = endCount();
    const Clock::time_point started = Clock::now();
    driver->start(c.settings);
    ASSERT_TRUE(waitForEnds(before + 1));
    std::lock_guard lock(mutex);
    // The wait is whole milliseconds on the steady clock.
    EXPECT_GE(ends.back().when - started, c.atLeast - 1ms);
    EXPECT_TRUE(ends.back().onLoop);
    EXPECT_EQ(ends.back().value, 0u);
  }
}

TEST_F(DemoGeneratorDriver, OtherModesTriggerInputsStopsAndReplacedBurstsReportNothing) {
  // Continuous mode, an enabled trigger input, an unknown frequency mode.
  GeneratorSettings continuous = burst(1, 1e6);
  continuous.mode = GeneratorMode::Continuous;
  GeneratorSettings triggered = burst(1, 1e6);
  triggered.triggerInputs = {{false, 15}, {true, 0}};
  GeneratorSettings unknown = burst(1, 1e6);
  unknown.frequencyMode = 2;
  for (const GeneratorSettings& settings : {continuous, triggered, unknown})
    driver->start(settings);

  // Stopped before its end.
  driver->start(burst(1, 10));  // 100 ms
  driver->stop(burst(1, 10));
  // Replaced by a second start: only the second reports.
  driver->start(burst(1, 20));  // 50 ms
  driver->start(burst(1, 5));   // 200 ms
  ASSERT_TRUE(waitForEnds(1));
  // A later burst: whatever was pending before has had its turn.
  driver->start(burst(1, 2));  // 500 ms
  ASSERT_TRUE(waitForEnds(2));
  EXPECT_EQ(endCount(), 2u);

  // The longest burst never ends, and stop cancels it at once.
  driver->start(burst(std::numeric_limits<uint64_t>::max(), 1e-300));
  driver->stop(burst(1, 1));
  driver->start(burst(1, 1000));
  ASSERT_TRUE(waitForEnds(3));
  EXPECT_EQ(endCount(), 3u);
}

TEST(DemoGeneratorBattery, OnlyWithTheFlag) {
  const auto plain = std::make_shared<HardwareGeneratorDemo>(
      demoInfo(true), buildGeneratorCapabilitiesKXC, makeGeneratorVerifyKXC, false);
  const auto battery = std::make_shared<HardwareGeneratorDemo>(
      demoInfo(true), buildGeneratorCapabilitiesKXC, makeGeneratorVerifyKXC, true);
  EXPECT_FALSE(plain->hasBattery.load());
  EXPECT_EQ(plain->batteryCharge.load(), -1);
  EXPECT_TRUE(battery->hasBattery.load());
  EXPECT_EQ(battery->batteryCharge.load(), 75);
  EXPECT_EQ(battery->batteryTimeToFull.load(), 30);
  EXPECT_EQ(battery->batteryTimeToEmpty.load(), -1);
  EXPECT_TRUE(battery->batteryCharging.load());
  EXPECT_TRUE(battery->batteryChargerConnected.load());
  EXPECT_EQ(battery->getInfo().serialNumber, 7u);
  EXPECT_TRUE(battery->getInfo().isDemo);
}

// Through the Generator: the burst end clears its running state, and the
// caller's callback may stop, restart and close it on the loop's thread.
TEST(DemoGeneratorDevice, BurstEndStopsTheGeneratorAndCallbacksMayStopStartAndClose) {
  const auto driver = std::make_shared<HardwareGeneratorDemo>(
      demoInfo(), buildGeneratorCapabilitiesKXA, makeGeneratorVerifyKXA, false);
  std::shared_ptr<Generator> generator = AbstractDevice::create<Generator>(driver);
  const std::weak_ptr<Generator> watch = generator;
  generator->setSignalType(SignalType::Sine);
  generator->setFrequency(1000);
  generator->setMode(GeneratorMode::BurstCount);
  generator->setBurstCount(3);
  ASSERT_EQ(generator->getMode(), GeneratorMode::BurstCount);

  std::mutex mutex;
  std::condition_variable changed;
  int ends = 0;
  bool runningInCallback = true;
  generator->setEventCallback([&](Event event, uint32_t) {
    if (event != Event::GeneratorBurstCompleted)
      return;
    std::unique_lock lock(mutex);
    ++ends;
    if (ends == 1) {
      runningInCallback = generator->isRunning();
      lock.unlock();
      // Restart from the callback, stop, and start once more.
      EXPECT_TRUE(generator->start());
      EXPECT_TRUE(generator->stop());
      EXPECT_TRUE(generator->start());
    } else if (ends == 2) {
      // Closing: the callback holds the last share.
      std::shared_ptr<Generator> last = std::move(generator);
      lock.unlock();
      last.reset();
    }
    changed.notify_all();
  });
  ASSERT_TRUE(generator->start());
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, kGenerous, [&] { return ends == 2 && !generator; }));
  EXPECT_FALSE(runningInCallback);
  lock.unlock();
  // The slot that delivered the event holds the device until it returns;
  // it is then destroyed on a thread of its own, letting the driver go.
  const auto deadline = Clock::now() + kGenerous;
  while (driver.use_count() > 1 && Clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(driver.use_count(), 1);
  AbstractDevice::waitForDeferredDestructions();
}

}  // namespace
