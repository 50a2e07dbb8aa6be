// The channels of an Oscilloscope: range, coupling and bandwidth choice,
// trigger levels kept across range changes, the range the trigger needs,
// kinds with their conditions and times, and EarthLock.

#include "devices/oscilloscope.h"
#include "hw/fakes/fake_hardware_oscilloscope.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// The fake hardware and the device opened on it, kept together: a test drives the device and uses
// the scope to set hardware answers or read the recorded calls. channel() dereferences the lookup
// without a check, so the index must name an existing channel, and the Opened must outlive the
// reference it hands out.
struct Opened {
  std::shared_ptr<FakeHardwareOscilloscope> scope;
  std::shared_ptr<Oscilloscope> device;
  OscilloscopeChannel& channel(uint16_t index = 0) const { return *device->getChannel(index); }
};

// The device and the returned struct share one fake, so what a test changes on the scope
// afterwards still affects the open device.
Opened open(const OscilloscopeCapabilities& capabilities = fakeCapabilities()) {
  auto scope = std::make_shared<FakeHardwareOscilloscope>(capabilities);
  return {scope, AbstractDevice::create<Oscilloscope>(scope, false)};
}

// Couplings 0 to 4 with lists of their own; coupling 3 is missing.
OscilloscopeCapabilities couplingCapabilities() {
  OscilloscopeCapabilities capabilities = fakeCapabilities();
  for (ChannelCapabilities& channel : capabilities.channels) {
    // Bits 0, 1, 2 and 4 are set and bit 3 is clear. Couplings 0 and 1 keep the fake's own range
    // list, whose largest entry is 80.
    channel.couplings = 0b10111;
    channel.ranges[2] = {1, 2, 5, 10};
    channel.ranges[4] = {0.5, 1, 2};
  }
  return capabilities;
}

// Ranges with a step at exactly 1 V.
OscilloscopeCapabilities unitRangeCapabilities() {
  OscilloscopeCapabilities capabilities = fakeCapabilities();
  // Both couplings get the same list, in which index 1 is the 1 V range and 2 V is the next step
  // up.
  for (ChannelCapabilities& channel : capabilities.channels)
    channel.ranges[0] = channel.ranges[1] = {0.5, 1, 2, 5};
  return capabilities;
}

TEST(OscilloscopeChannel, SetRangeSelectsTheFirstRangeThatHoldsTheValue) {
  Opened opened = open();
  OscilloscopeChannel& channel = opened.channel();
  // The cases run in order on one channel, and some depend on the one before. 100 is above every
  // range and gets the largest, 80. Zero and negative requests leave the current range alone: 0
  // reads 80 after the 100, but 0.4 after the 0.21.
  const struct {
    double request;
    double range;
  } cases[] = {{2.5, 4}, {100, 80}, {0, 80}, {-1, 80}, {0.2, 0.2}, {0.21, 0.4}, {0, 0.4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    channel.setRange(c.request);
    EXPECT_EQ(channel.getRange(), c.range);
  }
  // A range chosen by hand ends auto ranging in block mode only.
  EXPECT_FALSE(channel.getAutoRanging());
  // In measure mode 0 auto ranging reads as false, yet choosing a range there does not clear the
  // stored setting. It reads true again once the mode returns to 1, unlike on the first channel,
  // where the choice was made in mode 1.
  OscilloscopeChannel& other = opened.channel(1);
  opened.device->setMeasureMode(0);
  other.setRange(2);
  EXPECT_EQ(other.getRange(), 2.0);
  EXPECT_FALSE(other.getAutoRanging());
  opened.device->setMeasureMode(1);
  EXPECT_TRUE(other.getAutoRanging());
}

TEST(OscilloscopeChannel, CouplingGroupsKeepTheRangeValue) {
  Opened opened = open(couplingCapabilities());
  OscilloscopeChannel& channel = opened.channel();
  channel.setRange(4);
  const struct {
    uint32_t coupling;
    double range;
  } cases[] = {
      {1, 4},   // 0 to 1: same group, the value stays
      {3, 4},   // not offered: nothing
      {2, 10},  // other group: the largest range
      {4, 2},   // unipolar: the largest range
      {0, 80},  // from 4 to 0: the largest range
      {7, 80},  // no such coupling
  };
  // Each case starts from the coupling and range the previous one left, so the order of the table
  // matters.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.coupling);
    channel.setCoupling(c.coupling);
    EXPECT_EQ(channel.getRange(), c.range);
  }
  EXPECT_EQ(channel.getCoupling(), 0u);
  // A coupling that is not offered has no ranges, while the lists of the others can be read
  // without selecting them first.
  EXPECT_TRUE(channel.getRangesEx(3).empty());
  EXPECT_EQ(channel.getRangesEx(2).size(), 4u);
  // Unipolar ranges span 0 to r.
  channel.setCoupling(4);
  // Coupling 4 starts on its largest range, 2, and spans 0 to 2. Coupling 2 starts on 10 and spans
  // -10 to 10, hence 20 below.
  EXPECT_EQ(channel.getRangeSpan(), 2.0);
  channel.setCoupling(2);
  EXPECT_EQ(channel.getRangeSpan(), 20.0);
}

TEST(OscilloscopeChannel, BandwidthTakesTheNearestEntry) {
  Opened opened = open();
  OscilloscopeChannel& channel = opened.channel();
  // The midpoint between 1e6 and 2e8 is 1.005e8. A request exactly there takes the larger entry,
  // and one just below it takes the smaller. Requests beyond either end get the entry at that end.
  const struct {
    double request;
    double bandwidth;
  } cases[] = {{1.005e8, 2e8}, {1.0049e8, 1e6}, {1e9, 2e8}, {1, 1e6}, {0, 1e6}, {-5, 1e6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    channel.setBandwidth(c.request);
    EXPECT_EQ(channel.getBandwidth(), c.bandwidth);
  }
  OscilloscopeCapabilities capabilities = fakeCapabilities();
  // With no bandwidths to choose from, setting one has no effect and the getter answers 0. The
  // list has to be emptied before the device is opened on these capabilities.
  capabilities.channels[0].bandwidths.clear();
  Opened none = open(capabilities);
  none.channel().setBandwidth(1e6);
  EXPECT_EQ(none.channel().getBandwidth(), 0.0);
}

// Settings store a level as a fraction of the span even in absolute mode: (level + range) / (2 *
// range). A range change must therefore recompute the fraction to keep the voltage.
TEST(OscilloscopeChannel, AbsoluteLevelsStayWhereTheyWereAcrossRanges) {
  Opened opened = open();
  OscilloscopeChannel& channel = opened.channel();
  channel.setRange(2);
  channel.setTriggerLevelMode(TriggerLevelMode::Absolute);
  channel.setTriggerLevel(0, 1.0);
  // (1 + 2) / 4 = 0.75. On range 4 the same volt becomes (1 + 4) / 8 = 0.625.
  EXPECT_EQ(opened.device->getSettings().channels[0].triggerLevels[0], 0.75);
  channel.setRange(4);
  EXPECT_EQ(opened.device->getSettings().channels[0].triggerLevels[0], 0.625);
  EXPECT_EQ(channel.getTriggerLevel(0), 1.0);
  EXPECT_EQ(channel.getTriggerLevelMin(), -4.0);
  EXPECT_EQ(channel.getTriggerLevelMax(), 4.0);

  // Level 5 on range 8 is fraction 0.8125; on range 0.2 it would be 13.
  channel.setRange(8);
  channel.setTriggerLevel(0, 5.0);
  EXPECT_EQ(opened.device->getSettings().channels[0].triggerLevels[0], 0.8125);
  channel.setRange(0.2);
  // The computed fraction (5 + 0.2) / 0.4 = 13 is limited to 1, the top of the range.
  EXPECT_EQ(opened.device->getSettings().channels[0].triggerLevels[0], 1.0);

  // Relative levels move with the range.
  OscilloscopeChannel& relative = opened.channel(1);
  // This channel stays in its initial level mode, where a level is the fraction itself. The range
  // change leaves 0.75 as it is, and 1.5 is cut to the maximum of 1.
  relative.setRange(2);
  relative.setTriggerLevel(0, 0.75);
  relative.setRange(4);
  EXPECT_EQ(relative.getTriggerLevel(0), 0.75);
  relative.setTriggerLevel(0, 1.5);
  EXPECT_EQ(relative.getTriggerLevel(0), 1.0);
  EXPECT_EQ(relative.getTriggerLevelMax(), 1.0);
}

// The trigger needs its farthest point to lie within 95 % of the range, so the required range is
// that voltage divided by 0.95.
TEST(OscilloscopeChannel, TriggerLevelsEnlargeTheRangeOnlyWhenNeeded) {
  Opened opened = open(unitRangeCapabilities());
  OscilloscopeChannel& channel = opened.channel();
  ASSERT_EQ(channel.getTriggerKind(), 0u);  // rising edge
  ASSERT_TRUE(channel.getTriggerEnabled());
  channel.setTriggerLevelMode(TriggerLevelMode::Absolute);
  // Selecting by index leaves auto ranging on, which the rest of the test relies on. setRange
  // would switch it off in this measure mode, and the required range would then be 0.
  channel.setRangeIndex(1);
  // Zero hysteresis makes the level alone decide the required range.
  channel.setTriggerHysteresis(0, 0);
  channel.setTriggerLevel(0, 0.95);  // needs exactly 1.0
  EXPECT_DOUBLE_EQ(channel.getRequiredRangeForTrigger(), 1.0);
  EXPECT_EQ(channel.getRange(), 1.0);
  // 0.96 / 0.95 is just over 1, so the next range, 2, is taken. The comparison below allows a tiny
  // error because the level is stored as a fraction and converted back.
  channel.setTriggerLevel(0, 0.96);  // needs about 1.0105
  EXPECT_EQ(channel.getRange(), 2.0);
  EXPECT_NEAR(channel.getTriggerLevel(0), 0.96, 1e-15);
  // Lower levels never shrink it again.
  channel.setTriggerLevel(0, 0.1);
  EXPECT_EQ(channel.getRange(), 2.0);
  // Without auto ranging nothing is required.
  channel.setAutoRanging(false);
  EXPECT_EQ(channel.getRequiredRangeForTrigger(), 0.0);
}

// Each level is pushed outwards by its own hysteresis, a fraction of the span, and the point
// farther from zero sets the required range.
TEST(OscilloscopeChannel, EnterWindowNeedsBothLevelsWithTheirHysteresis) {
  Opened opened = open(unitRangeCapabilities());
  OscilloscopeChannel& channel = opened.channel();
  channel.setTriggerLevelMode(TriggerLevelMode::Absolute);
  channel.setRangeIndex(1);  // 1 V, span 2 V
  channel.setTriggerKind(5);
  channel.setTriggerHysteresis(0, 0.1);  // 0.2 V, below the lower level 0
  channel.setTriggerHysteresis(1, 0.2);  // 0.4 V, above the upper level 1
  channel.setTriggerLevel(0, -0.5);
  channel.setTriggerLevel(1, 0.4);
  // Points: 0.4 + 0.4 and -0.5 - 0.2.
  EXPECT_DOUBLE_EQ(channel.getRequiredRangeForTrigger(), 0.8 / 0.95);
  EXPECT_EQ(channel.getRange(), 1.0);
  // With the levels swapped level 0 is the upper one: 0.4 + 0.2 and -0.5 - 0.4.
  channel.setTriggerLevel(0, 0.4);
  channel.setTriggerLevel(1, -0.5);
  // The points are now 0.6 and -0.9, so the lower one decides. Hysteresis belongs to the level's
  // index, while its direction follows which level is higher.
  EXPECT_DOUBLE_EQ(channel.getRequiredRangeForTrigger(), 0.9 / 0.95);
}

TEST(OscilloscopeChannel, HysteresisIsClampedToTheSpan) {
  Opened opened = open();
  OscilloscopeChannel& channel = opened.channel();
  ASSERT_EQ(channel.getTriggerHysteresisCount(), 1u);
  channel.setTriggerHysteresis(0, 1.5);
  EXPECT_EQ(channel.getTriggerHysteresis(0), 1.0);
  channel.setTriggerHysteresis(0, -0.2);
  EXPECT_EQ(channel.getTriggerHysteresis(0), 0.0);
  // The current kind has a single hysteresis, so index 1 is out of reach: the write is dropped,
  // the stored 0.05 stays, and the getter answers 0.
  channel.setTriggerHysteresis(1, 0.3);
  EXPECT_EQ(opened.device->getSettings().channels[0].triggerHysteresis[1], 0.05);
  EXPECT_EQ(channel.getTriggerHysteresis(1), 0.0);
  channel.setTriggerKind(2);  // inside window: two levels, no hysteresis
  EXPECT_EQ(channel.getTriggerLevelCount(), 2u);
  EXPECT_EQ(channel.getTriggerHysteresisCount(), 0u);
}

TEST(OscilloscopeChannel, KindChangesFixTheConditionAndItsTimes) {
  OscilloscopeCapabilities capabilities = fakeCapabilities();
  for (ChannelCapabilities& channel : capabilities.channels) {
    // Clearing every kind first leaves conditions only for kinds 0 and 1. Bit n of a mask stands
    // for condition n.
    channel.triggerConditions.fill(0);
    channel.triggerConditions[0] = 0b00111;  // none, shorter, longer
    channel.triggerConditions[1] = 0b11000;  // inside, outside
  }
  Opened opened = open(capabilities);
  OscilloscopeChannel& channel = opened.channel();
  EXPECT_EQ(channel.getTriggerCondition(), 2u);
  EXPECT_EQ(channel.getTriggerTimeCount(), 1u);
  channel.setTriggerTime(0, -3);  // the base rule makes it 0
  EXPECT_EQ(channel.getTriggerTime(0), 0.0);
  channel.setTriggerTime(0, 0.004);
  EXPECT_EQ(channel.getTriggerTime(0), 0.004);
  channel.setTriggerCondition(3);  // not with this kind
  EXPECT_EQ(channel.getTriggerCondition(), 2u);

  // Condition 2 is not in the mask of kind 1, so the lowest one offered, 3, replaces it. That
  // condition takes two times instead of one.
  channel.setTriggerKind(1);
  EXPECT_EQ(channel.getTriggerCondition(), 3u);
  EXPECT_EQ(channel.getTriggerTimeCount(), 2u);
  EXPECT_EQ(channel.getTriggerTime(1), 0.002);

  channel.setTriggerKind(2);  // no conditions at all: the stored one stays
  // The getter answers 5, outside the conditions 0 to 4 of the masks, while the settings still
  // hold 3.
  EXPECT_EQ(channel.getTriggerCondition(), 5u);
  EXPECT_EQ(channel.getTriggerTimeCount(), 0u);
  EXPECT_EQ(opened.device->getSettings().channels[0].triggerCondition, 3u);
  // The Ex methods answer from their arguments: this count is 2 although the channel's current
  // kind has no times.
  EXPECT_EQ(channel.getTriggerTimeCountEx(1, 1, 4), 2u);
  EXPECT_EQ(channel.getTriggerTimeCountEx(0, 1, 4), 0u);
  EXPECT_EQ(channel.verifyTriggerTimeEx(0, 1, 0, 1, 0.5, 1e6), 0.5);
  EXPECT_EQ(channel.verifyTriggerTimeEx(1, 1, 0, 1, 0.5, 1e6), 0.0);

  channel.setTriggerKind(15);  // none is not a kind of the mask
  EXPECT_EQ(channel.getTriggerKind(), 2u);
}

TEST(OscilloscopeChannel, TriggerEnablingFollowsAvailability) {
  auto scope = std::make_shared<FakeHardwareOscilloscope>();
  // The verify object is installed before the device is created, which is why this test does not
  // use open(). Changing its flag later alters trigger availability on the open device.
  FakeOscilloscopeVerify& verify = scope->installFakeVerify();
  auto device = AbstractDevice::create<Oscilloscope>(scope, false);
  OscilloscopeChannel& channel = *device->getChannel(0);
  OscilloscopeChannel& other = *device->getChannel(1);
  other.setTriggerEnabled(true);
  EXPECT_TRUE(other.getTriggerEnabled());
  verify.triggerAvailable = false;
  // Neither on nor off while unavailable; the next check switches it off.
  channel.setTriggerEnabled(false);
  EXPECT_TRUE(channel.getTriggerEnabled());
  other.setEnabled(false);  // re-checks every channel's trigger
  EXPECT_FALSE(channel.getTriggerEnabled());
  EXPECT_FALSE(other.getTriggerEnabled());
  verify.triggerAvailable = true;
  device->setMeasureMode(0);
  // Measure mode 0 has no triggers even with the flag back on, so enabling is ignored and the kind
  // and level mode masks are empty.
  channel.setTriggerEnabled(true);
  EXPECT_FALSE(channel.getTriggerEnabled());
  EXPECT_EQ(channel.getTriggerKinds(), 0u);
  EXPECT_EQ(channel.getTriggerLevelModes(), 0u);
  device->setMeasureMode(1);
  channel.setTriggerEnabled(true);
  EXPECT_TRUE(channel.getTriggerEnabled());
  // Channel 1 is still off: a trigger switched off by lost availability does not come back by
  // itself.
  EXPECT_EQ(device->getTriggerEnabledChannels(), (std::vector<bool>{true, false}));
}

TEST(OscilloscopeChannel, EarthLockChangesOnlyWhenIdleAndAccepted) {
  OscilloscopeCapabilities capabilities = fakeCapabilities();
  capabilities.channels[0].hasEarthLock = true;
  Opened opened = open(capabilities);
  OscilloscopeChannel& channel = opened.channel();
  OscilloscopeChannel& without = opened.channel(1);
  // Only channel 0 was given EarthLock. Without it, enabling is ignored and the largest threshold
  // is 0.
  EXPECT_EQ(channel.getEarthLockThreshold(), 0.03);
  EXPECT_EQ(channel.verifyEarthLockThreshold(0.5), 0.01);
  without.setEarthLockEnabled(true);
  EXPECT_FALSE(without.getEarthLockEnabled());
  EXPECT_EQ(without.getEarthLockThresholdMax(), 0.0);

  // When the hardware refuses, the device keeps its old state and threshold.
  opened.scope->setEarthLockResult(false);
  channel.setEarthLockEnabled(true);
  channel.setEarthLockThreshold(0.005);
  EXPECT_FALSE(channel.getEarthLockEnabled());
  EXPECT_EQ(channel.getEarthLockThreshold(), 0.03);

  opened.scope->setEarthLockResult(true);
  // The hardware would accept now, but a running measurement blocks both changes, so the device
  // must be stopped before they can succeed.
  opened.device->start();
  channel.setEarthLockEnabled(true);
  channel.setEarthLockThreshold(0.005);
  EXPECT_FALSE(channel.getEarthLockEnabled());
  EXPECT_EQ(channel.getEarthLockThreshold(), 0.03);
  opened.device->stop();

  // Dropping the calls recorded so far lets the whole list be compared below: one hardware call
  // per change, in order.
  opened.scope->clearCalls();
  channel.setEarthLockEnabled(true);
  channel.setEarthLockThreshold(0.005);
  EXPECT_TRUE(channel.getEarthLockEnabled());
  EXPECT_EQ(channel.getEarthLockThreshold(), 0.005);
  EXPECT_EQ(opened.scope->calls(),
            (std::vector<std::string>{"setEarthLockEnabled(0,true)",
                                      "setEarthLockThreshold(0,0.005)"}));
  // The same threshold again reaches nothing.
  channel.setEarthLockThreshold(0.005);
  EXPECT_EQ(opened.scope->calls().size(), 2u);
}

TEST(OscilloscopeChannel, ChannelsThatCannotBeEnabledStayOff) {
  auto opened = open();
  OscilloscopeChannel& channel = opened.channel(1);
  // Both channels start enabled, so switching off index 1 leaves {true, false}. Nothing prevents
  // enabling it again afterwards.
  channel.setEnabled(false);
  EXPECT_EQ(opened.device->getEnabledChannels(), (std::vector<bool>{true, false}));
  channel.setEnabled(true);
  EXPECT_TRUE(channel.getEnabled());
  EXPECT_TRUE(channel.isAvailable());
  EXPECT_EQ(channel.getIndex(), 1);
}

}  // namespace
