// Demo generator bursts under concurrent callers of the C interface: a burst
// end is told unless a new burst has begun that the caller would take it
// for, and starts, stops and uploads from several threads and from the
// burst callback leave a generator that still runs and ends its bursts.
// Runs under ThreadSanitizer too.

#include "core/handle_list.h"
#include "demo/hardware_generator_demo.h"
#include "devices/abstract_device.h"
#include "devices/generator.h"
#include "devices/generator_numbering.h"
#include "library/library_context.h"
#include "models/kxa/capabilities_kxa.h"
#include "models/kxa/verify_kxa.h"
#include "support/handler_hold.h"
#include "support/signal_hold.h"
#include "support/tally.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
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

// What the caller does while a burst end is on its way to its callback.
enum class Then { Nothing, Stop, ContinuousRun, LongBurst };

struct AfterAnEnd {
  const char* name;
  Then then;
  uint64_t endsHeard;
  bool running;
  bool burstActive;
};

// An end is told unless the caller would take it for the end of a new
// burst under way; only an end its burst still owns changes the run.
const AfterAnEnd kAfterAnEnd[] = {
    {"NothingElse", Then::Nothing, 1, false, false},
    {"Stop", Then::Stop, 1, false, false},
    {"ContinuousRun", Then::ContinuousRun, 1, true, false},
    {"LongBurst", Then::LongBurst, 0, true, true},
};

void PrintTo(const AfterAnEnd& row, std::ostream* out) { *out << row.name; }

// Bursts of 10 ms, and the caller's callback counting their ends; it stops,
// busy, at a battery event another thread sends it.
class BurstEndOnItsWay : public GeneratorRaces, public testing::WithParamInterface<AfterAnEnd> {
protected:
  using EndHold = SignalHold<decltype(AbstractHardware::eventSignal), Event>;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open(1, 100));
    zorvan_hw_object_set_event_callback(handle, &BurstEndOnItsWay::callback, this);
  }
  // The callback is let go and switched off before what it uses goes.
  ~BurstEndOnItsWay() override {
    m_busy.release();
    if (m_busyThread.joinable())
      m_busyThread.join();
    if (handle != 0)
      zorvan_hw_object_set_event_callback(handle, nullptr, nullptr);
  }

  bool holdCallbackBusy() {
    m_busyThread = std::thread([this] { driver->eventSignal(Event::BatteryStatusChanged, 0); });
    return m_busy.waitReached(kLimit);
  }
  void letCallbackGo() { m_busy.release(); }

  void then(Then what) {
    switch (what) {
      case Then::Nothing:
        return;
      case Then::Stop:
        ASSERT_TRUE(zorvan_hw_generator_stop(handle));
        return;
      case Then::ContinuousRun:
        ASSERT_EQ(zorvan_hw_generator_set_mode(handle, kContinuous), kContinuous);
        ASSERT_TRUE(zorvan_hw_generator_start(handle));
        return;
      case Then::LongBurst:
        // 100 s: it cannot end during the test.
        ASSERT_EQ(zorvan_hw_generator_set_burst_count(handle, 10000), 10000u);
        ASSERT_TRUE(zorvan_hw_generator_start(handle));
        return;
    }
  }

  void expectTheEndTold() {
    const AfterAnEnd& row = GetParam();
    EXPECT_EQ(ends.count(), row.endsHeard)
        << (row.endsHeard == 0 ? "the caller heard the end as the new burst's"
                               : "the end never reached the caller");
    EXPECT_EQ(zorvan_hw_generator_is_running(handle), row.running);
    EXPECT_EQ(zorvan_hw_generator_is_burst_active(handle), row.burstActive);
  }

  BurstEnds ends;

private:
  static constexpr uint64_t kContinuous = uint64_t{1} << GeneratorMode::Continuous;

  static void callback(void* data, uint32_t event, uint32_t value) {
    auto* self = static_cast<BurstEndOnItsWay*>(data);
    if (event == static_cast<uint32_t>(Event::BatteryStatusChanged))
      self->m_busyPoint->stopHere();
    BurstEnds::callback(&self->ends, event, value);
  }

  HandlerHold m_busy;
  const std::shared_ptr<HoldPoint> m_busyPoint = m_busy.point();
  std::thread m_busyThread;
};

// The driver has decided that a burst ended and is emitting that; before
// the generator hears it, the caller acts on the generator.
TEST_P(BurstEndOnItsWay, BeforeTheGeneratorHearsIt) {
  EndHold end(driver->eventSignal, Event::GeneratorBurstCompleted);
  ASSERT_TRUE(zorvan_hw_generator_start(handle));
  ASSERT_TRUE(end.reached.waitFor(kLimit)) << "the burst never ended";
  ASSERT_NO_FATAL_FAILURE(then(GetParam().then));
  end.release();
  ASSERT_TRUE(end.handedOver.waitFor(kLimit));
  expectTheEndTold();
}

// The caller's callback, busy with another event on another thread, holds
// up the report of a burst end the generator has already applied. The
// caller sees the generator stopped and acts on it before the report gets
// through.
TEST_P(BurstEndOnItsWay, WhileTheCallbackIsBusy) {
  EndHold end(driver->eventSignal, Event::GeneratorBurstCompleted);
  end.release();  // only to tell when the end has been handed on
  ASSERT_TRUE(holdCallbackBusy());
  ASSERT_TRUE(zorvan_hw_generator_start(handle));
  // Applied once the generator no longer runs: the report then waits for
  // the callback to be free.
  const auto giveUp = std::chrono::steady_clock::now() + kLimit;
  while (zorvan_hw_generator_is_running(handle) && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(zorvan_hw_generator_is_running(handle)) << "the burst never ended";
  ASSERT_NO_FATAL_FAILURE(then(GetParam().then));
  letCallbackGo();
  ASSERT_TRUE(end.handedOver.waitFor(kLimit));
  expectTheEndTold();
}

INSTANTIATE_TEST_SUITE_P(GeneratorRaces, BurstEndOnItsWay, testing::ValuesIn(kAfterAnEnd),
                         [](const testing::TestParamInfo<AfterAnEnd>& info) {
                           return std::string(info.param.name);
                         });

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
