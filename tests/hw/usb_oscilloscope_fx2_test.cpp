// The FX2 oscilloscope base through a test scope on the family's firmware
// model: block reads, start and stop with the trigger wait, trigger
// positions, LinkTest levels and events.
#include "hw/usb_test_scope_fixture.h"
#include "hw/usb_wait_recorder.h"
#include "support/gate.h"
#include "usb/link_test_levels.h"
#include "usb/usb_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;
using Zorvan::Test::Instruments::Fx2FirmwareModel;

namespace {

using OscilloscopeFX2Test = TestScopeFixture;

struct BlockReadCase {
  uint32_t length;
  uint32_t answered;
};

// recordLength 1,000, 200 pre-samples of which 150 valid: the read starts
// 200 samples before the trigger sample and delivers what was recorded.
TEST_F(OscilloscopeFX2Test, BlockReadStartsBeforeTheTriggerAndAnswersTheSamplesRead) {
  auto scope = open();
  scope->measureMode = TestScopeFX2::measureModeBlock;
  scope->rawType = DataRawType::UInt16;
  scope->recordLength = 1000;
  scope->preSampleCount = 200;
  scope->validPreSamples = 150;
  scope->readStart = 5000;
  for (const BlockReadCase& c : {BlockReadCase{500, 500}, BlockReadCase{2000, 950}}) {
    SCOPED_TRACE(c.length);
    std::vector<uint16_t> first(c.length, 0xAAAA);
    std::vector<uint16_t> third(c.length, 0xAAAA);
    void* buffers[3] = {first.data(), nullptr, third.data()};
    EXPECT_EQ(scope->getData(buffers, 3, 0, c.length), c.answered);
    for (uint32_t i = 0; i < c.length; ++i) {
      const bool read = i < c.answered;
      ASSERT_EQ(first[i], read ? Fx2FirmwareModel::sampleValue(0, 4800 + i) : 0xAAAA) << i;
      ASSERT_EQ(third[i], read ? Fx2FirmwareModel::sampleValue(2, 4800 + i) : 0xAAAA) << i;
    }
  }
}

TEST_F(OscilloscopeFX2Test, AFailedChannelReadFailsTheWholeRead) {
  auto scope = open();
  scope->measureMode = TestScopeFX2::measureModeBlock;
  scope->recordLength = 100;
  model->stallReply(0x03);
  std::vector<uint16_t> samples(100);
  void* buffers[1] = {samples.data()};
  EXPECT_EQ(scope->getData(buffers, 1, 0, 100), 0u);
}

struct StartModeCase {
  uint8_t modeByte;
  uint32_t measureMode;
};

TEST_F(OscilloscopeFX2Test, StartBlockByteOnePicksStreamOrBlockMode) {
  auto scope = open();
  // The unit reports nothing after the start: a trigger event would set
  // the flag again before it is looked at.
  model->setMeasurementScript(Fx2FirmwareModel::MeasurementScript::silent());
  for (const StartModeCase& c : {StartModeCase{0x01, TestScopeFX2::measureModeStream},
                                 StartModeCase{0x00, TestScopeFX2::measureModeBlock}}) {
    scope->triggered = 1;
    const uint8_t block[4] = {0xEE, c.modeByte, 0x12, 0x34};
    ASSERT_TRUE(scope->startMeasurement(block, sizeof block));
    EXPECT_EQ(scope->measureMode.load(), c.measureMode);
    EXPECT_EQ(scope->triggered.load(), 0u);
    EXPECT_EQ(model->startBlocks().back(), (std::vector<uint8_t>{0x05, c.modeByte, 0x12, 0x34}));
  }
}

struct TriggerPositionCase {
  const char* name;
  uint32_t address;
  bool fullPreSamples;
  uint64_t preSampleLimit;
  uint64_t validPreSamples;
};

// 100 of 1,000 samples before the trigger, margin 7, no offset: the
// instrument's trigger address reaches the driver at its data-ready.
TEST_F(OscilloscopeFX2Test, DataReadyPlacesTheTriggerAndCountsValidPreSamples) {
  const TriggerPositionCase cases[] = {
    {"trigger at 50", 50, true, 0, 43},
    {"trigger at 1000", 1000, true, 0, 100},
    {"trigger inside the margin", 5, true, 0, 0},
    {"limit 0 without full pre-samples", 1000, false, 0, 0},
    {"limit 30 without full pre-samples", 1000, false, 30, 30},
  };
  auto scope = open();
  size_t ready = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fx2FirmwareModel::MeasurementScript script;
    script.triggerAddress = c.address;
    model->setMeasurementScript(script);
    auto settings = settingsFor(MeasureMode::Block, {true}, 1000);
    settings.preSampleRatio = 0.1;
    scope->fullPreSamples = c.fullPreSamples;
    scope->preSampleLimit = c.preSampleLimit;
    ASSERT_TRUE(scope->start(settings, false));
    ASSERT_TRUE(log.waitFor(Event::DataReady, ++ready));
    EXPECT_EQ(scope->getSamplePosition(), c.address);
    EXPECT_EQ(scope->getValidPreSampleCount(), c.validPreSamples);
  }
}

TEST_F(OscilloscopeFX2Test, StreamDataReadyClearsTheValidPreSamples) {
  auto scope = open();
  scope->validPreSamples = 40;
  scope->measureMode = TestScopeFX2::measureModeStream;
  scope->getUsbio()->deviceEvent(4);
  ASSERT_TRUE(log.waitFor(Event::DataReady, 1));
  EXPECT_EQ(scope->getValidPreSampleCount(), 0u);
}

struct StopWaitCase {
  const char* name;
  bool announced;                                 // isTriggered answers true
  std::optional<std::chrono::microseconds> event;  // the triggered event comes after
  size_t leastWaits;
  size_t mostWaits;
};

// A trigger the instrument announced is waited for at most 100 times 10 ms.
TEST_F(OscilloscopeFX2Test, BlockStopWaitsABoundedTimeForAnAnnouncedTrigger) {
  const StopWaitCase cases[] = {
    {"the event never comes", true, std::nullopt, 100, 100},
    {"nothing announced", false, std::nullopt, 0, 0},
    {"the event came before the stop", true, 0us, 0, 0},
  };
  auto scope = open();
  size_t triggers = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fx2FirmwareModel::MeasurementScript script;
    script.triggeredAtStart = c.announced;
    script.triggerEventAfter = c.event;
    script.dataReadyEventAfter = std::nullopt;
    model->setMeasurementScript(script);
    ASSERT_TRUE(scope->start(settingsFor(MeasureMode::Block, {true}, 100), false));
    if (c.event) {
      ASSERT_TRUE(log.waitFor(Event::Triggered, ++triggers));
    }
    UsbWaitRecorder recorder;
    EXPECT_TRUE(scope->stop());
    const auto waits = recorder.waits();
    EXPECT_GE(waits.size(), c.leastWaits);
    EXPECT_LE(waits.size(), c.mostWaits);
    for (const auto wait : waits)
      EXPECT_EQ(wait, 10ms);
  }
}

// Stop's waits while a test runs: the first lets the instrument send its
// data-ready and triggered events, then gives their handlers up to ten
// seconds to set the trigger flag; later waits return at once.
struct StopWaitProbe {
  static void wait(std::chrono::microseconds) {
    if (waits.fetch_add(1) != 0)
      return;
    model->sendEvent(4);
    model->sendEvent(6);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (scope->triggered.load() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
  }
  static inline TestScopeFX2* scope = nullptr;
  static inline Fx2FirmwareModel* model = nullptr;
  static inline std::atomic<int> waits{0};
};

// The wait releases the driver mutex: the data-ready handler, which takes
// it, runs meanwhile, and the trigger event queued behind it ends the wait.
TEST_F(OscilloscopeFX2Test, BlockStopLetsEventHandlersTakeTheDriverMutex) {
  auto scope = open();
  Fx2FirmwareModel::MeasurementScript script;
  script.dataReadyEventAfter = std::nullopt;
  script.triggerEventAfter = std::nullopt;
  model->setMeasurementScript(script);
  ASSERT_TRUE(scope->start(settingsFor(MeasureMode::Block, {true}, 100), false));
  StopWaitProbe::scope = scope.get();
  StopWaitProbe::model = model.get();
  StopWaitProbe::waits = 0;
  setUsbWaitFunction(&StopWaitProbe::wait);
  const bool stopped = scope->stop();
  setUsbWaitFunction(nullptr);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(scope->triggered.load(), 1u);
  EXPECT_EQ(StopWaitProbe::waits.load(), 1);
  EXPECT_TRUE(log.waitFor(Event::DataReady, 1));
}

TEST_F(OscilloscopeFX2Test, AFailedStopCommandLeavesTheStreamRunning) {
  auto scope = open();
  Fx2FirmwareModel::MeasurementScript script;
  script.streamRecords = 0;
  model->setMeasurementScript(script);
  ASSERT_TRUE(scope->start(settingsFor(MeasureMode::Stream, {true, true}, 1000), false));
  model->setResult(0x06, 1);
  EXPECT_FALSE(scope->stop());
  // Still running: a second start of the stream is refused.
  EXPECT_ANY_THROW(scope->startDataStream(1000, 4, 1e6, 10.0));
  model->behaveNormally(0x06);
  EXPECT_TRUE(scope->stop());
  EXPECT_NE(scope->startDataStream(1000, 4, 1e6, 10.0), 0u);
  scope->stopDataStream();
}

// Slow: the wait for a trigger event that never comes, in real time.
TEST_F(OscilloscopeFX2Test, DISABLED_BlockStopGivesUpAfterAboutOneSecond) {
  auto scope = open();
  Fx2FirmwareModel::MeasurementScript script;
  script.triggerEventAfter = std::nullopt;
  model->setMeasurementScript(script);
  ASSERT_TRUE(scope->start(settingsFor(MeasureMode::Block, {true}, 100), false));
  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(scope->stop());
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 10s);
}

TEST_F(OscilloscopeFX2Test, ForceTriggerSendsItsCommand) {
  auto scope = open();
  EXPECT_TRUE(scope->forceTrigger());
  model->setResult(0x0A, 3);
  EXPECT_FALSE(scope->forceTrigger());
}

TEST_F(OscilloscopeFX2Test, EventsBecomeOscilloscopeEventsAndStreamEventsAreIgnored) {
  auto scope = open();
  const auto& usbio = scope->getUsbio();
  for (uint32_t event : {257u, 258u, 4u, 5u, 6u})
    usbio->deviceEvent(static_cast<zorvan_usb_device_event>(event));
  ASSERT_TRUE(log.waitFor(Event::Triggered, 1));
  EXPECT_EQ(log.events(),
            (std::vector<Event>{Event::DataReady, Event::DataOverflow, Event::Triggered}));
  EXPECT_EQ(scope->triggered.load(), 1u);
  EXPECT_FALSE(scope->isRemoved());
  usbio->deviceEvent(256);
  for (int i = 0; i < 1000 && !scope->isRemoved(); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(scope->isRemoved());
}

// A data ready the device reported during one measurement, still queued
// behind a slow event handler when that measurement ends and the next
// begins, is dropped: it never counts for the new run.
TEST_F(OscilloscopeFX2Test, AnEventQueuedBehindAStopNeverCountsForTheNextRun) {
  auto scope = open();
  // Shared with the handler: it may still run for the last event when the
  // test body has ended.
  struct Hold {
    Gate held;
    Gate released;
    std::atomic<bool> holdNext{true};
  };
  auto hold = std::make_shared<Hold>();
  scope->eventSignal.connect([hold](Event, uint32_t) {
    if (hold->holdNext.exchange(false)) {
      hold->held.open();
      hold->released.waitFor(10s);
    }
  });
  const auto& usbio = scope->getUsbio();
  scope->beginRun(1);
  usbio->deviceEvent(static_cast<zorvan_usb_device_event>(6));
  ASSERT_TRUE(hold->held.waitFor(10s)) << "the trigger event never reached the handler";
  usbio->deviceEvent(static_cast<zorvan_usb_device_event>(4));
  scope->endRun(1);
  scope->beginRun(2);
  hold->released.open();
  usbio->deviceEvent(static_cast<zorvan_usb_device_event>(5));
  ASSERT_TRUE(log.waitFor(Event::DataOverflow, 1));
  EXPECT_EQ(log.events(), (std::vector<Event>{Event::Triggered, Event::DataOverflow}));
}

TEST_F(OscilloscopeFX2Test, ObjectIoReachesScopeUsbAndControllerCodes) {
  auto scope = open();
  uint8_t out[8] = {};
  uint32_t length = 8;
  EXPECT_EQ(scope->io(0x5000F, nullptr, 0, out, &length), IoResult::Done);
  EXPECT_EQ(out[4], 1);  // a period of 2^32
  length = 2;
  EXPECT_EQ(scope->io(0x40002, nullptr, 0, out, &length), IoResult::Done);
  EXPECT_EQ(out[0] | out[1] << 8, productId);
  const uint8_t eeprom = 0x51;
  length = 4;
  EXPECT_EQ(scope->io(0x4000b, &eeprom, 1, out, &length), IoResult::Done);
  EXPECT_EQ(scope->io(0x7FFFFFF, nullptr, 0, out, &length), IoResult::UnknownCode);
}

TEST_F(OscilloscopeFX2Test, StreamPacketSizeIsTheDataEndpointsOwn) {
  auto scope = open();
  EXPECT_EQ(scope->getStreamMaxPacketSize(), scope->getUsbio()->getMaxPacketSize(0x86));
  EXPECT_NE(scope->getStreamMaxPacketSize(), 0);
}

struct LinkTestLevelCase {
  const char* name;
  uint32_t mode;
  double level;
  double expected;
  uint8_t before;
  bool clearUndefined;
  uint8_t after;
};

TEST(LinkTestLevels, ResultsFollowModeToleranceAndHistory) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const LinkTestLevelCase cases[] = {
    {"mode 1 outside", 1, 0.6, 0.0, 0, false, 2},
    {"mode 1 inside", 1, 0.4, 0.0, 0, false, 1},
    {"mode 2 outside", 2, -0.6, 0.0, 1, false, 2},
    {"mode 2 keeps a 2", 2, 0.1, 0.0, 2, false, 2},
    {"mode 2 keeps a 1", 2, 0.1, 0.0, 1, false, 1},
    {"mode 2 stays undefined", 2, 0.1, 0.0, 0, false, 0},
    {"NaN cleared", 1, nan, 0.0, 2, true, 0},
    {"NaN left", 1, nan, 0.0, 2, false, 2},
    {"other modes change nothing", 3, 9.0, 0.0, 1, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t entry = c.before;
    applyLinkTestLevel(c.mode, c.level, c.expected, 0.5, c.clearUndefined, entry);
    EXPECT_EQ(entry, c.after);
  }
  EXPECT_DOUBLE_EQ(linkTestLevel(0x9000, 0x8000, 0xFFFF, false, 8.0), 0x1000 * (8.0 / 0x8000));
  EXPECT_DOUBLE_EQ(linkTestLevel(0x9000, 0x8000, 0xFFFF, true, 8.0), 0x1000 * (8.0 / 0x7FFF));
  EXPECT_DOUBLE_EQ(linkTestLevel(12, 10, 10, true, 8.0), 2.0);  // no span
}

// The levels of a block record of self-numbering samples: each channel's
// mean, from zero code 0x8000, over a span of 0x8000 codes (the full-scale
// code is not reachable) for 8 V.
TEST_F(OscilloscopeFX2Test, LinkTestEvaluatesTheMeasuredLevels) {
  auto scope = open();
  ASSERT_TRUE(scope->start(settingsFor(MeasureMode::Block, {true, false, true, true}, 64), false));
  ASSERT_TRUE(log.waitFor(Event::DataReady, 1));
  scope->rangeIndex = {1, 1, 1, 1};
  const auto level = [](uint8_t channel) {
    double sum = 0;
    for (uint32_t i = 0; i < 64; ++i)
      sum += Fx2FirmwareModel::sampleValue(channel, i);
    return (sum / 64 - 0x8000) * (TestScopeFX2::range / 0x8000);
  };
  std::vector<uint8_t> results{2, 2, 1, 1};
  const std::vector<float> expected{static_cast<float>(level(0)), 0.0f,
                                    static_cast<float>(level(2) + 1.0), 0.0f};
  scope->evaluateLinkTest(TestScopeFX2::linkTestModeLevel, expected, results, true, 0.5);
  EXPECT_EQ(results, (std::vector<uint8_t>{1, 0, 2, uint8_t(std::fabs(level(3)) > 0.5 ? 2 : 1)}));

  // A range index outside the list and a type without a mean throw.
  scope->rangeIndex = {5, 5, 5, 5};
  EXPECT_THROW(scope->evaluateLinkTest(1, expected, results, true, 0.5), std::out_of_range);
  scope->rangeIndex = {1, 1, 1, 1};
  scope->rawType = DataRawType::Int16;
  EXPECT_THROW(scope->evaluateLinkTest(1, expected, results, true, 0.5), std::invalid_argument);
}

TEST_F(OscilloscopeFX2Test, LinkTestWithoutDataLeavesOrClearsTheResults) {
  auto scope = open();
  ASSERT_TRUE(scope->start(settingsFor(MeasureMode::Block, {true, true}, 64), false));
  ASSERT_TRUE(log.waitFor(Event::DataReady, 1));
  model->stallReply(0x03);
  std::vector<uint8_t> results{2, 1};
  scope->evaluateLinkTest(1, {0.0f, 0.0f}, results, false, 0.5);
  EXPECT_EQ(results, (std::vector<uint8_t>{2, 1}));
  scope->evaluateLinkTest(1, {0.0f, 0.0f}, results, true, 0.5);
  EXPECT_EQ(results, (std::vector<uint8_t>{0, 0}));
}

}  // namespace
