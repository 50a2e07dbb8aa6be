/*
 * Checks the class that works a 16-bit port expander through cached copies of its configuration
 * and output registers. The expander model is given its register contents first, then the detector
 * is constructed, which reads and corrects them, and the tests compare caches, registers and the
 * bus log. A request that matches the cache causes no write, and a failed write leaves the cache
 * at its old value so that the same request is sent again. The last test calls the detector from
 * two threads and expects caches and registers to agree afterwards.
 */
#include "hw/kxc_world.h"
#include "usb/kxc/combi_detect_qmb_kxc.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

constexpr uint8_t kExpander = Instruments::KxcModel::expander;

// A 16-bit port value occupies two consecutive byte registers, low byte first.
uint16_t expanderRegister(const Instruments::KxcModel& model, uint8_t reg) {
  return static_cast<uint16_t>(model.registerValue(kExpander, reg) |
                               model.registerValue(kExpander, reg + 1) << 8);
}

void setExpanderRegister(Instruments::KxcModel& model, uint8_t reg, uint16_t value) {
  model.setRegisterValue(kExpander, reg, static_cast<uint8_t>(value));
  model.setRegisterValue(kExpander, static_cast<uint8_t>(reg + 1), static_cast<uint8_t>(value >> 8));
}

// Reads also begin with a write that sets the register pointer, such as "w 06". Counting only
// longer lines leaves the writes that carry data, such as "w 02 42 00".
size_t writes(const std::vector<std::string>& log) {
  size_t n = 0;
  for (const auto& line : log)
    n += line.size() > 4 && line[0] == 'w';  // a register pointer alone is 4 characters
  return n;
}

class KxcCombiDetectTest : public testing::Test {
protected:
  // Registers and failures must be set up before this call, because construction already talks to
  // the expander. A second call would replace the fixture's controller.
  std::unique_ptr<CombiDetectQMBKXC> make() {
    controller = world.openController();
    return std::make_unique<CombiDetectQMBKXC>(controller);
  }

  // Declared before the controller so that it is destroyed after the fixture's reference to the
  // controller is gone.
  KxcWorld world;
  std::shared_ptr<FX2> controller;
};

TEST_F(KxcCombiDetectTest, ConstructionSetsThePinsUp) {
  setExpanderRegister(world.model, 6, 0xFFFF);
  setExpanderRegister(world.model, 2, 0x1234);
  setExpanderRegister(world.model, 4, 0xFFFF);
  auto detector = make();
  EXPECT_EQ(expanderRegister(world.model, 4), 0);
  // The mask keeps bit 0 and the upper bits apart from 10 and 11, which are then set, so 0xFFFF
  // becomes 0xFF01. Bits 1 to 7 are cleared, which makes them outputs.
  EXPECT_EQ(expanderRegister(world.model, 6), (0xFFFF & 0xF301) | 0x0C00);
  // The old output 0x1234 is replaced as a whole. The two bits set in 0x0042 are the clock and
  // master lines at their inactive level.
  EXPECT_EQ(expanderRegister(world.model, 2), 0x0042);
  EXPECT_EQ(detector->getConfigurationCache(), 0xFF01);
  EXPECT_EQ(detector->getOutputCache(), 0x0042);
  EXPECT_FALSE(detector->isEnabled());
  EXPECT_FALSE(detector->isClockLineActive());
  EXPECT_FALSE(detector->isMasterLineActive());
  for (uint32_t line = 0; line < 3; ++line)
    EXPECT_FALSE(detector->getBusLine(line));
}

TEST_F(KxcCombiDetectTest, AlreadySetUpWritesOnlyThePolarity) {
  // These values already equal the result of the set-up: masking 0x0C00 and setting bits 10 and 11
  // changes nothing, so the configuration and output writes are skipped. Only the polarity is
  // written without being read first.
  setExpanderRegister(world.model, 6, 0x0C00);
  setExpanderRegister(world.model, 2, 0x0042);
  world.model.clearLog();
  auto detector = make();
  EXPECT_EQ(world.model.log(kExpander),
            (std::vector<std::string>{"w 06", "r 00 0c", "w 02", "r 42 00", "w 04 00 00"}));
}

TEST_F(KxcCombiDetectTest, UnreadableExpanderFailsConstruction) {
  world.model.failReads(kExpander, true);
  EXPECT_THROW(make(), std::exception);
}

TEST_F(KxcCombiDetectTest, FailedSetUpWritesAreSwallowed) {
  setExpanderRegister(world.model, 6, 0xFFFF);
  // The index counts from zero, so 3 hits the configuration write. Unlike a failed read, this does
  // not abort construction.
  world.model.failWrite(kExpander, 3);  // pointer 6, pointer 2, polarity, configuration
  auto detector = make();
  EXPECT_EQ(detector->getConfigurationCache(), 0xFFFF);
  EXPECT_EQ(detector->getOutputCache(), 0x0042);
  // The cache kept the old value, so the same request writes again.
  detector->writeConfiguration(0xFF01);
  EXPECT_EQ(expanderRegister(world.model, 6), 0xFF01);
}

TEST_F(KxcCombiDetectTest, SenseAndDrive) {
  auto detector = make();
  world.model.clearLog();
  // Only pins 0 and 1 exist here: higher numbers sense low or are ignored, without any bus
  // traffic.
  EXPECT_FALSE(detector->sense(2));
  detector->drive(5, true);
  EXPECT_TRUE(world.model.log(kExpander).empty());

  world.model.setExpanderPins(0x0100);
  EXPECT_TRUE(detector->sense(0));
  // Sensing turns the pin into an input by setting its configuration bit; pin 0 is bit 8.
  EXPECT_NE(expanderRegister(world.model, 6) & 0x0100, 0);
  EXPECT_FALSE(detector->sense(1));

  world.model.clearLog();
  detector->drive(0, true);
  // The pin was left as an input by the sensing above, so driving it high changes both the
  // configuration and the output register. Repeating the request writes nothing, and driving it
  // low afterwards needs only the output write.
  EXPECT_EQ(writes(world.model.log(kExpander)), 2u);
  EXPECT_EQ(expanderRegister(world.model, 6) & 0x0100, 0);
  EXPECT_NE(expanderRegister(world.model, 2) & 0x0100, 0);
  world.model.clearLog();
  detector->drive(0, true);
  EXPECT_EQ(writes(world.model.log(kExpander)), 0u);
  detector->drive(0, false);
  EXPECT_EQ(world.model.log(kExpander), (std::vector<std::string>{"w 02 42 00"}));
}

// After construction a failed read reports low instead of throwing. The same pins read high once
// reads work again, which shows that the earlier result came from the failure.
TEST_F(KxcCombiDetectTest, FailedReadSensesLow) {
  auto detector = make();
  world.model.setExpanderPins(0x0F00);
  world.model.failReads(kExpander, true);
  EXPECT_FALSE(detector->sense(0));
  EXPECT_FALSE(detector->readPortStatus(0));
  EXPECT_EQ(detector->readInput(), 0);
  world.model.failReads(kExpander, false);
  EXPECT_TRUE(detector->readPortStatus(0));
  EXPECT_TRUE(detector->readPortStatus(1));
  // Pins 8 to 11 are all high, so false here means that number 2 is out of range.
  EXPECT_FALSE(detector->readPortStatus(2));
}

TEST_F(KxcCombiDetectTest, Lines) {
  auto detector = make();
  detector->setEnabled(true);
  EXPECT_TRUE(detector->isEnabled());
  // Enabling switches two output bits together, 0x0080 and 0x0004.
  EXPECT_EQ(expanderRegister(world.model, 2) & 0x0084, 0x0084);
  detector->setEnabled(false);
  EXPECT_EQ(expanderRegister(world.model, 2) & 0x0084, 0);
  detector->setClockLine(true);
  detector->setMasterLine(true);
  EXPECT_TRUE(detector->isClockLineActive());
  EXPECT_TRUE(detector->isMasterLineActive());
  // Clock and master lines are active low: making them active clears their bits.
  EXPECT_EQ(expanderRegister(world.model, 2) & 0x0042, 0);
  detector->setBusLine(1, false);
  // The bus line setter takes the opposite sense of the getter: setting false raises the output
  // bit and makes the getter return true.
  EXPECT_TRUE(detector->getBusLine(1));
  EXPECT_EQ(expanderRegister(world.model, 2) & 0x0010, 0x0010);
  world.model.clearLog();
  // Bus lines run from 0 to 2; number 3 is ignored without a transfer.
  detector->setBusLine(3, false);
  EXPECT_FALSE(detector->getBusLine(3));
  EXPECT_TRUE(world.model.log(kExpander).empty());
}

// Settings and object io drive the lines from different threads; each
// operation holds the detector's lock, so the caches stay whole.
TEST_F(KxcCombiDetectTest, ConcurrentCallersKeepTheCachesWhole) {
  auto detector = make();
  // Both threads change bits of the same output register, while the main thread also switches pins
  // between input and output. An update lost between reading and writing a cache would leave it
  // different from the chip.
  std::thread lines([&] {
    for (int i = 0; i < 100; ++i) {
      detector->setClockLine(i % 2 == 0);
      detector->setBusLine(static_cast<uint32_t>(i % 3), i % 2 == 1);
    }
  });
  for (int i = 0; i < 100; ++i) {
    detector->drive(static_cast<uint64_t>(i % 2), i % 3 == 0);
    detector->sense(static_cast<uint64_t>((i + 1) % 2));
  }
  // The comparison has to wait until the second thread has finished, or a register could change
  // between the two reads.
  lines.join();
  EXPECT_EQ(detector->getOutputCache(), expanderRegister(world.model, 2));
  EXPECT_EQ(detector->getConfigurationCache(), expanderRegister(world.model, 6));
}

}  // namespace
