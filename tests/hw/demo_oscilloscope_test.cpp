// The demo oscilloscope driver as the device object sees it: construction
// with a model's rules, the start rules per channel, data reads, the trigger
// levels and trigger objects, and its object I/O.
#include "hw/fakes/demo_test_model.h"
#include "library/support_library_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

class DemoOscilloscope : public ::testing::Test {
protected:
  static void SetUpTestSuite() { s_libraries = new SupportLibraryGuard; }
  static void TearDownTestSuite() { delete s_libraries; }

  // Starts, waits for the events the measurement ends with and returns them.
  static std::vector<Event> measure(HardwareOscilloscopeDemo& scope, EventLog& log,
                                    const OscilloscopeSettings& settings, size_t events) {
    const size_t before = log.entries().size();
    EXPECT_TRUE(scope.start(settings, false));
    EXPECT_TRUE(log.waitForCount(before + events, kEventWaitLimit));
    const std::vector<Event> all = log.events();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }

private:
  static inline SupportLibraryGuard* s_libraries = nullptr;
};

TEST_F(DemoOscilloscope, ConstructionSetsTheSignalsFromTheModelsTopRateThenAdjustsTheModel) {
  // Seven channels: the signal table repeats after six.
  auto scope = makeDemoTestScope(7);
  struct Expected {
    uint32_t type;
    double amplitude, offset, symmetry, phase;
  };
  const Expected table[] = {{1, 2.0, 1.0, 0.5, 0.0},          {3, 5.0, -1.5, 0.5, 0.0},
                            {2, 1.7, 0.4, 0.5, 23.0 / 24.0},  {3, 5.0, -0.2, 0.2, 23.0 / 24.0},
                            {2, 5.0, 0.0, 1.0, 11.0 / 12.0},  {3, 1.0, -1.0, 0.9, 11.0 / 12.0},
                            {1, 2.0, 1.0, 0.5, 0.0}};
  for (uint16_t channel = 0; channel < 7; ++channel) {
    SCOPED_TRACE(channel);
    const DemoSignalGenerator& generator = scope->getGenerator(channel);
    EXPECT_EQ(generator.getFrequency(), 40e3);  // 2 x 100 MS/s / 5000
    EXPECT_EQ(generator.getSignalType(), table[channel].type);
    EXPECT_EQ(generator.getAmplitude(), table[channel].amplitude);
    EXPECT_EQ(generator.getOffset(), table[channel].offset);
    EXPECT_EQ(generator.getSymmetry(), table[channel].symmetry);
    EXPECT_EQ(generator.getPhase(), table[channel].phase);
  }

  const OscilloscopeCapabilities& capabilities = scope->getCapabilities();
  EXPECT_EQ(capabilities.segmentCountMax, 1u);
  EXPECT_EQ(capabilities.measureModes, 0b11u);
  for (const ChannelCapabilities& channel : capabilities.channels) {
    EXPECT_EQ(channel.bandwidths, std::vector<double>{2e8});
    EXPECT_EQ(channel.triggerKinds, 0x7dffu);
    for (uint32_t kind = 0; kind < 15; ++kind) {
      const bool none = kind == 2 || kind == 3 || kind == 5 || kind == 6;
      EXPECT_EQ(channel.triggerConditions[kind], none ? 0u : 0b11111u) << kind;
    }
  }
  EXPECT_EQ(scope->getInfo().name, "Demo test model");
  EXPECT_EQ(scope->getInfo().serialNumber, 7u);
  EXPECT_TRUE(std::dynamic_pointer_cast<AbstractHardwareOscilloscopeVerify>(scope->getVerify()));
  EXPECT_FALSE(scope->hasBattery.load());
  EXPECT_EQ(scope->batteryCharge.load(), -1);

  // A streaming model gains block mode; its signals follow its stream rate.
  auto streaming = makeDemoTestScope(2, 0, &buildStreamOnlyTestModel);
  EXPECT_EQ(streaming->getCapabilities().measureModes, 0b11u);
  EXPECT_EQ(streaming->getGenerator(0).getFrequency(), 2 * 20e6 / 5000);
}

TEST_F(DemoOscilloscope, TheConstructionWordGivesTheBatteryAndTheObjectIoAnswer) {
  auto scope = makeDemoTestScope(2, 0xA501);
  EXPECT_TRUE(scope->hasBattery.load());
  EXPECT_EQ(scope->batteryCharge.load(), 75);
  EXPECT_EQ(scope->batteryTimeToFull.load(), 30);
  EXPECT_TRUE(scope->batteryCharging.load());
  EXPECT_TRUE(scope->batteryChargerConnected.load());
  EXPECT_EQ(scope->batteryTimeToEmpty.load(), -1);
  EXPECT_FALSE(scope->batteryBroken.load());

  const uint8_t channel[2] = {9, 0};  // not looked at
  uint8_t out[2] = {0, 0};
  uint32_t outLength = 1;
  EXPECT_EQ(scope->io(0x50001, channel, 2, out, &outLength), IoResult::Done);
  EXPECT_EQ(out[0], 0xA5);
  EXPECT_EQ(outLength, 1u);

  struct Case {
    const char* name;
    uint32_t code;
    uint32_t inLength;
    bool withOutput;
    uint32_t outLength;
    uint32_t result;
  };
  const Case cases[] = {
      {"0x50001 one input byte", 0x50001, 1, true, 1, IoResult::WrongInput},
      {"0x50001 no input", 0x50001, 0, true, 1, IoResult::WrongInput},
      {"0x50001 output of two", 0x50001, 2, true, 2, IoResult::WrongInput},
      {"0x50001 no output", 0x50001, 2, false, 0, IoResult::WrongInput},
      {"0x1090001 two input bytes", 0x1090001, 2, false, 0, IoResult::WrongInput},
      {"0x1090001 no input", 0x1090001, 0, false, 0, IoResult::WrongInput},
      {"0x1090001 with output", 0x1090001, 1, true, 1, IoResult::WrongOutput},
      {"0x1090001 right", 0x1090001, 1, false, 0, IoResult::Done},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t in[2] = {1, 0};
    uint32_t length = c.outLength;
    EXPECT_EQ(scope->io(c.code, c.inLength == 0 ? nullptr : in, c.inLength,
                        c.withOutput ? out : nullptr, c.withOutput ? &length : nullptr),
              c.result);
  }
  EXPECT_TRUE(scope->endSimulation.load());
  const uint8_t off = 0;
  EXPECT_EQ(scope->io(0x1090001, &off, 1, nullptr, nullptr), IoResult::Done);
  EXPECT_FALSE(scope->endSimulation.load());
  // Other codes reach the bases.
  uint8_t bus = 7;
  uint32_t busLength = 1;
  EXPECT_EQ(scope->io(0x50013, nullptr, 0, &bus, &busLength), IoResult::Done);
  EXPECT_EQ(bus, 0);
}

TEST_F(DemoOscilloscope, AModelRuleThatThrowsFailsTheConstructionWithoutLeavingItsThread) {
  const OscilloscopeCapabilitiesBuilder failing = [](OscilloscopeCapabilities&,
                                                     const HardwareInfo&) {
    throw std::runtime_error("unknown product id");
  };
  EXPECT_THROW(makeDemoTestScope(2, 0, failing), std::runtime_error);
}

TEST_F(DemoOscilloscope, StartRequestsAMeasurementOnlyFromIdle) {
  auto scope = makeDemoTestScope(2);
  EventLog log(*scope);
  OscilloscopeSettings settings = demoTestSettings(2, MeasureMode::Block, 100, 1e3);

  // Only prepares: nothing is configured, nothing measured.
  EXPECT_TRUE(scope->start(settings, true));
  EXPECT_EQ(scope->getDataRawType(0), static_cast<DataRawType>(0));
  EXPECT_FALSE(scope->stop());
  EXPECT_FALSE(scope->forceTrigger());

  // Waiting for ever for a trigger that cannot come: a second start gives up
  // after 100 ms.
  settings.triggerTimeout = -1;
  settings.channels[0].triggerEnabled = true;
  settings.channels[0].triggerKind = 0;
  settings.channels[0].triggerLevels = {0.99, 0.45};
  ASSERT_TRUE(scope->start(settings, false));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(scope->start(settings, false));
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, kEventWaitLimit);
  EXPECT_TRUE(scope->stop());
  EXPECT_FALSE(scope->stop());
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(DemoOscilloscope, AStopBeforeTheThreadTakesTheRequestUpFailsAndTheMeasurementRuns) {
  auto scope = makeDemoTestScope(2);
  EventLog log(*scope);
  OscilloscopeSettings settings = demoTestSettings(2, MeasureMode::Block, 10, 1e6);
  settings.linkTest = true;
  size_t expected = 0;
  int earlyStops = 0;
  for (int attempt = 0; attempt < 50; ++attempt) {
    ASSERT_TRUE(scope->start(settings, false));
    if (!scope->stop()) {
      // Not taken up yet: the LinkTest runs and reports.
      ++earlyStops;
      ++expected;
      ASSERT_TRUE(log.waitForCount(expected, kEventWaitLimit));
    }
  }
  // A stop that did succeed never lets the LinkTest report.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(log.entries().size(), expected);
  RecordProperty("early stops", earlyStops);
}

TEST_F(DemoOscilloscope, ResolutionAndCouplingChooseTheRawTypeAndCodes) {
  auto scope = makeDemoTestScope(2);
  EventLog log(*scope);
  struct Case {
    uint8_t resolution;
    uint32_t coupling;
    DataRawType type;
    int64_t zero, max;
  };
  const Case cases[] = {
      {8, kDc, DataRawType::UInt8, 128, 255},
      {9, kDc, DataRawType::UInt16, 256, 511},
      {12, kAc, DataRawType::UInt16, 2048, 4095},
      {16, kDc, DataRawType::UInt16, 32768, 65535},
      // Float samples from 0 to the range, whatever the resolution.
      {24, kResistance, DataRawType::Float32, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.resolution));
    OscilloscopeSettings settings = demoTestSettings(2, MeasureMode::Block, 1000, 1e6, c.resolution);
    for (ChannelSettings& channel : settings.channels) {
      channel.coupling = c.coupling;
      channel.rangeIndex = c.coupling == kResistance ? kRange4 : kRange8V;
    }
    EXPECT_EQ(measure(*scope, log, settings, 1), std::vector<Event>{Event::DataReady});
    for (uint16_t channel = 0; channel < 2; ++channel) {
      EXPECT_EQ(scope->getDataRawType(channel), c.type);
      EXPECT_EQ(scope->getDataRawValueMin(channel), 0);
      EXPECT_EQ(scope->getDataRawValueZero(channel), c.zero);
      EXPECT_EQ(scope->getDataRawValueMax(channel), c.max);
    }
    if (c.type == DataRawType::Float32) {
      std::vector<float> samples(1000, -1);
      void* buffers[2] = {samples.data(), nullptr};
      EXPECT_EQ(scope->getData(buffers, 2, 0, 1000), 1000u);
      for (const float sample : samples) {
        ASSERT_GE(sample, 0.0f);
        ASSERT_LE(sample, 4.0f);
      }
    }
  }

  // Above 16 bits integer samples are refused, even beside a float channel.
  OscilloscopeSettings mixed = demoTestSettings(2, MeasureMode::Block, 1000, 1e6, 17);
  mixed.channels[0].coupling = kResistance;
  mixed.channels[0].rangeIndex = kRange4;
  try {
    scope->start(mixed, false);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Unsupported resolution");
  }
  OscilloscopeSettings badRange = demoTestSettings(2, MeasureMode::Block, 1000, 1e6);
  badRange.channels[1].rangeIndex = 99;
  EXPECT_THROW(scope->start(badRange, false), std::out_of_range);
  EXPECT_FALSE(scope->stop());
}

TEST_F(DemoOscilloscope, GetDataCopiesOnlyEnabledChannelsBelowTheGivenCount) {
  auto scope = makeDemoTestScope(4);
  EventLog log(*scope);
  OscilloscopeSettings settings = demoTestSettings(4, MeasureMode::Block, 100, 1e6);
  settings.channels[1].enabled = false;
  ASSERT_EQ(measure(*scope, log, settings, 1), std::vector<Event>{Event::DataReady});

  std::vector<uint8_t> first(100, 0), second(100, 0xEE);
  // Exactly two pointers: the sanitizer sees any look at a third.
  auto buffers = std::make_unique<void*[]>(2);
  buffers[0] = first.data();
  buffers[1] = second.data();
  EXPECT_EQ(scope->getData(buffers.get(), 2, 0, 100), 100u);
  EXPECT_NE(first, std::vector<uint8_t>(100, 0));
  EXPECT_EQ(second, std::vector<uint8_t>(100, 0xEE));

  // A part of the record.
  std::vector<uint8_t> part(10, 0);
  void* partBuffers[1] = {part.data()};
  EXPECT_EQ(scope->getData(partBuffers, 1, 90, 10), 10u);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), first.begin() + 90));
  // No buffer list: nothing to copy into.
  EXPECT_EQ(scope->getData(nullptr, 4, 0, 100), 100u);
}

// A channel that is off makes no samples, but its signal moves on with the
// others: switched on again, it continues where they are.
TEST_F(DemoOscilloscope, AChannelThatIsOffKeepsItsPlaceInItsSignal) {
  auto scope = makeDemoTestScope(2);
  EventLog log(*scope);
  for (uint16_t channel = 0; channel < 2; ++channel) {
    scope->getGenerator(channel).setSignalType(1);
    scope->getGenerator(channel).setFrequency(1000);
  }
  for (const uint32_t mode : {MeasureMode::Block, MeasureMode::Stream}) {
    OscilloscopeSettings settings = demoTestSettings(2, mode, 500, 1e6);
    settings.channels[0].enabled = false;
    // Counted before the start: the block's one event may come before the
    // start returns.
    const size_t before = log.entries().size();
    ASSERT_TRUE(scope->start(settings, false));
    ASSERT_TRUE(log.waitForCount(before + 1, kEventWaitLimit));
    scope->stop();
    EXPECT_GT(scope->getGenerator(1).getPosition(), 0u);
    EXPECT_EQ(scope->getGenerator(0).getPosition(), scope->getGenerator(1).getPosition())
        << "measure mode " << mode;
  }
}

TEST_F(DemoOscilloscope, StreamReadsAlternateBetweenTheTwoBuffers) {
  auto scope = makeDemoTestScope(1);
  EventLog log(*scope);
  // A square of 1000 samples per period read in chunks of half a period:
  // every chunk is the complement of the one before.
  DemoSignalGenerator& generator = scope->getGenerator(0);
  generator.setSignalType(3);
  generator.setFrequency(1000);
  generator.setOffset(0);
  generator.setNoiseEnabled(false);
  const OscilloscopeSettings settings = demoTestSettings(1, MeasureMode::Stream, 500, 1e6);
  ASSERT_TRUE(scope->start(settings, false));
  ASSERT_TRUE(log.waitForCount(2, kEventWaitLimit));

  std::vector<std::vector<uint8_t>> chunks;
  for (size_t k = 0; k < 3; ++k) {
    ASSERT_TRUE(log.waitForCount(k + 2, kEventWaitLimit));
    std::vector<uint8_t> chunk(500);
    void* buffers[1] = {chunk.data()};
    scope->getData(buffers, 1, 0, 500);
    chunks.push_back(chunk);
  }
  EXPECT_TRUE(scope->stop());
  const auto complements = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t mismatches = 0;
    for (size_t i = 0; i < a.size(); ++i)
      mismatches += a[i] == b[i] ? 1 : 0;
    return mismatches <= 2;  // a phase exactly on an edge may round either way
  };
  EXPECT_TRUE(complements(chunks[0], chunks[1]));
  EXPECT_TRUE(complements(chunks[1], chunks[2]));
}

// Levels of a rising edge at 0.3 on an 8-bit channel of the 8 V range, and
// of every other kind, with the second level where the device object leaves
// it unused.
TEST_F(DemoOscilloscope, OneLevelKindsIgnoreTheSecondLevelAndShiftedLevelsAreClamped) {
  auto scope = makeDemoTestScope(1);
  EventLog log(*scope);
  struct Case {
    uint32_t kind;
    double upper, lower;
  };
  // 8 bits: span 256, base 0; 0.3 gives 76.8 -> 77, 0.45 gives 115.2 -> 115.
  const Case cases[] = {{0, 77, 77},  {1, 77, 77},   {4, 77, 77},   {7, 77, 77},
                        {8, 77, 77},  {13, 77, 77},  {14, 77, 77},  {2, 115, 77},
                        {3, 115, 77}, {5, 115, 77},  {6, 115, 77},  {10, 115, 77}};
  OscilloscopeSettings settings = demoTestSettings(1, MeasureMode::Block, 10, 1e6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    settings.channels[0].triggerKind = c.kind;
    settings.channels[0].triggerLevels = {0.3, 0.45};
    settings.channels[0].triggerHysteresis = {0.5, 0.01};
    ASSERT_EQ(measure(*scope, log, settings, 1), std::vector<Event>{Event::DataReady});
    const auto levels = scope->getTriggerLevels(0, false);
    EXPECT_EQ(levels[0], c.upper);
    EXPECT_EQ(levels[3], c.lower);
    // Hysteresis 0.5 is 128 codes: clamped to the codes 0 and 255.
    if (c.upper == c.lower) {
      EXPECT_EQ(levels[1], 205);
      EXPECT_EQ(levels[2], 0);
    }
  }

  // In volts, and float samples: clamped to what the channel shows.
  settings.channels[0].triggerKind = 0;
  settings.channels[0].triggerHysteresis = {0.5, 0};
  ASSERT_EQ(measure(*scope, log, settings, 1), std::vector<Event>{Event::DataReady});
  const auto volts = scope->getTriggerLevels(0, true);
  EXPECT_DOUBLE_EQ(volts[0], 0.3 * 16 - 8);
  EXPECT_DOUBLE_EQ(volts[1], 0.3 * 16 - 8 + 8);
  EXPECT_DOUBLE_EQ(volts[2], -8.0);  // clamped to the range
  settings.channels[0].coupling = kResistance;
  settings.channels[0].rangeIndex = kRange4;
  ASSERT_EQ(measure(*scope, log, settings, 1), std::vector<Event>{Event::DataReady});
  const auto floats = scope->getTriggerLevels(0, false);
  EXPECT_DOUBLE_EQ(floats[0], 1.2);
  EXPECT_DOUBLE_EQ(floats[1], 3.2);
  EXPECT_DOUBLE_EQ(floats[2], 0.0);
}

TEST_F(DemoOscilloscope, TriggerObjectsSaturateTheirLevelsAndTimes) {
  auto scope = makeDemoTestScope(1);
  EventLog log(*scope);
  OscilloscopeSettings settings = demoTestSettings(1, MeasureMode::Block, 10, 1e6);
  ChannelSettings& channel = settings.channels[0];

  // A level of 1.0 is one code above the top; it must not wrap to 0.
  channel.triggerKind = 0;
  channel.triggerLevels = {1.0, 0.45};
  ASSERT_EQ(measure(*scope, log, settings, 1), std::vector<Event>{Event::DataReady});
  EXPECT_EQ(scope->getTriggerLevels(0, false)[0], 256);
  auto edge = scope->makeTrigger(0);
  ASSERT_TRUE(edge);
  const uint8_t ramp[] = {0, 0, 100, 254, 255, 255};
  EXPECT_EQ(edge->search(ramp, 6), 4u);

  // 16 bits, a fraction beyond 1.
  settings.resolution = 12;
  channel.triggerLevels = {1.3, 0.45};
  ASSERT_EQ(measure(*scope, log, settings, 1), std::vector<Event>{Event::DataReady});
  auto edge16 = scope->makeTrigger(0);
  ASSERT_TRUE(edge16);
  const uint16_t ramp16[] = {0, 4000, 4094, 4095};
  EXPECT_EQ(edge16->search(ramp16, 4), 3u);

  // Times beyond the 32-bit counter saturate; a pulse longer than 40000
  // samples is never longer than the saturated time.
  settings.resolution = 8;
  channel.triggerKind = 7;
  channel.triggerLevels = {0.5, 0.45};
  channel.triggerCondition = 2;  // longer than time 1
  std::vector<uint8_t> pulse(50000, 0);
  std::fill(pulse.begin() + 100, pulse.begin() + 40200, 255);
  struct Case {
    double time;
    bool fires;
  };
  // 4295 s at 1 MS/s would wrap to 32704 samples; NaN gives 0.
  const Case cases[] = {{4295.0, false}, {1e300, false}, {std::nan(""), true}, {0.01, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    channel.triggerTimes = {c.time, 0};
    ASSERT_EQ(measure(*scope, log, settings, 1), std::vector<Event>{Event::DataReady});
    auto width = scope->makeTrigger(0);
    ASSERT_TRUE(width);
    EXPECT_EQ(width->search(pulse.data(), pulse.size()) < pulse.size(), c.fires);
  }

  // Kind 9 and kinds beyond 14 have no software trigger.
  for (const uint32_t kind : {9u, 15u, 99u}) {
    channel.triggerKind = kind;
    ASSERT_EQ(measure(*scope, log, settings, 1), std::vector<Event>{Event::DataReady});
    EXPECT_FALSE(scope->makeTrigger(0)) << kind;
  }
}

TEST_F(DemoOscilloscope, TheSmallOperationsAnswerAsADemo) {
  auto scope = makeDemoTestScope(2);
  EXPECT_FALSE(scope->isTriggerInputTriggered(0));
  EXPECT_FALSE(scope->isRangeMaxReachable(0));
  EXPECT_TRUE(scope->setEarthLockEnabled(0, true));
  EXPECT_TRUE(scope->setEarthLockThreshold(1, 0.5));
  EXPECT_EQ(scope->getSamplePositionPeriod(), 0u);
  scope->setSamplePosition(12);
  EXPECT_EQ(scope->getSamplePosition(), 0u);
  ASSERT_NE(scope->getLinkTestData(), nullptr);
  EXPECT_EQ(*scope->getLinkTestData(), std::vector<uint8_t>(2, 0));
  EXPECT_EQ(scope->getValidPreSampleCount(), 0u);
}

}  // namespace
