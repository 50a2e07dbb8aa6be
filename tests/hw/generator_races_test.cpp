// Demo generator bursts under concurrent callers of the C interface: a burst
// end that a start has overtaken is dropped, and starts, stops and uploads
// from several threads and from the burst callback leave a generator that
// still runs and ends its bursts. Runs under ThreadSanitizer too.

#include "core/handle_list.h"
#include "demo/hardware_generator_demo.h"
#include "devices/abstract_device.h"
#include "devices/generator.h"
#include "devices/generator_numbering.h"
#include "library/library_context.h"
#include "models/kxa/capabilities_kxa.h"
#include "models/kxa/verify_kxa.h"
#include "support/gate.h"
#include "support/handler_hold.h"
#include "support/tally.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

// A namespace of its own: the test program compiles its files as one unit.
namespace generator_races {

constexpr auto kLimit = 60s;
constexpr uint32_t kBurstCompleted = static_cast<uint32_t>(Event::GeneratorBurstCompleted);

std::shared_ptr<HardwareGeneratorDemo> burstDemo() {
  HardwareInfo info;
  info.serialNumber = 9;
  info.productId = static_cast<ProductID>(13);
  info.isDemo = true;
  return std::make_shared<HardwareGeneratorDemo>(info, buildGeneratorCapabilitiesKXA,
                                                 makeGeneratorVerifyKXA, false);
}

// Counts the burst ends the caller's callback hears.
class BurstEnds : public Tally {
public:
  BurstEnds() : Tally(kLimit) {}
  static void callback(void* data, uint32_t event, uint32_t /*value*/) {
    if (event == kBurstCompleted)
      static_cast<BurstEnds*>(data)->add();
  }
};

class GeneratorRaces : public testing::Test {
protected:
  GeneratorRaces() : driver(burstDemo()) { zorvan_hw_init(); }
  ~GeneratorRaces() override {
    if (handle != 0)
      zorvan_hw_object_close(handle);
    zorvan_hw_fini();
  }

  // Bursts of count sine periods at frequency.
  void open(uint64_t count, double frequency) {
    auto generator = AbstractDevice::create<Generator>(driver);
    generator->setSignalType(SignalType::Sine);
    generator->setFrequency(frequency);
    generator->setMode(GeneratorMode::BurstCount);
    generator->setBurstCount(count);
    ASSERT_EQ(generator->getMode(), GeneratorMode::BurstCount);
    handle = get_library_context()->getHandleList().add(generator);
    ASSERT_NE(handle, 0u);
  }

  std::shared_ptr<HardwareGeneratorDemo> driver;
  uint32_t handle = 0;
};

// The driver has decided that a burst ended and is emitting that; before
// the generator hears it, another thread starts a long burst. The end
// belongs to the old burst: the new one runs on, and no end is reported.
TEST_F(GeneratorRaces, AnEndThatAStartOvertookIsDropped) {
  Gate ending;
  Gate mayGoOn;
  std::atomic<int> heldEnds{0};
  // Connected before the generator: runs first, between the driver's check
  // and the generator's own slot.
  driver->eventSignal.connect([&](Event event, uint32_t) {
    if (event == Event::GeneratorBurstCompleted && heldEnds.fetch_add(1) == 0) {
      ending.open();
      EXPECT_TRUE(mayGoOn.waitFor(kLimit));
    }
  });
  open(1, 100);  // a burst of 10 ms
  Gate delivered;
  // Connected after the generator: its slot has run when this one does.
  driver->eventSignal.connect([&](Event event, uint32_t) {
    if (event == Event::GeneratorBurstCompleted)
      delivered.open();
  });
  BurstEnds ends;
  zorvan_hw_object_set_event_callback(handle, &BurstEnds::callback, &ends);

  ASSERT_TRUE(zorvan_hw_generator_start(handle));
  ASSERT_TRUE(ending.waitFor(kLimit));
  // 100 s: it cannot end during the test.
  ASSERT_EQ(zorvan_hw_generator_set_burst_count(handle, 10000), 10000u);
  ASSERT_TRUE(zorvan_hw_generator_start(handle));
  mayGoOn.open();
  ASSERT_TRUE(delivered.waitFor(kLimit));

  EXPECT_TRUE(zorvan_hw_generator_is_running(handle)) << "the new burst was ended by the old end";
  EXPECT_TRUE(zorvan_hw_generator_is_burst_active(handle));
  EXPECT_EQ(ends.count(), 0u);
  EXPECT_TRUE(zorvan_hw_generator_stop(handle));
}

// The caller's callback, busy with another event on another thread, holds
// up the report of a burst end the generator has already applied. Before
// the report gets through, the caller starts a long burst. The end belongs
// to the burst before: the caller never hears of it while the new one runs.
TEST_F(GeneratorRaces, AnEndAStartOvertookOnItsWayToTheCallbackIsNotReported) {
  open(1, 100);  // a burst of 10 ms
  Gate delivered;
  // Connected after the generator: its slot has run when this one does.
  driver->eventSignal.connect([&](Event event, uint32_t) {
    if (event == Event::GeneratorBurstCompleted)
      delivered.open();
  });
  struct Caller {
    HandlerHold busy;
    std::shared_ptr<HoldPoint> busyPoint = busy.point();
    BurstEnds ends;
    static void callback(void* data, uint32_t event, uint32_t value) {
      auto* self = static_cast<Caller*>(data);
      if (event == static_cast<uint32_t>(Event::BatteryStatusChanged))
        self->busyPoint->stopHere();
      BurstEnds::callback(&self->ends, event, value);
    }
  } caller;
  zorvan_hw_object_set_event_callback(handle, &Caller::callback, &caller);
  std::thread other([this] { driver->eventSignal(Event::BatteryStatusChanged, 0); });
  struct Joined {
    std::thread& thread;
    HandlerHold& hold;
    ~Joined() {
      hold.release();
      thread.join();
    }
  } joined{other, caller.busy};
  ASSERT_TRUE(caller.busy.waitReached(kLimit));

  ASSERT_TRUE(zorvan_hw_generator_start(handle));
  // Applied once the generator no longer runs: the report then waits for
  // the callback to be free.
  const auto giveUp = std::chrono::steady_clock::now() + kLimit;
  while (zorvan_hw_generator_is_running(handle) && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(zorvan_hw_generator_is_running(handle)) << "the burst never ended";
  // 100 s: it cannot end during the test.
  ASSERT_EQ(zorvan_hw_generator_set_burst_count(handle, 10000), 10000u);
  ASSERT_TRUE(zorvan_hw_generator_start(handle));
  caller.busy.release();
  ASSERT_TRUE(delivered.waitFor(kLimit));

  EXPECT_EQ(caller.ends.count(), 0u) << "the end of the burst before was reported";
  EXPECT_TRUE(zorvan_hw_generator_is_running(handle));
  EXPECT_TRUE(zorvan_hw_generator_stop(handle));
}

struct Restarter {
  uint32_t handle = 0;
  std::atomic<int> restarts{0};
};

// Two threads start, stop and upload while the burst callback restarts.
TEST_F(GeneratorRaces, StartsStopsAndUploadsFromTwoThreadsAndTheBurstCallback) {
  open(1, 1000);  // a burst of 1 ms
  Restarter restarter;
  restarter.handle = handle;
  zorvan_hw_object_set_event_callback(
      handle,
      [](void* data, uint32_t event, uint32_t) {
        auto* self = static_cast<Restarter*>(data);
        if (event == kBurstCompleted && self->restarts.fetch_add(1) < 50)
          zorvan_hw_generator_start(self->handle);
      },
      &restarter);
  std::vector<std::thread> threads;
  for (int index = 0; index < 2; ++index) {
    threads.emplace_back([this, index] {
      const std::vector<float> wave(64, 0.25f);
      for (int round = 0; round < 100; ++round) {
        zorvan_hw_generator_start(handle);
        if ((round + index) % 3 == 0)
          zorvan_hw_generator_set_data(handle, wave.data(), wave.size());
        if ((round + index) % 2 == 0)
          zorvan_hw_generator_stop(handle);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  zorvan_hw_object_set_event_callback(handle, nullptr, nullptr);

  // Whatever happened, a stop stops and a new burst ends once, by itself.
  EXPECT_TRUE(zorvan_hw_generator_stop(handle));
  EXPECT_FALSE(zorvan_hw_generator_is_running(handle));
  BurstEnds ends;
  zorvan_hw_object_set_event_callback(handle, &BurstEnds::callback, &ends);
  ASSERT_TRUE(zorvan_hw_generator_start(handle));
  ASSERT_TRUE(ends.waitFor(1));
  EXPECT_FALSE(zorvan_hw_generator_is_running(handle));
}

}  // namespace generator_races
