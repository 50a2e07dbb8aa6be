// The Generator's run control, status word, burst-completed event from a
// driver thread, object io, trigger outputs and destruction.

#include "hw/event_recorder.h"
#include "hw/generator_fixture.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

// Drives a generator over a fake driver that logs each operation, and checks the generator's
// flags, status word and events against that log. A case builds a fresh pair with makeGenerator,
// puts the driver into some state, acts on the generator and compares. Burst completion arrives
// from a driver thread, so the callback and closing cases also cover what happens when that thread
// and the caller meet. Destruction is deferred: a case that drops the last handle calls
// waitForDeferredDestructions before it reads the driver's log.
TEST(GeneratorRun, TriggerModesNeedAnEnabledInputBeforeTheDriverIsAsked) {
  const GeneratorUnderTest g = makeGenerator(fullGeneratorCapabilities());
  Generator& generator = *g.generator;
  generator.setMode(3);
  g.driver->clearCalls();
  EXPECT_FALSE(generator.start());
  // The refusal is the generator's own decision: with the input disabled, mode 3 never gets as far
  // as the driver.
  EXPECT_EQ(g.driver->countCalls("start"), 0u);
  EXPECT_FALSE(generator.isRunning());
  generator.getInput(0)->setEnabled(true);
  EXPECT_TRUE(generator.start());
  EXPECT_TRUE(generator.isRunning());
  // Running and burst-active are separate flags. Mode 3 sets only the first; BurstCount further
  // down sets both.
  EXPECT_FALSE(generator.isBurstActive());
  // A start while running asks the driver again.
  EXPECT_TRUE(generator.start());
  // The refused start is not among these two: they are the first accepted start and the repeated
  // one.
  EXPECT_EQ(g.driver->countCalls("start"), 2u);
  EXPECT_EQ(g.driver->calls().back().settings.mode, 3u);
  EXPECT_TRUE(generator.stop());
  EXPECT_FALSE(generator.isRunning());

  // Burst count needs no input.
  generator.getInput(0)->setEnabled(false);
  generator.setMode(GeneratorMode::BurstCount);
  EXPECT_TRUE(generator.start());
  EXPECT_TRUE(generator.isBurstActive());
}

TEST(GeneratorRun, StatusWordFollowsTheDriversIndex) {
  const GeneratorUnderTest g = makeGenerator(fullGeneratorCapabilities());
  Generator& generator = *g.generator;
  g.driver->setStatus(1);
  EXPECT_EQ(generator.getStatus(), 1u);  // stopped: the driver is not asked
  ASSERT_TRUE(generator.start());
  EXPECT_EQ(generator.getStatus(), 2u);
  generator.setMode(GeneratorMode::BurstCount);
  // Changing the mode is followed by a new start, which is what marks the burst active.
  ASSERT_TRUE(generator.start());
  // The driver's index is still 1, which gave 2 in continuous mode. An active burst adds 4, so the
  // word is 6.
  EXPECT_EQ(generator.getStatus(), 6u);
  struct Row {
    uint32_t index;
    uint32_t word;
  };
  // Beyond the known indices (a remote server may send any) there is no
  // status.
  for (const Row row : {Row{0, 5}, Row{2, 4}, Row{3, 12}, Row{4, 0}, Row{7, 0}, Row{31, 0},
                        Row{0xFFFFFFFF, 0}}) {
    g.driver->setStatus(row.index);
    EXPECT_EQ(generator.getStatus(), row.word) << "index " << row.index;
  }
}

TEST(GeneratorRun, DriverFailuresAndAnUncontrollableInstrumentKeepTheFlags) {
  const GeneratorUnderTest g = makeGenerator(fullGeneratorCapabilities());
  Generator& generator = *g.generator;
  generator.setMode(GeneratorMode::BurstCount);
  g.driver->failWith("start", std::make_exception_ptr(std::runtime_error("no reply")));
  // The driver's exception does not leave start(): it turns into false, and the running flag stays
  // off.
  EXPECT_FALSE(generator.start());
  EXPECT_FALSE(generator.isRunning());
  g.driver->failWith("start", nullptr);
  ASSERT_TRUE(generator.start());
  g.driver->failWith("stop", std::make_exception_ptr(std::runtime_error("no reply")));
  // A stop that the driver failed leaves both flags set, so the generator does not claim to be
  // idle when the instrument never confirmed it.
  EXPECT_FALSE(generator.stop());
  EXPECT_TRUE(generator.isRunning());
  EXPECT_TRUE(generator.isBurstActive());
  g.driver->failWith("stop", nullptr);

  g.driver->setControllable(false);
  g.driver->clearCalls();
  // Without control both calls return false before reaching the driver, hence the empty log, and
  // the running flag keeps its last value.
  EXPECT_FALSE(generator.stop());
  EXPECT_FALSE(generator.start());
  EXPECT_TRUE(generator.isRunning());
  EXPECT_TRUE(g.driver->calls().empty());
}

TEST(GeneratorRun, BurstCompletedEndsABurstAndAlwaysReachesTheCallback) {
  const GeneratorUnderTest g = makeGenerator(fullGeneratorCapabilities());
  Generator& generator = *g.generator;
  EventRecorder events;
  events.attach(generator);

  ASSERT_TRUE(generator.start());  // continuous: no burst to end
  g.driver->completeBurstFromThread();
  EXPECT_TRUE(generator.isRunning());

  generator.setMode(GeneratorMode::BurstCount);
  ASSERT_TRUE(generator.start());
  EXPECT_TRUE(generator.isBurstActive());
  g.driver->completeBurstFromThread();
  // The event alone clears both flags; no stop() is needed. The status word then falls back to 1,
  // the value for a stopped generator.
  EXPECT_FALSE(generator.isRunning());
  EXPECT_FALSE(generator.isBurstActive());
  EXPECT_EQ(generator.getStatus(), 1u);

  g.driver->changeControllableFromThread(false);
  const auto received = events.received();
  // Two completions, the first from the continuous run that it did not end, then the controllable
  // change, in the order they were sent.
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].first, Event::GeneratorBurstCompleted);
  EXPECT_EQ(received[1].first, Event::GeneratorBurstCompleted);
  EXPECT_EQ(received[2].first, Event::GeneratorControllableChanged);
}

TEST(GeneratorRun, TheCallbackMayAskAndStopOnTheEventThread) {
  const GeneratorUnderTest g = makeGenerator(fullGeneratorCapabilities());
  Generator& generator = *g.generator;
  generator.setMode(GeneratorMode::BurstCount);
  // Atomic because the callback increments it on the driver's thread while the test reads it on
  // its own.
  std::atomic<int> answered{0};
  generator.setEventCallback([&](Event event, uint32_t) {
    if (event != Event::GeneratorBurstCompleted)
      return;
    // The flags are already cleared when the callback runs, so the stop() below meets a stopped
    // generator and still succeeds.
    EXPECT_FALSE(generator.isRunning());
    EXPECT_EQ(generator.getStatus(), 1u);
    EXPECT_TRUE(generator.stop());
    ++answered;
  });
  ASSERT_TRUE(generator.start());
  // The time limit turns a deadlock into a failure. Calling back with a lock held that stop() also
  // needs would hang here.
  expectReturnsWithin(60s, [&] { g.driver->completeBurstFromThread(); },
                      "a callback stopping the generator on the event thread");
  EXPECT_EQ(answered.load(), 1);
}

TEST(GeneratorRun, ClosingWhileTheDriverFiresBurstsNeitherCrashesNorHangs) {
  // The outcome depends on thread timing, so one pass proves little; repeated rounds give the race
  // more chances to show.
  for (int round = 0; round < 20; ++round) {
    GeneratorUnderTest g = makeGenerator(fullGeneratorCapabilities());
    std::atomic<uint64_t> seen{0};
    // The callback refers to a local of this round, so the generator must be gone before the round
    // ends. The wait below ensures that.
    g.generator->setEventCallback([&seen](Event, uint32_t) { ++seen; });
    g.generator->setMode(GeneratorMode::BurstCount);
    ASSERT_TRUE(g.generator->start());
    g.driver->startBursts();
    // Closing starts only once bursts are flowing, so that it overlaps with events.
    while (g.driver->burstsEmitted() < 50)
      std::this_thread::yield();
    // The last handle goes while an event may be running on the driver's
    // thread; that event's hold keeps the generator until it returns.
    expectReturnsWithin(60s, [&] { g.generator.reset(); }, "closing a bursting generator");
    // Bursts go on until destruction has finished; stopping them earlier would remove the overlap
    // under test.
    AbstractDevice::waitForDeferredDestructions();
    g.driver->stopBursts();
    EXPECT_GT(seen.load(), 0u);
    EXPECT_EQ(g.driver->calls().back().operation, "stop");
  }
}

TEST(GeneratorRun, DestructionSwitchesTheOutputOffThenStops) {
  GeneratorUnderTest g = makeGenerator();
  g.generator->setOutputEnable(true);
  ASSERT_TRUE(g.generator->start());
  g.driver->clearCalls();
  g.generator.reset();
  AbstractDevice::waitForDeferredDestructions();
  const auto calls = g.driver->calls();
  EXPECT_EQ(operations(*g.driver), (std::vector<std::string>{"setOutputEnable", "stop"}));
  // The settings passed with the first call already have the output off.
  EXPECT_FALSE(calls[0].settings.outputEnable);
}

TEST(GeneratorIo, AnswersItsOwnCodesAndPassesTheRestOn) {
  GeneratorCapabilities capabilities = fullGeneratorCapabilities();
  capabilities.amplitudeOffsetCoupled = true;
  const GeneratorUnderTest g = makeGenerator(capabilities);
  Generator& generator = *g.generator;
  uint8_t out[16] = {};
  uint32_t length = sizeof out;
  ASSERT_EQ(generator.io(73, nullptr, 0, out, &length), IoResult::Done);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(out[0], 1);
  for (const auto& [code, expected] : {std::pair{74u, 20e-9}, std::pair{75u, 5e-9}}) {
    length = 8;
    ASSERT_EQ(generator.io(code, nullptr, 0, out, &length), IoResult::Done);
    EXPECT_EQ(length, 8u);
    double value = 0;
    // The byte buffer has no alignment guarantee for a double, so the value is copied out.
    std::memcpy(&value, out, sizeof value);
    EXPECT_EQ(value, expected);
  }
  struct Bad {
    uint32_t code;
    bool withInput;
    uint32_t capacity;
    bool withOutput;
    uint32_t result;
  };
  const uint8_t input = 1;
  for (const Bad bad : {Bad{74, false, 4, true, IoResult::WrongOutput},
                        Bad{74, true, 8, true, IoResult::WrongInput},
                        Bad{75, false, 8, false, IoResult::WrongOutput},
                        Bad{73, false, 0, true, IoResult::WrongOutput},
                        Bad{73, true, 1, true, IoResult::WrongInput}}) {
    // The fill pattern exposes any write: a refused request must leave the caller's buffer
    // untouched.
    std::memset(out, 0xAA, sizeof out);
    length = bad.capacity;
    EXPECT_EQ(generator.io(bad.code, bad.withInput ? &input : nullptr, bad.withInput ? 1 : 0,
                           bad.withOutput ? out : nullptr, &length),
              bad.result)
        << "code " << bad.code;
    EXPECT_EQ(out[0], 0xAA);
  }
  // A code of the driver's, and one nobody knows.
  EXPECT_EQ(generator.io(0x12345, nullptr, 0, out, &length), IoResult::UnknownCode);
  length = 8;
  EXPECT_EQ(generator.io(76, nullptr, 0, out, &length),
            g.driver->io(76, nullptr, 0, out, &length));
}

TEST(GeneratorTriggerOutputs, ChangesReachTheDriverWhichMayRefuseThem) {
  const GeneratorUnderTest g = makeGenerator();
  Generator& generator = *g.generator;
  TriggerOutput& output = *generator.getOutput(0);
  output.setEnabled(true);
  ASSERT_EQ(g.driver->countCalls("setTriggerOutput(3145985)"), 1u);
  EXPECT_TRUE(g.driver->calls().back().settings.triggerOutputs[0].enabled);
  EXPECT_TRUE(output.isEnabled());

  // When the driver refuses, the stored flag follows the driver's answer and not the request.
  g.driver->refuseTriggerOutputs(true);
  output.setEnabled(false);
  EXPECT_TRUE(output.isEnabled());  // the driver kept it on
  EXPECT_TRUE(generator.getSettings().triggerOutputs[0].enabled);
  g.driver->refuseTriggerOutputs(false);

  EXPECT_FALSE(output.trigger());  // not the manual event
  output.setEvent(TriggerOutput::kManualEvent);
  EXPECT_TRUE(output.trigger());
  g.driver->setTriggerOutputResult(false);
  EXPECT_FALSE(output.trigger());
  // Three trigger() calls, two driver calls: the one made without the manual event was turned down
  // by the generator itself.
  EXPECT_EQ(g.driver->countCalls("triggerOutput(3145985)"), 2u);
}

}  // namespace
