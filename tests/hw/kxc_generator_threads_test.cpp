#include "hw/generator_loop_hold.h"
#include "hw/kxc_generator_world.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

// The first failure of a thread, kept for the test thread to report.
struct FirstFailure {
  void record(const std::string& where) {
    std::lock_guard lock(mutex);
    if (text.empty())
      text = where;
  }
  std::mutex mutex;
  std::string text;
};

// The unit ends a burst and the caller starts the next before the loop
// handles that end: it ends the burst it was sent for, not the new one.
TEST(KxcGeneratorThreads, AnOldBurstEndNeverEndsTheNextBurst) {
  KxcGeneratorRig rig;
  GeneratorSettings s = kxcSineSettings();
  rig.generator->setOutputEnable(s);
  s.mode = 1;
  s.burstCount = 70000;
  BurstEnds ends(*rig.generator);
  rig.generator->start(s);
  {
    GeneratorLoopHold hold(*rig.generator, *rig.generator->getUsbio());
    ASSERT_TRUE(hold.reached.waitFor(10s));
    ASSERT_TRUE(rig.endBurst());
    ASSERT_TRUE(hold.burstEndHandedOver.waitFor(10s));
    rig.generator->start(s);
    ASSERT_TRUE(hold.releaseAndDrain());
  }
  EXPECT_EQ(ends.count(), 0u);
  // The new burst's own end still comes through: a second hold drains it.
  GeneratorLoopHold after(*rig.generator, *rig.generator->getUsbio());
  ASSERT_TRUE(rig.endBurst());
  ASSERT_TRUE(after.burstEndHandedOver.waitFor(10s));
  ASSERT_TRUE(after.releaseAndDrain());
  EXPECT_EQ(ends.count(), 1u);
}

// Scope starts reprogram the shared clock chip and call into the generator
// (scope lock, then generator lock), while the generator's own caller
// changes its waveform and runs bursts, and burst ends arrive on its event
// loop: every path holds the generator's one driver mutex.
TEST(KxcGeneratorThreads, ScopeStartsSettersAndBurstEndsRace) {
  KxcGeneratorRig rig;
  GeneratorSettings s = kxcSineSettings(1e5);
  rig.generator->setOutputEnable(s);
  std::atomic<size_t> ends{0};
  boost::signals2::scoped_connection connection = rig.generator->eventSignal.connect(
    [&ends](Event event, uint32_t) {
      if (event == Event::GeneratorBurstCompleted)
        ++ends;
    });
  FirstFailure failure;
  std::atomic<bool> done{false};

  std::thread scope([&] {
    OscilloscopeSettings o = kxcGeneratorScopeSettings();
    try {
      for (int i = 0; i < 8; ++i) {
        // A changed channel set makes the scope set its converter up, and
        // with it the generator's clock.
        o.channels[1].enabled = (i & 1) != 0;
        if (!rig.scope->start(o, false))
          failure.record("scope start " + std::to_string(i));
      }
    } catch (const std::exception& e) {
      failure.record(std::string("scope: ") + e.what());
    }
  });
  std::thread bursts([&] {
    while (!done) {
      rig.endBurst();
      std::this_thread::yield();
    }
  });
  try {
    GeneratorSettings g = s;
    g.mode = 1;
    g.burstCount = 3;
    for (int i = 0; i < 8; ++i) {
      g.frequency[0] = (i & 1) ? 2e5 : 1e5;
      g.amplitude = 0.5 + 0.25 * i;
      rig.generator->setFrequency(g);
      rig.generator->setAmplitude(g);
      rig.generator->start(g);
      rig.generator->stop(g);
    }
  } catch (const std::exception& e) {
    failure.record(std::string("generator: ") + e.what());
  }
  scope.join();
  done = true;
  bursts.join();
  EXPECT_EQ(failure.text, "");
  // Whatever the order, the generator ends stopped.
  EXPECT_EQ(rig.generator->getStatus(), 0u);
}

}  // namespace
