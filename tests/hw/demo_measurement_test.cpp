// The demo oscilloscope's measurement thread, seen through the events on the
// driver's loop: stream pacing and back-pressure, the block paths by
// time-out, the software trigger search, the end simulation, LinkTest, and
// stops and closes that never wait for a long record.
#include "hw/fakes/demo_test_model.h"
#include "library/support_library_guard.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::vector<Event> kRecord{Event::DataReady};
const std::vector<Event> kTriggeredRecord{Event::Triggered, Event::DataReady};

// A square of period samples at the given rate whose every start begins at
// sample 0 of the signal: its frequency lies just above the rate, so the
// start's random offset of one period is below one sample. Samples 0 to
// period/2 - 1 are high; the first rising edge is at sample period (plus
// shift). Half a sample of phase keeps every sample off an edge.
void aliasedSquare(DemoSignalGenerator& generator, double rate, double period, double shift = 0) {
  generator.setSignalType(3);
  generator.setFrequency(rate * (1 + 1 / period));
  generator.setAmplitude(2);
  generator.setOffset(0);
  generator.setSymmetry(0.5);
  generator.setPhase(std::fmod(1 - (shift - 0.5) / period, 1.0));
  generator.setNoiseEnabled(false);
}

// A constant signal begins every start at position 0.
void constantSignal(DemoSignalGenerator& generator) { generator.setSignalType(4); }

void risingEdge(ChannelSettings& channel, double level) {
  channel.triggerEnabled = true;
  channel.triggerKind = 0;
  channel.triggerLevels = {level, 0.45};  // the second as the device object leaves it
}

double secondsSince(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

class DemoMeasurement : public ::testing::Test {
protected:
  static void SetUpTestSuite() { s_libraries = new SupportLibraryGuard; }
  static void TearDownTestSuite() { delete s_libraries; }

  void make(uint16_t channels) {
    scope = makeDemoTestScope(channels);
    log = std::make_unique<EventLog>(*scope);
  }
  std::vector<Event> measure(const OscilloscopeSettings& settings, size_t events) {
    const size_t before = log->entries().size();
    EXPECT_TRUE(scope->start(settings, false));
    EXPECT_TRUE(log->waitForCount(before + events, kEventWaitLimit));
    const std::vector<Event> all = log->events();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }
  // Nothing more arrives for a while.
  void expectQuiet(size_t events) {
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(log->entries().size(), events);
  }
  // The number of events once no more has come for 300 ms: what was on its
  // way has arrived, however slowly a loaded machine delivers it.
  size_t settledCount() {
    size_t count = log->entries().size();
    for (auto waited = 0ms; waited < kEventWaitLimit; waited += 300ms) {
      std::this_thread::sleep_for(300ms);
      const size_t now = log->entries().size();
      if (now == count)
        break;
      count = now;
    }
    return count;
  }
  // Where channel's record begins, for a channel whose start position is 0.
  uint64_t endPosition(uint16_t channel) { return scope->getGenerator(channel).getPosition(); }

  std::shared_ptr<HardwareOscilloscopeDemo> scope;
  std::unique_ptr<EventLog> log;

private:
  static inline SupportLibraryGuard* s_libraries = nullptr;
};

TEST_F(DemoMeasurement, StreamStaysAtMostTwoChunksAheadOfItsReader) {
  make(2);
  const OscilloscopeSettings settings = demoTestSettings(2, MeasureMode::Stream, 1000, 10e3);
  ASSERT_TRUE(scope->start(settings, false));
  ASSERT_TRUE(log->waitForCount(2, kEventWaitLimit));
  expectQuiet(2);
  std::vector<uint8_t> a(1000), b(1000);
  void* buffers[2] = {a.data(), b.data()};
  for (size_t read = 1; read <= 2; ++read) {
    scope->getData(buffers, 2, 0, 1000);
    ASSERT_TRUE(log->waitForCount(2 + read, kEventWaitLimit));
    expectQuiet(2 + read);
  }
  // Waiting for its reader, the thread has no chunk in progress.
  EXPECT_TRUE(scope->stop());
  expectQuiet(4);
  for (const Event event : log->events())
    EXPECT_EQ(event, Event::DataReady);
}

TEST_F(DemoMeasurement, StreamChunksArePacedByTheSampleClockAndAStopEndsTheChunkInProgress) {
  make(2);
  std::vector<uint8_t> a(1000), b(1000);
  log->onEvent([this, &a, &b](Event) {
    void* buffers[2] = {a.data(), b.data()};
    scope->getData(buffers, 2, 0, 1000);
  });
  const OscilloscopeSettings settings = demoTestSettings(2, MeasureMode::Stream, 1000, 10e3);
  const Clock::time_point start = Clock::now();
  ASSERT_TRUE(scope->start(settings, false));
  ASSERT_TRUE(log->waitForCount(10, kEventWaitLimit));
  // Ten chunks of 100 ms.
  EXPECT_GE(secondsSince(start, log->entries()[9].at), 0.9);

  const Clock::time_point stopping = Clock::now();
  EXPECT_TRUE(scope->stop());
  // At once, not after the chunks still due: a loaded machine may take a
  // while to run the call at all.
  EXPECT_LT(secondsSince(stopping, Clock::now()), 5.0);
  // The data ready of the chunk in progress may still be on its way; after
  // it, nothing.
  const size_t events = settledCount();
  expectQuiet(events);
  EXPECT_FALSE(scope->stop());
}

TEST_F(DemoMeasurement, ARecordWithoutTimeOutIsTakenAtOnceWithOrWithoutValidPreSamples) {
  for (const bool valid : {false, true}) {
    SCOPED_TRACE(valid);
    make(2);
    OscilloscopeSettings settings = demoTestSettings(2, MeasureMode::Block, 1000, 1e6);
    settings.preSampleRatio = 0.5;
    settings.presamplesValid = valid;
    ASSERT_EQ(measure(settings, 1), kRecord);
    EXPECT_EQ(scope->getValidPreSampleCount(), valid ? 500u : 0u);
    EXPECT_FALSE(scope->isTimeoutTriggered());
    EXPECT_FALSE(scope->isForceTriggered());
    EXPECT_FALSE(scope->isChannelTriggered(0));
    std::vector<uint8_t> record(1000);
    void* buffers[1] = {record.data()};
    scope->getData(buffers, 1, 0, 1000);
    // The 8-bit sine never reaches code 0: zeros are samples never written.
    const auto unwritten = std::count(record.begin(), record.begin() + 500, 0);
    EXPECT_EQ(unwritten, valid ? 0 : 500);
    EXPECT_EQ(std::count(record.begin() + 500, record.end(), 0), 0);
  }
}

TEST_F(DemoMeasurement, WithoutAPossibleTriggerTheTimeOutStartsTheRecord) {
  for (const bool valid : {false, true}) {
    SCOPED_TRACE(valid);
    make(2);
    constantSignal(scope->getGenerator(0));
    OscilloscopeSettings settings = demoTestSettings(2, MeasureMode::Block, 100, 1e3);
    settings.preSampleRatio = 0.5;
    settings.presamplesValid = valid;
    settings.triggerTimeout = 0.5;
    risingEdge(settings.channels[0], 0.5);  // the constant 1 V never crosses 0 V
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(measure(settings, 2), kTriggeredRecord);
    EXPECT_GE(secondsSince(start, log->entries()[0].at), 0.501);
    EXPECT_TRUE(scope->isTimeoutTriggered());
    EXPECT_FALSE(scope->isChannelTriggered(0));
    // The trigger lies ceil(0.5 x rate) samples past the pre count; 50 valid
    // pre-samples and 50 more make the record.
    const uint64_t preCount = valid ? 50 : 0;
    EXPECT_EQ(endPosition(0), preCount + 500 - 50 + 100);
    EXPECT_EQ(scope->getValidPreSampleCount(), 50u);
  }
}

TEST_F(DemoMeasurement, WithoutAPossibleTriggerOrTimeOutOnlyAForceOrAStopEndsTheWait) {
  make(2);
  constantSignal(scope->getGenerator(0));
  OscilloscopeSettings settings = demoTestSettings(2, MeasureMode::Block, 100, 1e3);
  settings.preSampleRatio = 0.5;
  risingEdge(settings.channels[0], 0.5);
  for (const double timeout : {-1.0, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(timeout);
    settings.triggerTimeout = timeout;
    const size_t before = log->entries().size();
    ASSERT_TRUE(scope->start(settings, false));
    expectQuiet(before);
    EXPECT_TRUE(scope->stop());
    expectQuiet(before);
  }

  settings.triggerTimeout = -1;
  ASSERT_TRUE(scope->start(settings, false));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(scope->forceTrigger());
  ASSERT_TRUE(log->waitForCount(2, kEventWaitLimit));
  EXPECT_EQ(log->events(), kTriggeredRecord);
  EXPECT_TRUE(scope->isForceTriggered());
  EXPECT_FALSE(scope->isTimeoutTriggered());
  // The trigger lies where the time waited puts it: near 300 samples. The
  // record's time begins when the measurement thread takes the start up,
  // which a loaded machine delays by milliseconds, so the bound leaves 50.
  EXPECT_GE(endPosition(0), 250u - 50 + 100);
  EXPECT_FALSE(scope->forceTrigger());
}

TEST_F(DemoMeasurement, TheEarliestTriggerWinsTheLowerChannelOnTiesAndATriggerAtTheTimeOut) {
  struct Case {
    const char* name;
    double shift1, shift2;  // where channels 1 and 2 first rise: 200 + shift
    double timeout;
    int triggeredChannel;  // -1: the time-out
    uint64_t triggerPosition;
  };
  const Case cases[] = {
      {"tie", 0, 0, -1, 1, 200},
      {"channel 2 earlier", 0, -50, -1, 2, 150},
      {"trigger exactly at the time-out", 0, 0, 0.2, 1, 200},
      {"time-out one sample earlier", 0, 0, 0.1985, -1, 199},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(3);
    constantSignal(scope->getGenerator(0));
    // 100-sample chunks: the edges fall into the third chunk.
    aliasedSquare(scope->getGenerator(1), 1e3, 200, c.shift1);
    aliasedSquare(scope->getGenerator(2), 1e3, 200, c.shift2);
    OscilloscopeSettings settings = demoTestSettings(3, MeasureMode::Block, 100, 1e3);
    settings.triggerTimeout = c.timeout;
    risingEdge(settings.channels[1], 0.5);
    risingEdge(settings.channels[2], 0.5);
    ASSERT_EQ(measure(settings, 2), kTriggeredRecord);
    for (uint16_t channel = 0; channel < 3; ++channel)
      EXPECT_EQ(scope->isChannelTriggered(channel), channel == c.triggeredChannel) << channel;
    EXPECT_EQ(scope->isTimeoutTriggered(), c.triggeredChannel == -1);
    // No pre-samples: the record starts at the trigger.
    EXPECT_EQ(endPosition(0), c.triggerPosition + 100);
  }
}

TEST_F(DemoMeasurement, ARisingEdgeFiresAtItsOwnLevelNotAtTheUnusedSecondOne) {
  make(1);
  DemoSignalGenerator& generator = scope->getGenerator(0);
  generator.setSignalType(2);  // a triangle from -5 V to +5 V
  generator.setAmplitude(5);
  generator.setOffset(0);
  generator.setSymmetry(0.5);
  generator.setFrequency(1000);
  generator.setNoiseEnabled(false);
  OscilloscopeSettings settings = demoTestSettings(1, MeasureMode::Block, 1000, 1e6);
  settings.preSampleRatio = 0.5;
  settings.presamplesValid = true;
  settings.triggerTimeout = -1;
  risingEdge(settings.channels[0], 0.3);  // code 77; the unused 0.45 is code 115
  ASSERT_EQ(measure(settings, 2), kTriggeredRecord);
  EXPECT_TRUE(scope->isChannelTriggered(0));
  std::vector<uint8_t> record(1000);
  void* buffers[1] = {record.data()};
  scope->getData(buffers, 1, 0, 1000);
  EXPECT_LE(record[499], 77);
  EXPECT_GE(record[500], 77);
  EXPECT_LT(record[500], 80);
}

TEST_F(DemoMeasurement, TheEndSimulationEndsMeasurementsFourAndTwentyToTwentyTwoOfEveryThirtyTwo) {
  make(1);
  aliasedSquare(scope->getGenerator(0), 1e6, 200);
  const uint8_t on = 1;
  ASSERT_EQ(scope->io(0x1090001, &on, 1, nullptr, nullptr), IoResult::Done);
  OscilloscopeSettings settings = demoTestSettings(1, MeasureMode::Block, 100, 1e6);
  settings.triggerTimeout = -1;
  risingEdge(settings.channels[0], 0.5);
  std::vector<uint32_t> ended;
  for (uint32_t measurement = 1; measurement <= 36; ++measurement) {
    const size_t before = log->entries().size();
    ASSERT_TRUE(scope->start(settings, false));
    ASSERT_TRUE(log->waitForCount(before + 1, kEventWaitLimit));
    if (log->events()[before] == Event::MeasurementEnded) {
      ended.push_back(measurement);
    } else {
      ASSERT_TRUE(log->waitForCount(before + 2, kEventWaitLimit));
      EXPECT_EQ(log->events()[before + 1], Event::DataReady);
    }
  }
  EXPECT_EQ(ended, (std::vector<uint32_t>{4, 20, 21, 22, 36}));
}

TEST_F(DemoMeasurement, LinkTestReportsEachChannelAfterTwentyMilliseconds) {
  make(4);
  scope->getGenerator(0).setSignalType(0);
  OscilloscopeSettings settings = demoTestSettings(4, MeasureMode::Block, 100, 1e6);
  settings.linkTest = true;
  settings.channels[1].enabled = false;
  settings.channels[3].enabled = false;
  const Clock::time_point start = Clock::now();
  ASSERT_EQ(measure(settings, 1), kRecord);
  EXPECT_GE(secondsSince(start, log->entries()[0].at), 0.020);
  EXPECT_EQ(*scope->getLinkTestData(), (std::vector<uint8_t>{1, 0, 2, 0}));
}

// A record of 1,000,000 samples at 1 kS/s takes 1000 s to measure, and the
// time-out of a trigger that cannot fire 600 s: neither holds a stop or a
// close.
TEST_F(DemoMeasurement, StopAndCloseReturnAtOnceDuringALongRecordOrTimeOut) {
  struct Case {
    const char* name;
    bool close;
    bool timeOut;
  };
  const Case cases[] = {{"stop during a record", false, false},
                        {"close during a record", true, false},
                        {"stop during a time-out", false, true},
                        {"close during a time-out", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(2);
    OscilloscopeSettings settings = demoTestSettings(2, MeasureMode::Block, 1'000'000, 1e3);
    if (c.timeOut) {
      constantSignal(scope->getGenerator(0));
      risingEdge(settings.channels[0], 0.5);
      settings.triggerTimeout = 600;
    }
    ASSERT_TRUE(scope->start(settings, false));
    // Mostly past the filling of the record, which a stop does wait for.
    std::this_thread::sleep_for(500ms);
    const Clock::time_point start = Clock::now();
    expectReturnsWithin(60s, [&] {
      if (c.close)
        scope.reset();
      else
        EXPECT_TRUE(scope->stop());
    }, c.name);
    // Milliseconds, unless a sanitizer slows the filling down on a loaded
    // machine; the waits themselves would last 1000 s and 600 s.
    EXPECT_LT(secondsSince(start, Clock::now()), 5.0);
    if (!c.close)
      expectQuiet(0);
    EXPECT_TRUE(log->entries().empty());
  }
}

TEST_F(DemoMeasurement, LowRatesSearchAtLeastOneSampleAtATime) {
  make(1);
  // A pulse that is never long enough keeps the trigger possible and silent.
  DemoSignalGenerator& generator = scope->getGenerator(0);
  generator.setSignalType(3);
  generator.setFrequency(1);
  generator.setNoiseEnabled(false);
  OscilloscopeSettings settings = demoTestSettings(1, MeasureMode::Block, 10, 5);
  settings.preSampleRatio = 1;
  settings.triggerTimeout = 0.4;
  ChannelSettings& channel = settings.channels[0];
  channel.triggerEnabled = true;
  channel.triggerKind = 7;
  channel.triggerLevels = {0.5, 0.45};
  channel.triggerCondition = 2;
  channel.triggerTimes = {1e6, 0};
  ASSERT_EQ(measure(settings, 2), kTriggeredRecord);
  EXPECT_TRUE(scope->isTimeoutTriggered());
}

TEST_F(DemoMeasurement, AChannelWithoutTriggerObjectIsNotSearched) {
  make(2);
  OscilloscopeSettings settings = demoTestSettings(2, MeasureMode::Block, 100, 1e3);
  settings.triggerTimeout = 0.3;
  settings.channels[1].triggerEnabled = true;
  settings.channels[1].triggerKind = 9;
  ASSERT_EQ(measure(settings, 2), kTriggeredRecord);
  EXPECT_TRUE(scope->isTimeoutTriggered());
  EXPECT_FALSE(scope->isChannelTriggered(1));
}

TEST_F(DemoMeasurement, AnUnknownMeasureModeEndsTheMeasurement) {
  make(1);
  OscilloscopeSettings settings = demoTestSettings(1, 2, 100, 1e3);
  EXPECT_EQ(measure(settings, 1), std::vector<Event>{Event::MeasurementEnded});
  // The thread goes on measuring.
  settings.measureMode = MeasureMode::Block;
  EXPECT_EQ(measure(settings, 1), kRecord);
}

}  // namespace
