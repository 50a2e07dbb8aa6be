#include "hw/built_library_python.h"
#include "instruments/kxb/kxb_model.h"
#include "support/child_process.h"
#include "support/python.h"
#include "usb/kxb/raw_limits_kxb.h"
#include "usbsim/controller_models.h"
#include "usbsim/fixtures.h"
#include "usbsim/function_device.h"
#include "usbsim/simulated_bus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// The raw sample the unit's memory holds for a level in volts on the
// LinkTest's 4 V range at 12 bits, with the fixture's gain word of range 4
// (tests/instruments/fixtures/kxb.py).
uint16_t linkTestRaw(int channel, double volts) {
  const auto gain =
    static_cast<uint16_t>(std::lround(32768 / ((1000.0 * channel + 700.0 * 4) / 65536 + 1)));
  const RawLimitsKXB limits = rawValueLimitsKXB(gain, 4);
  const double span =
    static_cast<double>(limits.maximum - limits.zero + (limits.rangeMaxReachable ? 0 : 1));
  return static_cast<uint16_t>(std::lround(limits.zero + volts / 4.0 * span) << 4);
}

// A cold KXBD on the umockdev bus: libzorvan-hw, loaded by Python, gives it
// the family's firmware, and the controller comes back as the instrument.
TEST(UsbKxbUmockdev, ColdUnitLoadsOpensAndMeasures) {
  UsbSim::SimulatedBus bus;
  auto warm = std::make_shared<Instruments::KxbModel>(15, UsbSim::loadFixture("kxb_calibrated"));
  // R0 is 2 V: channel 0 shows it, channel 2 shows nothing.
  warm->setLevelForRelay(0, 0xE4, linkTestRaw(0, 2.0));
  warm->setLevelForRelay(2, 0xE4, linkTestRaw(2, 0.0));
  warm->setRegister(3, {0xE8, 0x03, 0, 0});  // the block's trigger at address 1000
  auto cold = std::make_shared<UsbSim::Fx2Model>(
    UsbSim::DeviceDescription{.vendorId = ZORVAN_USB_VENDOR_ID, .productId = 15,
                              .deviceClass = 0xFF, .endpoints = {}},
    UsbSim::ProgramRecords{}, warm);
  bus.plug(std::make_shared<UsbSim::FunctionDevice>(cold));
  const std::string output =
    runPythonOnBuiltLibrary(testDataPath("hw/kxb_ctypes_check.py"), {}, "20");
  EXPECT_EQ(output, "Kalvix KXB DIFF-50 4 D D D D\nlinktest 1 0 2 0\nblock ok\nearly block ok\n");
  EXPECT_EQ(warm->starts().size(), 4u);
}

}  // namespace
