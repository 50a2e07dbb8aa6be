/*
 * Checks how the clock chip, the converters and the front ends are programmed, and how the cached
 * state of the control object decides whether a request is sent at all. The tests call the object
 * and compare the writes that the simulated unit has logged. The rule behind most of them is that
 * a cache changes only after the write has succeeded, so a failed request can be repeated and is
 * sent again. Later tests follow the whole start-up and shutdown sequence.
 */
#include "hw/kxf/kxf_fixture.h"

#include "usb/kxf/kxf_chip_control.h"
#include "usbsim/model/fault_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

// Value-initialised, so all four flags are false and no channel is differential.
const std::array<bool, 4> kSingleEnded{};

class KxfChipControlTest : public KxfFixture {
protected:
  void SetUp() override { chips = std::make_unique<KxfChipControl>(open()); }

  // The command-stream blocks that start with this byte fail from now on.
  void failStream(uint8_t firstByte) {
    // The rule has no count, so matching blocks keep failing until faults().clear() is called.
    // Both the clock tests and the converter tests use 0x70 as the first byte.
    model->faults().add({.target = UsbSim::FaultRule::Target::Out, .endpoint = 0x01,
                         .firstByte = firstByte});
  }

  KxfClockContext context{.frequencyOffset = 0.0, .frequencyOffsetApplies = true};
  std::unique_ptr<KxfChipControl> chips;
};

// setClock() returns true if it wrote the chip and false if the request matches the cached one.
// The trim is in parts per million: 1e-13 is too small to count as a change, while 0.5 sends all
// 18 records again, giving 36.
TEST_F(KxfChipControlTest, ClockProgramsTheDefaultFractionOnce) {
  EXPECT_TRUE(chips->setClock(3, 1, 0, 0, context));
  const auto clock = model->clockWrites();
  ASSERT_EQ(clock.size(), 18u);
  // 381,696 / 1,047,616 in the 20-bit registers.
  const std::vector<std::pair<uint16_t, uint8_t>> fraction(clock.begin(), clock.begin() + 7);
  // In hex the fraction is 0x5D300 / 0xFFC40. The upper 16 bits of the denominator go out as 0xFF
  // and 0xC4, those of the numerator as 0x5D and 0x30; the lowest four bits of both are 0.
  EXPECT_EQ(fraction, (std::vector<std::pair<uint16_t, uint8_t>>{
                        {0x11, 244}, {0x12, 0xFF}, {0x13, 0xC4}, {0x14, 0x08},
                        {0x15, 0x5D}, {0x16, 0x30}, {0x17, 0x00}}));
  // Register 29 takes the routing byte, which is 0x09 for source 1 and output 0.
  EXPECT_EQ(model->i2cWritesTo(4).back(), (std::vector<uint8_t>{29, 0x09}));
  EXPECT_FALSE(chips->setClock(3, 1, 0, 0, context));
  context.userTrim = 1e-13;
  EXPECT_FALSE(chips->setClock(3, 1, 0, 0, context));
  context.userTrim = 0.5;
  EXPECT_TRUE(chips->setClock(3, 1, 0, 0, context));
  EXPECT_EQ(model->clockWrites().size(), 36u);
}

// Two failures are covered. Index 4 has no divider and throws before anything is written; a lost
// block throws during the write. In both cases the cache keeps its old index, so the last call
// returns true instead of taking the request for a repeat.
TEST_F(KxfChipControlTest, FailuresLeaveTheClockCacheAlone) {
  const auto before = chips->getClockCache();
  try {
    chips->setClock(4, 1, 0, 0, context);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Should not happen!");
  }
  EXPECT_TRUE(model->clockWrites().empty());
  failStream(0x70);
  EXPECT_THROW(chips->setClock(3, 1, 0, 0, context), std::runtime_error);
  EXPECT_EQ(chips->getClockCache().index, before.index);
  model->faults().clear();
  EXPECT_TRUE(chips->setClock(3, 1, 0, 0, context));
}

// A mode switch sets the front ends idle, writes 12 converter registers, waits 500 ms, polls for
// alignment and then restores the front ends.
TEST_F(KxfChipControlTest, AdcModeSwitchWaitsForAlignment) {
  chips->writeFrontEndConfig(1, 0x82400, 0x800);
  UsbWaitRecorder waits;
  model->setAlignmentReads(3);
  EXPECT_TRUE(chips->setAdcMode(1, 0x08, kSingleEnded));
  const auto adc = model->adcWrites();
  ASSERT_EQ(adc.size(), 12u);
  // Channel 3 alone pairs with channel 0.
  EXPECT_EQ(adc[2], (std::pair<uint8_t, uint16_t>{0x3A, 0x0202}));
  // The input word is 0x10100202: 0x02 stands for channel 3 and 0x10 for channel 0. Its low half
  // goes to register 0x3A and its high half to 0x3B.
  EXPECT_EQ(adc[3], (std::pair<uint8_t, uint16_t>{0x3B, 0x1010}));
  EXPECT_EQ(adc[11], (std::pair<uint8_t, uint16_t>{0x25, 0x0000}));
  const auto logged = waits.waits();
  // The wait of 500 ms divides the log: the waits of 1 ms before it belong to setting the front
  // ends idle and must not be counted as polls.
  const auto start = std::find(logged.begin(), logged.end(), 500ms);
  ASSERT_NE(start, logged.end());
  // Three polls, then the four front ends' restore waits.
  EXPECT_EQ(std::count(start + 1, logged.end(), 1ms), 3 + 4);
  EXPECT_EQ(model->registerValue(9), 0);
  const auto entries = model->registerEntries();
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[0], (std::pair<uint8_t, uint8_t>{8, 8}));
  // The front end went idle and came back.
  const auto writes = model->i2cWritesTo(1);
  ASSERT_GE(writes.size(), 3u);
  // The configuration goes out low byte first in three bytes, followed by 0x800 in two. The idle
  // value 0x600 gives 00 06 00, and the restored 0x82400 gives 00 24 08.
  EXPECT_EQ(writes[writes.size() - 2], (std::vector<uint8_t>{22, 0x00, 0x06, 0x00, 0x00, 0x08}));
  EXPECT_EQ(writes.back(), (std::vector<uint8_t>{22, 0x00, 0x24, 0x08, 0x00, 0x08}));
  EXPECT_FALSE(chips->setAdcMode(1, 0x08, kSingleEnded));
}

// Mode 2 uses all four inputs whatever the mask is, so a new mask alone is no change: the second
// call returns false and the count stays at 12.
TEST_F(KxfChipControlTest, ModesTwoAndFiveIgnoreTheMask) {
  UsbWaitRecorder waits;
  EXPECT_TRUE(chips->setAdcMode(2, 0x01, kSingleEnded));
  EXPECT_FALSE(chips->setAdcMode(2, 0x0F, kSingleEnded));
  EXPECT_EQ(model->adcWrites().size(), 12u);
}

// Alignment never comes here, so the switch throws after 1000 polls of 1 ms. The front end keeps
// the idle configuration 0x600 and the cached mode stays at adcModeNone, so the object does not
// claim a mode it has not reached.
TEST_F(KxfChipControlTest, AlignmentTimeoutKeepsTheFrontEndsIdle) {
  chips->writeFrontEndConfig(0, 0x82400, 0x800);
  model->setAlignmentReads(std::nullopt);
  UsbWaitRecorder waits;
  try {
    chips->setAdcMode(5, 0x0F, kSingleEnded);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Timeout!");
  }
  const auto logged = waits.waits();
  const auto start = std::find(logged.begin(), logged.end(), 500ms);
  ASSERT_NE(start, logged.end());
  EXPECT_EQ(std::count(start + 1, logged.end(), 1ms), 1000);
  EXPECT_EQ(chips->getFrontEnd(0).configuration, 0x600u);
  EXPECT_EQ(chips->getAdcMode(), KxfChipControl::adcModeNone);
}

TEST_F(KxfChipControlTest, LostAdcBlockFailsAndKeepsTheCaches) {
  failStream(0x70);
  EXPECT_THROW(chips->setAdcFullScale(0x10, false), std::runtime_error);
  EXPECT_THROW(chips->setAdcFineGains({-1, 5, 0, 0, 0, 0, 0, 0}), std::runtime_error);
  UsbWaitRecorder waits;
  EXPECT_THROW(chips->setAdcMode(0, 1, kSingleEnded), std::runtime_error);
  EXPECT_EQ(chips->getAdcMode(), KxfChipControl::adcModeNone);
  model->faults().clear();
  // The caches did not take the failed values: the same requests go out.
  const size_t before = model->adcWrites().size();
  chips->setAdcFullScale(0x10, false);
  chips->setAdcFineGains({-1, 5, 0, 0, 0, 0, 0, 0});
  const auto adc = model->adcWrites();
  // One write for the full scale and four for the eight fine gains, which travel two to a
  // register.
  ASSERT_EQ(adc.size(), before + 5);
  EXPECT_EQ(adc[before], (std::pair<uint8_t, uint16_t>{0x55, 0x10}));
  // -1 goes out as 0x7E, +5 as 0x05.
  EXPECT_EQ(adc[before + 1], (std::pair<uint8_t, uint16_t>{0x34, 0x057E}));
  chips->setAdcFullScale(0x10, false);
  chips->setAdcFineGains({-1, 5, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(model->adcWrites().size(), before + 5);
  // The flag forces the write although the value matches the cache.
  chips->setAdcFullScale(0x10, true);
  EXPECT_EQ(model->adcWrites().size(), before + 6);
}

// The code is held between 0 and 0xFFFF, with negative and NaN thresholds ending at 0. Setting a
// value that is already in place returns true without a second write, so true means the threshold
// holds, not that something was sent.
TEST_F(KxfChipControlTest, EarthLockThreshold) {
  EXPECT_EQ(KxfChipControl::earthLockThresholdCode(0.0299), 170);
  EXPECT_EQ(KxfChipControl::earthLockThresholdCode(1e9), 0xFFFF);
  EXPECT_EQ(KxfChipControl::earthLockThresholdCode(-1.0), 0);
  EXPECT_EQ(KxfChipControl::earthLockThresholdCode(std::nan("")), 0);
  EXPECT_TRUE(chips->setEarthLockThreshold(2, 0.05));
  EXPECT_TRUE(chips->setEarthLockThreshold(2, 0.05));
  EXPECT_EQ(model->i2cWritesTo(2).size(), 1u);
  // Front end 2 answers at 0x32. While it is silent both setters return false, and the cached
  // threshold stays at the last value the chip has taken.
  model->setI2CNoAck(0x32);
  EXPECT_FALSE(chips->setEarthLockThreshold(2, 0.06));
  EXPECT_FALSE(chips->setEarthLockEnabled(2, true));
  EXPECT_EQ(chips->getFrontEnd(2).threshold, KxfChipControl::earthLockThresholdCode(0.05));
  // Moving the missing acknowledge to another address lets front end 2 answer again.
  model->setI2CNoAck(0x7F);
  // An error left from before is cleared when the earth lock is switched on successfully.
  chips->earthLockError(2) = true;
  EXPECT_TRUE(chips->setEarthLockEnabled(2, true));
  EXPECT_FALSE(chips->earthLockError(2));
  EXPECT_EQ(model->i2cWritesTo(2).back(), (std::vector<uint8_t>{29, 1}));
  EXPECT_FALSE(chips->setEarthLockEnabled(7, true));
}

}  // namespace

namespace {

TEST_F(KxfChipControlTest, StartUpTranscript) {
  UsbWaitRecorder waits;
  chips->powerUp();
  for (int i = 0; i < 4; ++i) {
    const auto writes = model->i2cWritesTo(i);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0], (std::vector<uint8_t>{30, 1}));
    EXPECT_EQ(writes[1], (std::vector<uint8_t>{22, 0x00, 0x24, 0x08, 0x00, 0x08}));
    // The start threshold 0.0299 has the code 170, which is 0xAA, sent low byte first. It also
    // fills the cache, so setting 0.0299 again below adds no write.
    EXPECT_EQ(writes[2], (std::vector<uint8_t>{32, 0xAA, 0x00}));
  }
  EXPECT_EQ(model->i2cWritesTo(4), (std::vector<std::vector<uint8_t>>{{30, 1, 0}, {28, 1}}));
  // The start value is written once only.
  EXPECT_TRUE(chips->setEarthLockThreshold(0, 0.0299));
  EXPECT_EQ(model->i2cWritesTo(0).size(), 3u);

  chips->startConverters(KxfClockContext{.frequencyOffsetApplies = true}, kSingleEnded);
  const auto clock = model->clockWrites();
  // The chip's 14 start values come first, then the 18 records of setClock(), which begin at index
  // 14 with the integer part 244.
  ASSERT_EQ(clock.size(), 14u + 18u);
  EXPECT_EQ(clock[13], (std::pair<uint16_t, uint8_t>{0x005, 0x01}));
  EXPECT_EQ(clock[14], (std::pair<uint16_t, uint8_t>{0x011, 244}));
  const auto entries = model->registerEntries();
  ASSERT_EQ(entries.size(), 16u);
  EXPECT_EQ(entries[3], (std::pair<uint8_t, uint8_t>{8, 2}));
  const auto adc = model->adcWrites();
  // The 20 start values are followed by the 12 writes of setAdcMode(), so index 22 here is index 2
  // of a mode switch.
  ASSERT_EQ(adc.size(), 20u + 12u);
  EXPECT_EQ(adc[17], (std::pair<uint8_t, uint16_t>{0x12, 0x4666}));
  // setAdcMode(5, 0x0F): all four inputs.
  EXPECT_EQ(adc[22], (std::pair<uint8_t, uint16_t>{0x3A, 0x0810}));
  EXPECT_EQ(adc[23], (std::pair<uint8_t, uint16_t>{0x3B, 0x0204}));
  EXPECT_EQ(chips->getAdcMode(), 5u);
  EXPECT_EQ(chips->getAdcChannelMask(), 0x0F);
}

TEST_F(KxfChipControlTest, ConstructionFailsOnALostAdcBlock) {
  UsbWaitRecorder waits;
  failStream(0x70);
  EXPECT_THROW(chips->startConverters(KxfClockContext{}, kSingleEnded), std::runtime_error);
}

// The checks look at the last write to each chip, since that is the state the instrument is left
// in.
TEST_F(KxfChipControlTest, ShutDownParksEverythingAndSurvivesAnUnplug) {
  UsbWaitRecorder waits;
  chips->shutDown();
  EXPECT_EQ(model->i2cWritesTo(4).back(), (std::vector<uint8_t>{28, 0}));
  EXPECT_EQ(model->i2cWritesTo(0).back(), (std::vector<uint8_t>{29, 0}));
  EXPECT_EQ(model->adcWrites().back(), (std::pair<uint8_t, uint16_t>{0x0F, 0x0200}));
  EXPECT_EQ(model->clockWrites().back(), (std::pair<uint16_t, uint8_t>{0x034, 0x40}));
  const auto requests = model->transcript().controlRequests();
  EXPECT_EQ(requests.back().setup.request, 0xBD);
  // With the device gone every transfer fails; shutDown() must still return without throwing.
  host->unplug();
  chips->shutDown();
}

}  // namespace
