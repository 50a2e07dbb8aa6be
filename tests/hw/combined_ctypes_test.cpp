// A KXA and a KXB combined by an outside program: a Python child drives the
// built library with ctypes over the umockdev bus, creates and opens the
// combined scope and measures one linked block.
#include "hw/built_library_python.h"
#include "hw/kxab_linked_block.h"
#include "support/child_process.h"
#include "support/python.h"
#include "usbsim/fixtures.h"
#include "usbsim/function_device.h"
#include "usbsim/simulated_bus.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Zorvan::Test;

namespace {

TEST(CombinedCtypes, AKxaAndAKxbCombinedByAnOutsideProgramGiveAlignedRecords) {
  UsbSim::SimulatedBus bus;
  auto kxa = std::make_shared<Instruments::KxaModel>(UsbSim::loadFixture("kxa_unit"));
  auto kxb = std::make_shared<Instruments::KxbModel>(11, UsbSim::loadFixture("kxb_calibrated"));
  // At 50 MS/s a KXA follower of a KXB reference is 8 samples late.
  armKxabLinkedBlock(*kxa, *kxb, false, 8, 1000);
  bus.plug(std::make_shared<UsbSim::FunctionDevice>(kxa));
  bus.plug(std::make_shared<UsbSim::FunctionDevice>(kxb));
  const std::string output = runPythonOnBuiltLibrary(
    testDataPath("hw/combined_ctypes_check.py"), {}, "27182 31415 50e6");
  EXPECT_EQ(output, "combined 1\n6 1000 aligned " +
                      std::to_string(UsbSim::timeNumberedValue(0)) + "\n");
}

}  // namespace
