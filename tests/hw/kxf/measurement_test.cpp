// The KXF driver from start to data on the in-process host: the register
// image and arming, the measurement events, trigger positions, block reads
// of numbered samples, object io and the combination's position calls.
#include "hw/kxf/kxf_measurement_fixture.h"

#include "support/python.h"
#include "usb/kxf/kxf_resistance.h"
#include "usbsim/model/fault_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

const std::vector<uint8_t> kKxfBlockArming = {
  0x77, 0x18, 0x01, 0x00, 0x00, 0x77, 0x19, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x77, 0x18, 0x01,
  0x00, 0x02, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

using KxfMeasurementTest = KxfMeasurementFixture;

TEST_F(KxfMeasurementTest, StartWritesThePlannedImageOnceAndArmsEachTime) {
  const auto s = blockSettings(1, 8, 1e8);
  ASSERT_TRUE(scope().start(s, false));
  EXPECT_EQ(scope().getAdcMode(), 2u);
  const auto& plan = scope().getAcquisitionPlan();
  EXPECT_EQ(model->acquisitionImage(),
            std::vector<uint8_t>(plan.image.begin(), plan.image.end()));
  EXPECT_EQ(model->imageWrites(), 1u);
  ASSERT_FALSE(model->commandBlocks().empty());
  EXPECT_EQ(model->commandBlocks().back(), kKxfBlockArming);
  const size_t blocks = model->commandBlocks().size();
  ASSERT_TRUE(scope().start(s, false));
  EXPECT_EQ(model->imageWrites(), 1u);
  EXPECT_EQ(model->commandBlocks().size(), blocks + 1);
  // Kind 10 and a condition a kind cannot take fail before the image.
  for (auto [kind, condition] : {std::pair{10u, 0u}, {2u, 3u}, {7u, 0u}}) {
    auto bad = s;
    bad.channels[0].triggerKind = kind;
    bad.channels[0].triggerCondition = condition;
    bad.recordLength = 2000;
    EXPECT_FALSE(scope().start(bad, false)) << kind;
    EXPECT_EQ(model->imageWrites(), 1u);
    EXPECT_EQ(model->commandBlocks().size(), blocks + 1);
  }
  // Modes by resolution and rate; 10 bits has none.
  struct Case {
    uint8_t bits;
    double rate;
    uint32_t mode;
    bool started;
  } cases[] = {{8, 3e8, 1, true}, {8, 2e8, 2, true}, {14, 1e6, 5, true}, {12, 5e8, 3, true},
               {10, 1e6, 2, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(scope().start(blockSettings(1, c.bits, c.rate), false), c.started) << int{c.bits};
    if (c.started) {
      EXPECT_EQ(scope().getAdcMode(), c.mode) << int{c.bits} << " " << c.rate;
    }
  }
}

TEST_F(KxfMeasurementTest, FrontEndsFollowTheCalibrationTablesInEveryMode) {
  struct ModeCase {
    uint32_t mode;
    uint8_t bits;
    double rate;
  } modes[] = {{0, 8, 1e9}, {1, 8, 3e8}, {2, 8, 1e8}, {3, 12, 5e8},
               {4, 12, 1.5e8}, {5, 12, 1e7}, {5, 16, 1e6}, {5, 14, 1e6}};
  std::ostringstream input, got;
  for (const auto& m : modes)
    for (unsigned mask : {1u, 2u, 3u, 6u, 9u, 12u, 15u}) {
      auto s = blockSettings(mask, m.bits, m.rate);
      for (unsigned ch = 0; ch < 4; ++ch) {
        s.channels[ch].rangeIndex = (ch * 3 + mask) % 9;
        s.channels[ch].bandwidthIndex = (ch + mask) % 4;
      }
      ASSERT_TRUE(scope().start(s, true)) << m.mode << " " << mask;
      ASSERT_EQ(scope().getAdcMode(), m.mode);
      for (uint16_t ch = 0; ch < 4; ++ch) {
        input << m.mode << " " << int{m.bits} << " " << mask << " " << ch << " "
              << s.channels[ch].rangeIndex.load() << " " << s.channels[ch].bandwidthIndex << "\n";
        const auto& fe = scope().getChips().getFrontEnd(ch);
        got << fe.configuration << " " << (fe.offset & 0xFFF) << " "
            << scope().getDataRawValueMax(ch) - scope().getDataRawValueZero(ch) << "\n";
      }
    }
  EXPECT_EQ(got.str(), runPython("exec(open('" ZORVAN_SOURCE_DIR
                                 "/tests/hw/kxf/kxf_front_end_check.py').read())",
                                 input.str()));
}

TEST_F(KxfMeasurementTest, LinkTestMeasuresAtFourteenBitsAndEvaluatesEveryEnabledChannel) {
  auto s = blockSettings(0x5, 8, 1e8);
  s.linkTest = true;
  s.channels[0].triggerEnabled = false;
  ASSERT_TRUE(scope().start(s, false));
  // 2 MS/s at 14 bits: mode 5; the LinkTest range bits; 75,000 samples.
  EXPECT_EQ(scope().getAdcMode(), 5u);
  // Range bits 0x2400, and 0x800 for a DC channel.
  EXPECT_EQ(scope().getChips().getFrontEnd(0).configuration & 0xEE00, 0x2C00u);
  EXPECT_EQ(scope().getChips().getFrontEnd(1).configuration, 0x82400u);
  const bool differential = scope().getCapabilities().channels[0].isDifferential;
  EXPECT_EQ(model->i2cWritesTo(0).back(),
            (std::vector<uint8_t>{31, static_cast<uint8_t>(differential ? 3 : 1)}));
  const auto& plan = scope().getAcquisitionPlan();
  EXPECT_EQ(plan.recordLength, 75000u);
  EXPECT_EQ(plan.image[71 - 20], 0x0E);  // two channels: the time-out mode, no clocks
  EXPECT_EQ(plan.image[67 - 20], 0);
  Instruments::KxfModel::TriggerScript script;
  script.position = 100000;
  model->setTriggerScript(script);
  model->completeMeasurement();
  ASSERT_TRUE(waitForEvent(Event::DataReady, 1));
  const auto* results = scope().getLinkTestData();
  ASSERT_NE(results, nullptr);
  ASSERT_EQ(results->size(), 4u);
  EXPECT_NE((*results)[0], 0);
  EXPECT_EQ((*results)[1], 0);
  EXPECT_NE((*results)[2], 0);
  EXPECT_EQ((*results)[3], 0);
}

TEST_F(KxfMeasurementTest, DisabledChannelsGetTheIdleFrontEndAndNoFullScale) {
  auto s = blockSettings(0, 8, 1e8);
  s.channels[2].coupling = 4;
  s.channels[2].rangeIndex = 10;
  ASSERT_TRUE(scope().start(s, true));
  for (uint16_t ch = 0; ch < 4; ++ch) {
    const auto& fe = scope().getChips().getFrontEnd(ch);
    EXPECT_EQ(fe.configuration, 0x82400u) << ch;
    EXPECT_EQ(fe.offset, 0x800u) << ch;
  }
  // With no channel enabled the ADC's full scale is 0x20.
  const auto adc = model->adcRegisters();
  ASSERT_TRUE(adc.count(0x55));
  EXPECT_EQ(adc.at(0x55) & 0xFF, 0x20);
}

TEST_F(KxfMeasurementTest, TriggeredBlockGivesPositionsAndNumberedSamples) {
  auto s = blockSettings(1, 8, 1e8);
  Instruments::KxfModel::TriggerScript script;
  script.position = 1000;
  script.channelBits = 0x04;
  script.syncCounter = 500;
  measure(s, script);
  EXPECT_TRUE(scope().isChannelTriggered(0));
  EXPECT_FALSE(scope().isChannelTriggered(1));
  // (1000 - 14) x 8 plus the correction of the lowest bit (2).
  EXPECT_EQ(scope().getSamplePosition(), 7890u);
  EXPECT_EQ(scope().getSyncPosition(), 500u - 112u + 2u);
  EXPECT_EQ(scope().getSyncOffset(), 140u + 2u);
  EXPECT_EQ(scope().getValidPreSampleCount(), 200u);
  EXPECT_EQ(scope().getSamplesPerClock(), 8u);
  uint32_t value = 0;
  uint32_t length = 4;
  EXPECT_EQ(scope().io(0x5001B, nullptr, 0, reinterpret_cast<uint8_t*>(&value), &length),
            IoResult::Done);
  EXPECT_EQ(value, 142u);
  EXPECT_EQ(scope().io(0x5000B, nullptr, 0, reinterpret_cast<uint8_t*>(&value), &length),
            IoResult::Done);
  EXPECT_EQ(value, 390u);
  std::vector<uint8_t> samples(1000);
  void* buffers[4] = {samples.data(), nullptr, nullptr, nullptr};
  ASSERT_EQ(scope().readData(buffers, 4, 0, 1000), 1000u);
  const uint32_t period = 0x10000000;
  for (uint32_t i = 0; i < 1000; ++i)
    ASSERT_EQ(samples[i], Instruments::KxfModel::blockSample(0, (period + 7890 - 200 + i) % period,
                                                             false))
      << i;
  // A failed bulk read gives nothing.
  model->failNextBlockRead();
  EXPECT_EQ(scope().readData(buffers, 4, 0, 1000), 0u);
}

// The status keeps its bits until the next start, so a late or repeated
// measurement event sees them again; it must neither report the run twice
// nor rewrite positions a reader may be using.
TEST_F(KxfMeasurementTest, RepeatedMeasurementEventsReportTheRunOnce) {
  Instruments::KxfModel::TriggerScript script;
  script.position = 1000;
  script.channelBits = 0x01;
  measure(blockSettings(1, 8, 1e8), script);
  const uint64_t position = scope().getSamplePosition();
  script.position = 3000;
  model->setTriggerScript(script);
  model->fireTrigger();
  model->completeMeasurement();
  // Events are handled in order: once this one has come, so have the two.
  model->raiseEarthLock(0x01);
  ASSERT_TRUE(waitForEvent(Event::EarthLockError));
  const auto all = seenEvents();
  const auto count = [&](Event event) {
    return std::count_if(all.begin(), all.end(), [&](const auto& e) { return e.first == event; });
  };
  EXPECT_EQ(count(Event::Triggered), 1);
  EXPECT_EQ(count(Event::DataReady), 1);
  EXPECT_EQ(scope().getSamplePosition(), position);
}

// A combination starts its master initialising only, arms the others, then
// arms the master. Until armed, the status still shows the run before: a
// late measurement event of that run must not report it as the new one's.
TEST_F(KxfMeasurementTest, ALateEventBeforeTheArmingReportsNothing) {
  const OscilloscopeSettings s = blockSettings(1, 8, 1e8);
  Instruments::KxfModel::TriggerScript script;
  script.position = 1000;
  script.channelBits = 0x01;
  measure(s, script);
  ASSERT_TRUE(scope().start(s, true));
  // The run before's late event: the status is unchanged until the arming.
  model->completeMeasurement();
  // Events are handled in order: once this one has come, so has the late one.
  model->raiseEarthLock(0x01);
  ASSERT_TRUE(waitForEvent(Event::EarthLockError));
  EXPECT_EQ(seen(Event::Triggered), 1u);
  EXPECT_EQ(seen(Event::DataReady), 1u);

  // Armed, the new run reports once, with its own position.
  ASSERT_TRUE(scope().start(s, false));
  script.position = 3000;
  triggerAndComplete(script);
  EXPECT_EQ(seen(Event::Triggered), 2u);
  EXPECT_EQ(seen(Event::DataReady), 2u);
  EXPECT_EQ(scope().getSamplePosition(), (3000u - 14u) * 8u);
}

struct BlockCase {
  unsigned mask;
  uint8_t bits;
  double rate;
  uint32_t position;  // register 9
  uint32_t start;
  uint32_t length;
};

TEST_F(KxfMeasurementTest, BlockReadsMatchNumpyAcrossLayouts) {
  const BlockCase cases[] = {
    {0x1, 8, 1e8, 1000, 0, 700},        {0x1, 12, 1e7, 2000, 17, 300},
    {0x5, 8, 1e8, 3000, 5, 513},        {0x6, 12, 1e7, 4000, 0, 257},
    {0x7, 8, 1e8, 5000, 3, 333},        {0xF, 12, 1e7, 100, 1, 640},
    {0xF, 8, 1e8, 60, 0, 128},
    // Positions near the end of the memory's period.
    {0x1, 8, 1e8, (0x10000000u - 40) / 8 + 14, 0, 900},
    {0x3, 12, 1e7, (0x10000000u / 4 - 30) / 4 + 14, 2, 400},
  };
  std::ostringstream input;
  std::vector<std::vector<uint16_t>> got;
  for (const auto& c : cases) {
    auto s = blockSettings(c.mask, c.bits, c.rate);
    s.channels[0].triggerEnabled = false;
    for (unsigned ch = 0; ch < 4; ++ch)
      if ((c.mask >> ch) & 1) {
        s.channels[ch].triggerEnabled = true;
        s.channels[ch].triggerKind = 0;
        break;
      }
    Instruments::KxfModel::TriggerScript script;
    script.position = c.position;
    script.channelBits = 0x01;
    measure(s, script);
    const bool wide = c.bits != 8;
    const uint32_t lanes = __builtin_popcount(c.mask) < 3 ? __builtin_popcount(c.mask) : 4;
    const uint32_t period = 0x10000000 / (lanes * (wide ? 2 : 1));
    std::vector<std::vector<uint8_t>> storage(4);
    void* buffers[4] = {};
    for (unsigned ch = 0; ch < 4; ++ch)
      if ((c.mask >> ch) & 1) {
        storage[ch].resize(c.length * (wide ? 2 : 1));
        buffers[ch] = storage[ch].data();
      }
    ASSERT_EQ(scope().readData(buffers, 4, c.start, c.length), c.length);
    for (unsigned ch = 0; ch < 4; ++ch) {
      if (!((c.mask >> ch) & 1))
        continue;
      input << period << " " << c.start << " " << scope().getSamplePosition() << " "
            << scope().getAcquisitionPlan().preSamples << " " << c.length << " " << ch << " "
            << (wide ? 1 : 0) << "\n";
      std::vector<uint16_t> values(c.length);
      for (uint32_t i = 0; i < c.length; ++i)
        values[i] = wide ? static_cast<uint16_t>(storage[ch][2 * i] | storage[ch][2 * i + 1] << 8)
                         : storage[ch][i];
      got.push_back(values);
    }
  }
  const std::string expected = runPython(R"(
import sys
import numpy as np
for line in sys.stdin:
    P, start, pos, pre, n, ch, wide = (int(v) for v in line.split())
    where = (start + P + pos - pre + np.arange(n, dtype=np.int64)) % P
    if wide:
        values = (where + 4099 * ch) & 0xFFFF
    else:
        values = (where + 37 * ch) & 0xFF
    print(" ".join(str(int(v)) for v in values))
)",
                                         input.str());
  std::istringstream lines(expected);
  for (const auto& values : got) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    std::istringstream numbers(line);
    for (size_t i = 0; i < values.size(); ++i) {
      unsigned v = 0;
      numbers >> v;
      ASSERT_EQ(values[i], v) << "sample " << i << " of " << line.substr(0, 40);
    }
  }
}

TEST_F(KxfMeasurementTest, TriggerBeforeTheFixedOffsetKeepsNoPreSamples) {
  // A trigger position below the fixed offset of 48 samples: nothing
  // before the trigger was kept, and the count does not wrap to the top.
  auto s = blockSettings(1, 8, 1e8);
  Instruments::KxfModel::TriggerScript script;
  script.position = 15;
  measure(s, script);
  ASSERT_EQ(scope().getSamplePosition(), 8u);
  EXPECT_EQ(scope().getValidPreSampleCount(), 0u);
}

TEST_F(KxfMeasurementTest, CorrectionForTimeOutAndInputs) {
  auto s = blockSettings(1, 8, 1e8);
  Instruments::KxfModel::TriggerScript script;
  script.position = 500;
  script.causes = 0x02;  // time-out
  measure(s, script);
  EXPECT_TRUE(scope().isTimeoutTriggered());
  EXPECT_EQ(scope().getSamplePosition(), (500u - 14) * 8 + 40);
  // Trigger input 0 of kind 0 (rising): the highest bit of register 24.
  s.triggerInputs = {{true, 0}, {false, 0}};
  s.channels[0].triggerEnabled = false;
  script = {};
  script.position = 500;
  script.causes = 0x08;
  script.inputBits = {0x06, 0};
  measure(s, script);
  EXPECT_TRUE(scope().isTriggerInputTriggered(0x300100));
  EXPECT_FALSE(scope().isTriggerInputTriggered(0x300200));
  EXPECT_FALSE(scope().isTriggerInputTriggered(7));
  // Mode 2 at 1e8 S/s, one channel: divider 2, factor 2, branch step 8,
  // minimum step 1; bits unmasked, divisor 4, x = (8 / 4) x 1 = 2,
  // d = ceil(36 / 2); k = 9 x 8 + 18 + 2.
  EXPECT_EQ(scope().getSamplePosition(), (500u - 14) * 8 + 72 + 18 + 2);
}

// The controller's own "triggered" event reads the causes as the measurement
// event does, and the data-ready that follows still finds them.
TEST_F(KxfMeasurementTest, ControllerTriggeredEventReadsTheCauses) {
  auto s = blockSettings(1, 8, 1e8);
  s.triggerInputs = {{true, 0}, {false, 0}};
  ASSERT_TRUE(scope().start(s, false));
  Instruments::KxfModel::TriggerScript script;
  script.position = 500;
  script.channelBits = 0x04;
  script.causes = 0x08 | 0x01;
  model->setTriggerScript(script);
  model->sendEvent(6);
  ASSERT_TRUE(waitForEvent(Event::Triggered, 1));
  EXPECT_TRUE(scope().isChannelTriggered(0));
  EXPECT_TRUE(scope().isTriggerInputTriggered(0x300100));
  EXPECT_FALSE(scope().isTriggerInputTriggered(0x300200));
  EXPECT_TRUE(scope().isForceTriggered());
  EXPECT_FALSE(scope().isTimeoutTriggered());
}

TEST_F(KxfMeasurementTest, InputCorrectionOfAFastOneChannelRateDividesInDouble) {
  // 14 bits always take mode 5; at 2e8 S/s the divider and factor are 1,
  // the branch step 4 and the input divisor 8: in integers the step is 0.
  auto s = blockSettings(1, 14, 2e8);
  s.triggerInputs = {{true, 3}, {false, 0}};
  s.channels[0].triggerEnabled = false;
  Instruments::KxfModel::TriggerScript script;
  script.position = 500;
  script.causes = 0x08;
  script.inputBits = {0x0C, 0};
  measure(s, script);
  // x = 4 / 8 x 1 = 0.5, d = ceil(18 / 0.5) = 36; kind 3 takes the lowest
  // bit (2): k = 72 + 36 + 2.
  EXPECT_EQ(scope().getSamplePosition(), (500u - 14) * 8 + 110);
}

TEST_F(KxfMeasurementTest, FailedPositionReadStillEndsTheMeasurement) {
  auto s = blockSettings(1, 8, 1e8);
  ASSERT_TRUE(scope().start(s, false));
  model->fireTrigger();
  ASSERT_TRUE(waitForEvent(Event::Triggered, 1));
  // The data-ready handler reads register 8, then 9: that read stalls. The
  // trigger, already taken, is not read again.
  model->faults().add({.target = UsbSim::FaultRule::Target::Out, .endpoint = 0x01,
                       .firstByte = 'r', .nth = 2});
  model->completeMeasurement();
  ASSERT_TRUE(waitForEvent(Event::DataReady, 1)) << "the caller would wait for ever";
  model->faults().clear();
  std::vector<uint8_t> samples(100);
  void* buffers[4] = {samples.data(), nullptr, nullptr, nullptr};
  EXPECT_EQ(scope().readData(buffers, 4, 0, 100), 0u);
  EXPECT_EQ(scope().getValidPreSampleCount(), 0u);
}

TEST_F(KxfMeasurementTest, ResistanceRangesPastTheTableRowsUseTheVoltRow) {
  // Channel 3 at bandwidth 3 in mode 5: rows 9 to 13 would read past the
  // end of the offsets and spans.
  auto s = blockSettings(0x8, 14, 1e6);
  s.channels[0].triggerEnabled = false;
  s.channels[3].coupling = 4;
  s.channels[3].bandwidthIndex = 3;
  s.channels[3].rangeIndex = 10;
  ASSERT_TRUE(scope().start(s, true));
  const bool differential = scope().getCapabilities().channels[3].isDifferential;
  const uint64_t volt = kxfResistanceRange(differential, 10).voltRange;
  // The fixture's offset table: byte i is (31 i + 4) mod 256.
  const size_t at = 1062 + 2 * ((3 * 4 + 3) * 9 + volt);
  const auto byteAt = [](size_t i) { return static_cast<uint16_t>((i * 31 + 4) & 0xFF); };
  EXPECT_EQ(scope().getChips().getFrontEnd(3).offset & 0xFFF,
            static_cast<uint16_t>(byteAt(at) | byteAt(at + 1) << 8) & 0xFFF);
  // Row 8 still reads the table's own row.
  s.channels[3].rangeIndex = 8;
  ASSERT_TRUE(scope().start(s, true));
  const size_t own = 1062 + 2 * ((3 * 4 + 3) * 9 + 8);
  EXPECT_EQ(scope().getChips().getFrontEnd(3).offset & 0xFFF,
            static_cast<uint16_t>(byteAt(own) | byteAt(own + 1) << 8) & 0xFFF);
}

TEST_F(KxfMeasurementTest, StreamStartAndOverflow) {
  auto s = blockSettings(0x7, 8, 1e7);
  s.measureMode = MeasureMode::Stream;
  s.recordLength = 4096;
  s.channels[0].triggerEnabled = false;
  ASSERT_TRUE(scope().start(s, false));
  EXPECT_EQ(model->registerValue(35), 3);
  EXPECT_EQ(model->registerValue(15), 0x50);
  EXPECT_EQ(model->registerValue(18), 0x02);
  const auto image = model->acquisitionImage();
  EXPECT_EQ(image[31 - 20], 4);
  EXPECT_EQ(image[71 - 20], 0);
  const uint32_t unit = image[0] | image[1] << 8 | image[2] << 16;
  EXPECT_GT(unit, 0u);
  EXPECT_LE(unit, 0xC000u >> 2);
  const std::vector<uint8_t> arming = {0x77, 0x13, 0x01, 0x00, 0x02, 0x77, 0x13, 0x01,
                                       0x00, 0x82, 0x77, 0x18, 0x01, 0x00, 0x0E};
  auto last = model->commandBlocks().back();
  last.resize(arming.size());
  EXPECT_EQ(last, arming);
  model->completeMeasurement();
  EXPECT_TRUE(waitForEvent(Event::DataOverflow, 1));
  EXPECT_TRUE(scope().stop());
}

TEST_F(KxfMeasurementTest, StopAndForce) {
  auto s = blockSettings(1, 8, 1e8);
  ASSERT_TRUE(scope().start(s, false));
  EXPECT_TRUE(scope().forceTrigger());
  EXPECT_EQ(model->forces(), 1u);
  // Finished: stop answers false.
  model->setStatusBits(0x04);
  EXPECT_FALSE(scope().stop());
  model->setStatusBits(0x00);
  EXPECT_TRUE(scope().stop());
  // A slow record arms acquisition mode 3: a trigger the event handler has
  // not taken makes stop wait 100 times 10 ms, then give up.
  s.recordLength = 100000;
  ASSERT_TRUE(scope().start(s, false));
  ASSERT_EQ(scope().getAcquisitionPlan().acquisitionMode, 3u);
  model->setStatusBits(0x02);
  const size_t before = waits->waits().size();
  EXPECT_FALSE(scope().stop());
  const auto all = waits->waits();
  ASSERT_EQ(all.size() - before, 100u);
  EXPECT_EQ(all.back(), std::chrono::milliseconds(10));
}

// Slow: stop's real wait of about a second for a trigger nobody takes.
TEST_F(KxfMeasurementTest, DISABLED_StopWaitsInRealTimeForAnUntakenTrigger) {
  waits.reset();
  auto s = blockSettings(1, 8, 1e8);
  s.recordLength = 100000;
  ASSERT_TRUE(scope().start(s, false));
  model->setStatusBits(0x02);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(scope().stop());
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
  EXPECT_LT(elapsed, std::chrono::seconds(60));
}

TEST_F(KxfMeasurementTest, EarthLockErrorIsRaisedOnceUntilReenabled) {
  model->raiseEarthLock(0x04);
  ASSERT_TRUE(waitForEvent(Event::EarthLockError, 1));
  model->raiseEarthLock(0x04);
  model->raiseEarthLock(0x01);
  ASSERT_TRUE(waitForEvent(Event::EarthLockError, 2));
  ASSERT_TRUE(scope().setEarthLockEnabled(2, true));
  model->raiseEarthLock(0x04);
  ASSERT_TRUE(waitForEvent(Event::EarthLockError, 3));
  std::vector<uint32_t> channels;
  for (const auto& [event, value] : seenEvents())
    if (event == Event::EarthLockError)
      channels.push_back(value);
  EXPECT_EQ(channels, (std::vector<uint32_t>{2, 0, 2}));
}

TEST_F(KxfMeasurementTest, ObjectIoTable) {
  uint8_t byte = 0xAA;
  uint32_t length = 1;
  // ECHE of channel 1; a fifth channel is bad input and leaves the output.
  uint16_t channel = 1;
  EXPECT_EQ(scope().io(0x50001, reinterpret_cast<uint8_t*>(&channel), 2, &byte, &length),
            IoResult::Done);
  EXPECT_EQ(byte, 0);
  channel = 4;
  byte = 0xAA;
  EXPECT_EQ(scope().io(0x50001, reinterpret_cast<uint8_t*>(&channel), 2, &byte, &length),
            IoResult::WrongInput);
  EXPECT_EQ(byte, 0xAA);
  EXPECT_EQ(scope().io(0x50002, nullptr, 0, &byte, &length), IoResult::Done);
  EXPECT_EQ(byte, 1);
  // The high-speed supply: the device data's flag.
  EXPECT_EQ(scope().io(0x4000E, nullptr, 0, &byte, &length), IoResult::Done);
  EXPECT_EQ(byte, 1);
  length = 2;
  EXPECT_EQ(scope().io(0x4000E, nullptr, 0, &byte, &length), IoResult::WrongInput);
  // Clock trim: a double and nothing out; non-finite values are refused.
  const double trim = 1.5;
  EXPECT_EQ(scope().io(0x50018, reinterpret_cast<const uint8_t*>(&trim), 8, nullptr, nullptr),
            IoResult::Done);
  EXPECT_EQ(scope().getUserClockTrim(), 1.5);
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()})
    EXPECT_EQ(scope().io(0x50018, reinterpret_cast<const uint8_t*>(&bad), 8, nullptr, nullptr),
              IoResult::WrongInput);
  EXPECT_EQ(scope().getUserClockTrim(), 1.5);
  EXPECT_EQ(scope().io(0x50018, reinterpret_cast<const uint8_t*>(&trim), 4, nullptr, nullptr),
            IoResult::WrongInput);
  length = 1;
  EXPECT_EQ(scope().io(0x50018, reinterpret_cast<const uint8_t*>(&trim), 8, &byte, &length),
            IoResult::WrongOutput);
  // Main microcontroller register 31, and the temperature from 26.
  model->setMainRegister(31, {0x5A});
  EXPECT_EQ(scope().io(0x40007, nullptr, 0, &byte, &length), IoResult::Done);
  EXPECT_EQ(byte, 0x5A);
  const uint8_t value = 0x21;
  EXPECT_EQ(scope().io(0x40008, &value, 1, nullptr, nullptr), IoResult::Done);
  EXPECT_EQ(model->i2cWritesTo(4).back(), (std::vector<uint8_t>{31, 0x21}));
  model->setMainRegister(26, {0x00, 0x04});
  float celsius = 0;
  length = 8;
  EXPECT_EQ(scope().io(0x4000D, nullptr, 0, reinterpret_cast<uint8_t*>(&celsius), &length),
            IoResult::Done);
  EXPECT_EQ(length, 4u);
  EXPECT_FLOAT_EQ(celsius, static_cast<float>((1024 * 0.0005860806 - 0.5) / 0.01));
  // A failing bus answers 1 instead of leaving object io.
  model->setI2CNoAck(0x34);
  length = 4;
  EXPECT_EQ(scope().io(0x4000D, nullptr, 0, reinterpret_cast<uint8_t*>(&celsius), &length),
            IoResult::Failed);
  EXPECT_EQ(scope().io(0x40007, nullptr, 0, &byte, &length), IoResult::WrongInput);
  length = 1;
  EXPECT_EQ(scope().io(0x40007, nullptr, 0, &byte, &length), IoResult::Failed);
  model->setI2CNoAck(std::nullopt);
  model->setI2CNoAck(0x7F);
  // Branch numbers after a start in mode 2: 0 and 0; in mode 1: 8 and 4.
  ASSERT_TRUE(scope().start(blockSettings(1, 8, 3e8), true));
  uint16_t branch = 0;
  length = 2;
  EXPECT_EQ(scope().io(0x50003, nullptr, 0, reinterpret_cast<uint8_t*>(&branch), &length),
            IoResult::Done);
  EXPECT_EQ(branch, 8);
  EXPECT_EQ(scope().io(0x50004, nullptr, 0, reinterpret_cast<uint8_t*>(&branch), &length),
            IoResult::Done);
  EXPECT_EQ(branch, 4);
  // The controller's codes still answer.
  uint16_t version[4] = {};
  length = 8;
  EXPECT_EQ(scope().io(0x4000002, nullptr, 0, reinterpret_cast<uint8_t*>(version), &length),
            IoResult::Done);
}

TEST_F(KxfMeasurementTest, DeviceDataImageWriteNeedsTheFlag) {
  std::vector<uint8_t> input(65541, 0x3C);
  input[0] = 0;
  const size_t writes = model->eepromWrites();
  EXPECT_EQ(scope().io(0x40006, input.data(), static_cast<uint32_t>(input.size()), nullptr,
                       nullptr),
            IoResult::Failed);
  EXPECT_EQ(model->eepromWrites(), writes);
  input[0] = 1;
  EXPECT_EQ(scope().io(0x40006, input.data(), static_cast<uint32_t>(input.size()), nullptr,
                       nullptr),
            IoResult::Done);
  EXPECT_GT(model->eepromWrites(), writes);
  const auto eeprom = model->eeprom();
  EXPECT_EQ(eeprom[128], 0x3C);
  EXPECT_EQ(eeprom[65535], 0x3C);
  EXPECT_EQ(scope().io(0x40006, input.data(), 65540, nullptr, nullptr), IoResult::WrongInput);
}

TEST_F(KxfMeasurementTest, SignedImagesOfOtherUnitsAreRefused) {
  const std::vector<uint8_t> own = UsbSim::loadFixture("kxf_canonical");
  std::vector<uint8_t> image(65536, 0xFF);
  std::copy(own.begin(), own.end(), image.begin());
  uint8_t same = 0xAA;
  uint32_t length = 1;
  EXPECT_EQ(scope().io(0x3000001, image.data(), 65536, &same, &length), IoResult::Done);
  EXPECT_EQ(same, 0);
  EXPECT_EQ(scope().io(0x3000001, image.data(), 65536, nullptr, nullptr), IoResult::WrongInput);
  EXPECT_EQ(scope().io(0x3000002, image.data(), 65536, &same, &length), IoResult::WrongOutput);
  EXPECT_EQ(scope().io(0x3000002, nullptr, 0, nullptr, nullptr), IoResult::WrongInput);
  // Malformed: one byte changed under the signature.
  auto broken = image;
  broken[60100] ^= 0x40;
  const size_t writes = model->eepromWrites();
  EXPECT_EQ(scope().io(0x3000002, broken.data(), 65536, nullptr, nullptr), IoResult::Failed);
  EXPECT_EQ(scope().io(0x3000002, image.data(), 1000, nullptr, nullptr), IoResult::Failed);
  EXPECT_EQ(model->eepromWrites(), writes);
  // Correctly signed, but another unit's: refused, nothing written.
  const std::vector<uint8_t> foreign = UsbSim::loadFixture("kxf_other_unit");
  std::vector<uint8_t> other(65536, 0xFF);
  std::copy(foreign.begin(), foreign.end(), other.begin());
  EXPECT_EQ(scope().io(0x3000002, other.data(), 65536, nullptr, nullptr), IoResult::Failed);
  length = 1;
  EXPECT_EQ(scope().io(0x3000001, other.data(), 65536, &same, &length), IoResult::Failed);
  EXPECT_EQ(model->eepromWrites(), writes);
  // Its own image is written.
  EXPECT_EQ(scope().io(0x3000002, image.data(), 65536, nullptr, nullptr), IoResult::Done);
  EXPECT_GT(model->eepromWrites(), writes);
}

TEST_F(KxfMeasurementTest, HighSpeedSupplyBySerialWithoutTheFlag) {
  TearDown();
  ASSERT_EQ(openWith("kxf_high_speed_serial"), 0);
  EXPECT_FALSE(scope().getDeviceData().ehss);
  uint8_t byte = 0;
  uint32_t length = 1;
  EXPECT_EQ(scope().io(0x4000E, nullptr, 0, &byte, &length), IoResult::Done);
  EXPECT_EQ(byte, 1);
}

TEST_F(KxfMeasurementTest, PositionOperations) {
  auto s = blockSettings(0x7, 8, 1e8);
  ASSERT_TRUE(scope().start(s, true));
  // Three 8-bit channels use four lanes.
  EXPECT_EQ(scope().getSamplePositionPeriod(), 67108864u);
  EXPECT_EQ(scope().getSamplesPerClock(), 2u);
  Instruments::KxfModel::TriggerScript script;
  script.position = 1000;
  script.channelBits = 0x01;
  s.recordLength = 1000;
  measure(s, script);
  const uint64_t position = scope().getSamplePosition();
  const uint64_t pre = scope().getValidPreSampleCount();
  const uint64_t period = scope().getSamplePositionPeriod();
  ASSERT_EQ(pre, 200u);
  scope().setSamplePosition(position + 5);
  EXPECT_EQ(scope().getSamplePosition(), position + 5);
  EXPECT_EQ(scope().getValidPreSampleCount(), 200u);
  // A move across the period's end either way is a wrap, not a jump.
  scope().setSamplePosition(position + period - 10);
  EXPECT_EQ(scope().getValidPreSampleCount(), 200u);
  scope().setSamplePosition(position);
  EXPECT_EQ(scope().getValidPreSampleCount(), 200u);
  // Far below: the measured count floors at 0 instead of wrapping.
  scope().setSamplePosition(position - 5000);
  EXPECT_EQ(scope().getValidPreSampleCount(), 0u);
}

TEST_F(KxfMeasurementTest, CombineModeResetsTheTrim) {
  const double trim = 2.5;
  ASSERT_EQ(scope().io(0x50018, reinterpret_cast<const uint8_t*>(&trim), 8, nullptr, nullptr),
            IoResult::Done);
  scope().setCombineMode(2);
  EXPECT_EQ(scope().getUserClockTrim(), 0.0);
  EXPECT_EQ(model->registerValue(133), 2);
  EXPECT_EQ(model->registerValue(132), 0);
}

}  // namespace
