/*
 * Checks the port expander behind the combining of instruments, through its output register 22 and
 * configuration register 24. The object keeps a copy of both registers and skips writes that would
 * change nothing, so the tests compare the copies with the chip and count its writes. Ports and
 * bus lines are numbered 0 and 1.
 */
#include "hw/kxf/kxf_fixture.h"

#include "usb/kxf/combi_detect_qmb_kxf.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

class KxfCombiDetectTest : public KxfFixture {
protected:
  void SetUp() override { controller = open(); }
  std::shared_ptr<FX3> controller;
};

TEST_F(KxfCombiDetectTest, ConstructionMasks) {
  model->setCombiInputs(0xFFFF);
  CombiDetectQMBKXF detect(controller);
  // From levels 0xFFFF and directions 0: the masks of the construction.
  EXPECT_EQ(model->combiRegister(24), 0x3808);
  // The levels read at the start, 0xFFFF, become the output value with bits 12 and 13 cleared:
  // 0xFFFF less 0x3000 is 0xCFFF.
  EXPECT_EQ(model->combiRegister(22), 0xCFFF);
  EXPECT_EQ(detect.getConfigurationCache(), 0x3808);
  EXPECT_FALSE(detect.isEnabled());
  EXPECT_TRUE(detect.getBusLine(0) == false);
}

TEST_F(KxfCombiDetectTest, PortsLinesAndEnable) {
  CombiDetectQMBKXF detect(controller);
  const size_t before = model->combiWrites();
  // Numbers above 1 are ignored: reads return false and the write count stays as it was.
  EXPECT_FALSE(detect.sense(2));
  detect.drive(5, true);
  detect.setBusLine(2, true);
  EXPECT_FALSE(detect.getBusLine(2));
  EXPECT_EQ(model->combiWrites(), before);

  detect.drive(0, true);
  const size_t afterFirst = model->combiWrites();
  detect.drive(0, true);
  EXPECT_EQ(model->combiWrites(), afterFirst);
  detect.drive(0, false);
  // The pin is already an output after the first drive, so a new level costs a single write.
  EXPECT_EQ(model->combiWrites(), afterFirst + 1);
  EXPECT_EQ(model->combiRegister(22) & 0x20, 0);

  model->setCombiInputs(0x0010);
  EXPECT_TRUE(detect.sense(1));
  EXPECT_EQ(model->combiRegister(24) & 0x10, 0);
  model->setCombiInputs(0x0000);
  EXPECT_FALSE(detect.sense(1));

  detect.setEnabled(true);
  EXPECT_TRUE(detect.isEnabled());
  // Enable and clock line are active low: switching them on clears bit 3 and bit 11.
  EXPECT_EQ(model->combiRegister(22) & 0x0008, 0);
  detect.setClockLine(true);
  EXPECT_EQ(model->combiRegister(22) & 0x0800, 0);
  detect.setBusLine(1, false);
  EXPECT_TRUE(detect.getBusLine(1));
  model->setCombiInputs(0x0080);
  EXPECT_TRUE(detect.readPortStatus(0));
  EXPECT_FALSE(detect.readPortStatus(1));
}

// The chip does not acknowledge its address 52. Construction still succeeds, with both copies at 0
// and reads that return false or 0.
TEST_F(KxfCombiDetectTest, SilentChip) {
  model->setI2CNoAck(52);
  CombiDetectQMBKXF detect(controller);
  EXPECT_EQ(detect.getOutputCache(), 0);
  EXPECT_EQ(detect.getConfigurationCache(), 0);
  EXPECT_FALSE(detect.sense(0));
  EXPECT_FALSE(detect.sense(1));
  EXPECT_EQ(detect.readOutput(), 0);
}

// Two threads drive and sense: each operation stays whole, so the caches
// always match the chip.
TEST_F(KxfCombiDetectTest, OperationsOfTwoThreadsStayWhole) {
  CombiDetectQMBKXF detect(controller);
  std::thread a([&] {
    // Port 0 and the enable line are bits of the same output register. If the two updates could
    // interleave, one thread would write back an old value of the other's bit.
    for (int i = 0; i < 100; ++i)
      detect.drive(0, i % 2 == 0);
  });
  std::thread b([&] {
    for (int i = 0; i < 100; ++i) {
      detect.setEnabled(i % 2 == 0);
      detect.sense(1);
    }
  });
  // Both threads must have ended before the copies are compared with the chip.
  a.join();
  b.join();
  EXPECT_EQ(detect.getOutputCache(), model->combiRegister(22));
  EXPECT_EQ(detect.getConfigurationCache(), model->combiRegister(24));
}

}  // namespace
