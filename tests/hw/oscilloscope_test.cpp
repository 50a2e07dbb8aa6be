// The Oscilloscope device object over the fake drivers: the state it opens
// in, verify-then-apply of its acquisition settings with the dependent
// values, the software trigger time-out, object io and the start checks.

#include "devices/oscilloscope.h"
#include "hw/fakes/fake_hardware_oscilloscope.h"
#include "hw/non_finite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Drives a real Oscilloscope device object through its public setters and checks what it settled
// on, with a fake driver in place of the instrument. A test builds the driver, gives it other
// capabilities or a stricter verifier where needed, and only then opens the device on it. A setter
// ignores an unusable request or stores what the driver's verifier makes of it, and values that
// depend on it are verified again. The getters show the device's own view, getSettings() the
// record kept for the driver.
std::shared_ptr<Oscilloscope> open(const std::shared_ptr<FakeHardwareOscilloscope>& scope) {
  return AbstractDevice::create<Oscilloscope>(scope, false);
}

TEST(Oscilloscope, OpensABlockAndStreamDriverInBlockMode) {
  auto scope = std::make_shared<FakeHardwareOscilloscope>();
  auto device = open(scope);
  // Mode 1 is block and mode 0 is stream; a driver offering both starts in block.
  EXPECT_EQ(device->getMeasureMode(), 1u);
  EXPECT_TRUE(device->isBlockMode());
  EXPECT_EQ(device->getRecordLength(), 5000u);
  EXPECT_EQ(device->getResolution(), 8);
  EXPECT_EQ(device->getSampleRate(), 500e6);
  EXPECT_EQ(device->getAutoResolutionModes(), 7u);
  EXPECT_EQ(device->getAutoResolutionMode(), 1u);
  EXPECT_EQ(device->getSegmentCount(), 1u);
  EXPECT_EQ(device->getPreSampleRatio(), 0.0);
  EXPECT_EQ(device->getTriggerTimeout(), 0.1);
  EXPECT_EQ(device->getSettings().triggerTimeout, 0.1);
  EXPECT_EQ(device->getClockSource(), 1u);
  EXPECT_EQ(device->getClockOutput(), 0u);
  EXPECT_FALSE(device->getPresamplesValid());
  ASSERT_EQ(device->getChannelCount(), 2);
  EXPECT_EQ(device->getChannel(2), nullptr);
  for (uint16_t i = 0; i < 2; ++i) {
    const OscilloscopeChannel& channel = *device->getChannel(i);
    SCOPED_TRACE(i);
    EXPECT_TRUE(channel.getEnabled());
    EXPECT_EQ(channel.getTriggerEnabled(), i == 0);
    EXPECT_EQ(channel.getCoupling(), 0u);
    EXPECT_EQ(channel.getRange(), 80.0);
    EXPECT_EQ(channel.getBandwidth(), 2e8);
    EXPECT_EQ(channel.getTriggerKind(), 0u);
    EXPECT_TRUE(channel.getAutoRanging());
    EXPECT_EQ(channel.getTriggerLevel(0), 0.5);
    EXPECT_EQ(channel.getTriggerHysteresis(0), 0.05);
    // The fake's kinds allow no time condition but "none": the stored 2 moves to 0.
    EXPECT_EQ(channel.getTriggerCondition(), 0u);
  }
  EXPECT_EQ(device->getSettings().triggerInputs.size(), 2u);
  EXPECT_EQ(device->TriggerInputs::getCount(), 2u);
  EXPECT_EQ(device->TriggerOutputs::getCount(), 1u);
}

TEST(Oscilloscope, OpensAStreamOnlyDriverInStreamMode) {
  auto scope = std::make_shared<FakeStreamScope>();
  auto device = open(scope);
  EXPECT_EQ(device->getMeasureMode(), 0u);
  EXPECT_FALSE(device->isBlockMode());
  // Here even the stored count is 0. A device switched from block to stream keeps its stored count
  // and only reports 0.
  EXPECT_EQ(device->getSettings().segmentCount, 0u);
  EXPECT_EQ(device->getSegmentCount(), 0u);
  EXPECT_EQ(device->getTriggerTimeout(), 0.0);
  EXPECT_EQ(device->getSampleRate(), 20e6);
  EXPECT_FALSE(device->hasTrigger());
  EXPECT_EQ(device->getChannel(0)->getTriggerKind(), 15u);
  EXPECT_FALSE(device->getChannel(0)->getAutoRanging());
  EXPECT_TRUE(device->getChannel(0)->getEnabled());
}

TEST(Oscilloscope, RefusesADriverWithoutOscilloscopeVerification) {
  auto scope = std::make_shared<FakeHardwareOscilloscope>();
  scope->setVerify(nullptr);
  EXPECT_THROW(open(scope), std::invalid_argument);
  EXPECT_THROW(AbstractDevice::create<Oscilloscope>(std::shared_ptr<FakeHardwareOscilloscope>(),
                                                    false),
               std::invalid_argument);
}

TEST(Oscilloscope, ClockFrequenciesTakeTheNearestEntry) {
  OscilloscopeCapabilities capabilities = fakeCapabilities();
  capabilities.clockSourceFrequencies = {10e6, 20e6};
  capabilities.clockOutputFrequencies = {10e6, 20e6};
  auto device = open(std::make_shared<FakeHardwareOscilloscope>(capabilities));
  // Only the external source and the fixed-frequency output have frequencies.
  device->setClockSourceFrequency(20e6);
  EXPECT_EQ(device->getClockSourceFrequency(), 0.0);
  EXPECT_TRUE(device->getClockSourceFrequencies().empty());
  device->setClockSource(0);
  device->setClockOutput(2);
  device->setClockOutput(1);  // not in the mask
  EXPECT_EQ(device->getClockOutput(), 2u);
  EXPECT_EQ(device->getClockSourceFrequencies().size(), 2u);
  // 15 MHz lies midway between the entries and goes to the higher one; 14.9 MHz is 4.9 from the
  // lower and 5.1 from the higher, so it goes down. Requests outside the list, 5 and 25 MHz, take
  // the entry at that end.
  const struct {
    double request;
    double expected;
  } cases[] = {{15e6, 20e6}, {14.9e6, 10e6}, {5e6, 10e6}, {25e6, 20e6}, {20e6, 20e6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    device->setClockSourceFrequency(c.request);
    device->setClockOutputFrequency(c.request);
    EXPECT_EQ(device->getClockSourceFrequency(), c.expected);
    EXPECT_EQ(device->getClockOutputFrequency(), c.expected);
  }
  // NaN is nearest to nothing, so it is ignored and the 20 MHz from the last case stays.
  device->setClockSourceFrequency(kNaN);
  EXPECT_EQ(device->getClockSourceFrequency(), 20e6);
}

TEST(Oscilloscope, TimeOutsBeyondTheInstrumentAreTimedInSoftware) {
  auto scope = std::make_shared<FakeHardwareOscilloscope>();
  scope->installFakeVerify().timeoutMax = 10;
  auto device = open(scope);
  // With an instrument limit of 10 s, 12.345 is rounded to 12.35 and timed by the device, and 4e7
  // is cut to 31,536,000 s, which is 365 days. 10.004 rounds to 10 and still goes to the
  // instrument, so the choice is made on the rounded value. -1 asks to wait for ever and is kept,
  // while -0.5 and NaN become 0.
  const struct {
    double request;
    double timeout;
    // What the driver is given. A -1 beside a positive time-out means that the instrument waits
    // without end and the device forces the trigger itself.
    double toInstrument;
  } cases[] = {
      {12.345, 12.35, -1}, {4e7, 31'536'000, -1}, {8, 8, 8}, {-1, -1, -1}, {-0.5, 0, 0},
      {10, 10, 10},        {10.004, 10, 10},      {kNaN, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_DOUBLE_EQ(device->verifyTriggerTimeout(c.request), c.timeout);
    device->setTriggerTimeout(c.request);
    EXPECT_DOUBLE_EQ(device->getTriggerTimeout(), c.timeout);
    EXPECT_DOUBLE_EQ(device->getSettings().triggerTimeout, c.toInstrument);
  }
  // Outside block mode there is no time-out.
  EXPECT_EQ(device->verifyTriggerTimeoutEx(0, 5, 1e6), 0.0);
  device->setMeasureMode(0);
  EXPECT_EQ(device->getTriggerTimeout(), 0.0);
}

TEST(Oscilloscope, SoftwareTimeOutIsArmedWithThePreSampleTime) {
  auto scope = std::make_shared<FakeHardwareOscilloscope>();
  scope->installFakeVerify().timeoutMax = 10;
  auto device = open(scope);
  device->setAutoResolutionMode(0);
  device->setRecordLength(10000);
  device->setSampleRate(1e6);
  device->setPreSampleRatio(0.2);
  EXPECT_TRUE(device->setPresamplesValid(true));
  device->setTriggerTimeout(12.35);
  device->start();
  // 0.2 of 10000 samples is 2000, which take 2 ms at 1 MHz. The timer gets 12.35 + 0.002 s, which
  // leaves the pre-samples time to fill.
  EXPECT_DOUBLE_EQ(device->getArmedTimeoutDelay(), 12.352);
  EXPECT_EQ(scope->lastStartSettings().triggerTimeout, -1.0);
  EXPECT_TRUE(device->stop());
  EXPECT_EQ(device->getArmedTimeoutDelay(), 0.0);
  // An instrument time-out arms nothing.
  device->setTriggerTimeout(5);
  device->start();
  EXPECT_EQ(device->getArmedTimeoutDelay(), 0.0);
  EXPECT_TRUE(device->stop());
}

TEST(Oscilloscope, SampleRateChangesReverifyTheirDependants) {
  auto scope = std::make_shared<FakeHardwareOscilloscope>();
  FakeOscilloscopeVerify& verify = scope->installFakeVerify();
  verify.delaySamples = 1e6;  // at most a million sample periods of delay
  auto device = open(scope);
  // Keeps the 8 bits chosen at opening for the whole test; their limit of 500 MHz is what the last
  // step runs into.
  device->setAutoResolutionMode(0);
  device->setSampleRate(1e6);
  ASSERT_TRUE(device->hasTriggerDelay());
  device->setTriggerDelay(0.5);
  EXPECT_EQ(device->getTriggerDelay(), 0.5);
  // One million sample periods at 1 MHz last 1 s, so 0.5 s is allowed. At 4 MHz they last 0.25 s
  // and the stored delay is cut.
  EXPECT_EQ(device->getTriggerDelayMax(), 1.0);

  // A rate that verifies to the present one touches nothing else.
  const int delays = verify.delayCalls, timeouts = verify.timeoutCalls;
  // Doubles near 1e6 lie about 1.16e-10 apart, so this request really is the next double and not
  // 1e6 itself. The device must still take it as the present rate, which the call counts show.
  device->setSampleRate(1e6 + 1e-10);
  EXPECT_EQ(verify.delayCalls, delays);
  EXPECT_EQ(verify.timeoutCalls, timeouts);

  // A faster rate shortens the longest delay: the stored one follows.
  device->setSampleRate(4e6);
  EXPECT_EQ(device->getSampleRate(), 4e6);
  EXPECT_EQ(device->getTriggerDelay(), 0.25);

  // Rates above the resolution's limit are clipped to it.
  device->setSampleRate(1e12);
  EXPECT_EQ(device->getSampleRate(), 500e6);
  EXPECT_EQ(device->getSampleRateMax(), 500e6);
}

TEST(Oscilloscope, ResolutionAndAutoResolution) {
  auto scope = std::make_shared<FakeHardwareOscilloscope>();
  FakeOscilloscopeVerify& verify = scope->installFakeVerify();
  auto device = open(scope);
  // Auto resolution picks the best native resolution for the rate.
  device->setSampleRate(50e6);
  // Mode 1 considers native resolutions only and finds 12 bits for 50 MHz; mode 2 admits enhanced
  // ones too and gets 14.
  EXPECT_EQ(device->getResolution(), 12);
  // Under auto resolution the maximum is the one over all resolutions, since a faster rate simply
  // lowers the resolution. Once it is off, the limit is that of the resolution in force: 50 MHz
  // for 14 bits.
  EXPECT_EQ(device->getSampleRateMax(), 500e6);
  device->setAutoResolutionMode(2);
  EXPECT_EQ(device->getResolution(), 14);
  // Switching auto resolution off verifies nothing again.
  const int calls = verify.sampleRateCalls;
  device->setAutoResolutionMode(0);
  EXPECT_EQ(verify.sampleRateCalls, calls);
  EXPECT_EQ(device->getResolution(), 14);
  EXPECT_TRUE(device->isResolutionEnhanced());
  EXPECT_EQ(device->getSampleRateMax(), 50e6);
  // The present resolution chosen by hand still ends auto resolution.
  device->setAutoResolutionMode(1);
  ASSERT_EQ(device->getAutoResolutionMode(), 1u);
  device->setResolution(device->getResolution());
  EXPECT_EQ(device->getAutoResolutionMode(), 0u);
  // A new resolution verifies the rate again; unknown ones are ignored.
  device->setResolution(16);
  EXPECT_EQ(device->getResolution(), 16);
  EXPECT_EQ(device->getSampleRate(), 10e6);
  device->setResolution(10);
  EXPECT_EQ(device->getResolution(), 16);
  EXPECT_FALSE(device->isResolutionEnhancedEx(10));
  device->setAutoResolutionMode(5);
  EXPECT_EQ(device->getAutoResolutionMode(), 0u);
}

TEST(Oscilloscope, MeasureModeReverifiesLengthAndRate) {
  auto device = open(std::make_shared<FakeHardwareOscilloscope>());
  device->setRecordLength(10'000'000);
  EXPECT_EQ(device->getRecordLength(), 10'000'000u);
  device->setSegmentCount(3);
  EXPECT_EQ(device->getSegmentCount(), 3u);
  // Stream mode has tighter limits: the length is cut from 10 to 1 million samples and the rate to
  // 20 MHz. Segments do not apply there, so the count reads 0.
  device->setMeasureMode(0);
  EXPECT_EQ(device->getMeasureMode(), 0u);
  EXPECT_EQ(device->getRecordLength(), 1'000'000u);
  EXPECT_EQ(device->getSampleRate(), 20e6);
  EXPECT_EQ(device->getSegmentCount(), 0u);
  EXPECT_EQ(device->getRecordLengthMax(), 1'000'000u);
  device->setMeasureMode(2);  // not offered
  EXPECT_EQ(device->getMeasureMode(), 0u);
  device->setMeasureMode(1);
  // The 3 was only hidden in stream mode, not overwritten, and shows again in block mode.
  EXPECT_EQ(device->getSegmentCount(), 3u);
  EXPECT_EQ(device->getRecordLengthMax(), 64'000'000u);
}

TEST(Oscilloscope, IgnoresValuesItCannotUse) {
  auto device = open(std::make_shared<FakeHardwareOscilloscope>());
  device->setPreSampleRatio(0.25);
  // A bad ratio is ignored and not clamped: 1.5 does not turn into 1. NaN fails ordered
  // comparisons, so a range check must be written to reject it.
  for (double ratio : {1.5, -0.1, kNaN}) {
    device->setPreSampleRatio(ratio);
    EXPECT_EQ(device->getPreSampleRatio(), 0.25);
  }
  device->setPreSampleRatio(1);
  EXPECT_EQ(device->getPreSampleRatio(), 1.0);
  device->setClockSource(7);
  EXPECT_EQ(device->getClockSource(), 1u);
  device->setMeasureMode(0);
  EXPECT_FALSE(device->setPresamplesValid(true));
  EXPECT_FALSE(device->getSettings().presamplesValid);
  device->setSegmentCount(5);
  // Set in stream mode, the 5 is dropped. The stored value is checked because the getter reads 0
  // in this mode.
  EXPECT_EQ(device->getSettings().segmentCount, 1u);
}

TEST(Oscilloscope, ObjectIo) {
  OscilloscopeCapabilities capabilities = fakeCapabilities();
  capabilities.streamDataRateMax = 125e6;
  auto scope = std::make_shared<FakeHardwareOscilloscope>(capabilities);
  auto device = open(scope);
  uint8_t byte = 1;
  uint8_t out[16] = {};
  uint32_t outLength = sizeof out;
  // 0x50014 wants exactly one input byte and no output, 0x50012 neither, and 81 only an output.
  // The calls here break one of these rules at a time.
  EXPECT_EQ(device->io(0x50014, nullptr, 0, nullptr, nullptr), IoResult::WrongInput);
  EXPECT_EQ(device->io(0x50014, &byte, 2, nullptr, nullptr), IoResult::WrongInput);
  EXPECT_EQ(device->io(0x50014, &byte, 1, out, &outLength), IoResult::WrongOutput);
  EXPECT_EQ(device->io(0x50012, &byte, 1, nullptr, nullptr), IoResult::WrongInput);
  EXPECT_EQ(device->io(0x50012, nullptr, 0, out, &outLength), IoResult::WrongOutput);
  EXPECT_EQ(device->io(81, &byte, 1, out, &outLength), IoResult::WrongInput);

  EXPECT_EQ(device->io(81, nullptr, 0, out, &outLength), IoResult::Done);
  double rate = 0;
  std::memcpy(&rate, out, sizeof rate);
  EXPECT_EQ(rate, 125e6);
  // The length goes in as the size of the buffer and comes back as the 8 bytes of a double. A
  // buffer of 4 is too small and counts as wrong input.
  EXPECT_EQ(outLength, 8u);
  outLength = 4;
  EXPECT_EQ(device->io(81, nullptr, 0, out, &outLength), IoResult::WrongInput);

  scope->clearCalls();
  EXPECT_EQ(device->io(0x50012, nullptr, 0, nullptr, nullptr), IoResult::Done);
  EXPECT_EQ(scope->calls(), std::vector<std::string>{"start(true)"});
  scope->onStart([](const OscilloscopeSettings&, bool) { return false; });
  EXPECT_EQ(device->io(0x50012, nullptr, 0, nullptr, nullptr), IoResult::Failed);
  EXPECT_FALSE(device->isRunning());
  // Other codes reach the driver, which scripts this one.
  scope->onIo(0x777, [](const uint8_t*, uint32_t, uint8_t*, uint32_t*) { return 0u; });
  EXPECT_EQ(device->io(0x777, nullptr, 0, nullptr, nullptr), IoResult::Done);

  // 0x50014 lets a start go ahead without channels.
  for (uint16_t i = 0; i < device->getChannelCount(); ++i)
    device->getChannel(i)->setEnabled(false);
  // Removes the refusing script; otherwise the last start here would still fail once the channel
  // check is lifted.
  scope->onStart(nullptr);
  EXPECT_THROW(device->start(), Oscilloscope::ENoActiveChannels);
  EXPECT_EQ(device->io(0x50014, &byte, 1, nullptr, nullptr), IoResult::Done);
  EXPECT_NO_THROW(device->start());
  EXPECT_TRUE(device->stop());
}

TEST(Oscilloscope, StartFailuresLeaveTheMeasurementStopped) {
  auto scope = std::make_shared<FakeHardwareOscilloscope>();
  auto device = open(scope);
  const auto message = [&device]() -> std::string {
    try {
      device->start();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  };
  device->start();
  // The second start is refused without harm to the first, which goes on running. stop() then
  // answers true for the run it ended and false when there is none.
  EXPECT_EQ(message(), "Measurement running");
  EXPECT_TRUE(device->isRunning());
  EXPECT_TRUE(device->stop());
  EXPECT_FALSE(device->stop());

  scope->onStart([](const OscilloscopeSettings&, bool) { return false; });
  EXPECT_EQ(message(), "Hardware start failed");
  EXPECT_FALSE(device->isRunning());
  // The lambda only throws, so its return type would be deduced as void and would not fit the
  // script; hence the explicit bool.
  scope->onStart([](const OscilloscopeSettings&, bool) -> bool {
    throw std::logic_error("driver gone");
  });
  EXPECT_EQ(message(), "driver gone");
  EXPECT_FALSE(device->isRunning());

  scope->onStart(nullptr);
  device->getChannel(0)->setEnabled(false);
  device->getChannel(1)->setEnabled(false);
  EXPECT_EQ(message(), "No active channels");
  EXPECT_FALSE(device->isRunning());
}

TEST(Oscilloscope, TriggerInputsAnswerInBlockModeAfterATrigger) {
  auto scope = std::make_shared<FakeHardwareOscilloscope>();
  auto device = open(scope);
  TriggerInput& input = *device->TriggerInputs::getInput(0);
  EXPECT_TRUE(input.isAvailable());
  EXPECT_TRUE(input.isAvailableEx(1));
  EXPECT_FALSE(input.isAvailableEx(0));
  // The cause alone does not make an input triggered; it counts once a run has reported a trigger.
  // The value given here matches input 0 and not input 1.
  scope->setTriggerCause({.inputs = {0x300100}});
  EXPECT_FALSE(input.isTriggered());
  device->start();
  scope->postTriggered();
  // The trigger is posted to the event loop, so the answer is certain only after the queue has
  // been worked off.
  scope->waitForEvents();
  EXPECT_TRUE(input.isTriggered());
  EXPECT_FALSE(device->TriggerInputs::getInput(1)->isTriggered());
  device->stop();
  device->setMeasureMode(0);
  EXPECT_FALSE(input.isAvailable());
}

}  // namespace
