#include "hw/built_library_python.h"
#include "hw/kxc_ctypes_child.h"
#include "instruments/kxc/kxc_generator_model.h"
#include "instruments/kxc/kxc_model.h"
#include "support/child_process.h"
#include "support/python.h"
#include "usbsim/controller_models.h"
#include "usbsim/fixtures.h"
#include "usbsim/function_device.h"
#include "usbsim/simulated_bus.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

std::string hexOfBlock(const std::vector<uint8_t>& bytes) {
  std::string text;
  char digits[3];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    text += digits;
  }
  return text;
}

// What the check script's start asks for, as the oracle takes it: channel 0
// alone at 1e8 samples/s in 12 bits (ADC mode 3), its trigger as the
// oscilloscope sets it up by default.
constexpr const char* kUmockdevBlockRequest =
  R"({"block": {"mode": 3, "rate": 1e8, "recordLength": 1000, "preRatio": 0.5, )"
  R"("presamplesValid": false, "delay": 0, "timeout": 1.0, "segments": 1, "inputs": [], )"
  R"("resolution": 12, "enabled": [true, false, false], )"
  R"("channels": [{"kind": 0, "condition": 2, "levels": [0.5, 0.45], )"
  R"("hysteresis": [0.05, 0.05], "time": 0}, null, null]}})"
  "\n";

struct UmockdevRow {
  uint16_t usbProductId;
  uint16_t productId;
  const char* fixture;
  const char* listing;
};

// A cold KXC-family unit on the umockdev bus: libzorvan-hw, loaded by
// Python, gives it the family's firmware, the controller comes back as the
// instrument, opens with its name and channel count, and takes a block
// start whose 63 bytes the oracle computes on its own.
TEST(KxcUmockdev, ColdUnitsLoadOpenAndStart) {
  const UmockdevRow rows[] = {{27, 22, "device_data_kxc", "Kalvix KXCXR 2\n"},
                              {68, 33, "device_data_4410", "4410-60 Virtual InstrumentXR 3\n"}};
  std::ifstream script(testDataPath("hw/kxc_start_oracle.py"));
  std::stringstream oracle;
  oracle << script.rdbuf();
  std::istringstream expected(runPython(oracle.str(), kUmockdevBlockRequest));
  std::string expectedBlock;
  expected >> expectedBlock;
  for (const UmockdevRow& row : rows) {
    UsbSim::SimulatedBus bus;
    Instruments::KxcModel model(ZORVAN_USB_VENDOR_ID, row.usbProductId,
                                UsbSim::loadFixture(row.fixture));
    auto cold = std::make_shared<UsbSim::Fx2Model>(
      UsbSim::DeviceDescription{.vendorId = ZORVAN_USB_VENDOR_ID, .productId = row.usbProductId,
                                .deviceClass = 0xFF, .endpoints = {}},
      UsbSim::ProgramRecords{}, model.firmware());
    bus.plug(std::make_shared<UsbSim::FunctionDevice>(cold));
    const std::string output = runKxcCtypesCheck("hw/kxc_ctypes_check.py", row.productId);
    EXPECT_EQ(output, std::string(row.listing) + "block ok\n");
    const auto blocks = model.firmware()->startBlocks();
    ASSERT_EQ(blocks.size(), 1u) << row.listing;
    EXPECT_EQ(hexOfBlock(blocks.front()), expectedBlock) << row.listing;
  }
}

// A warm KXC's generator through the C interface: a 1 kHz sine of 1 V with
// the output on and started is the period numpy renders, the generator runs,
// and a NaN frequency is refused with a status while the waveform stays.
TEST(KxcUmockdev, GeneratorPlaysASine) {
  UsbSim::SimulatedBus bus;
  Instruments::KxcModel model(ZORVAN_USB_VENDOR_ID, 27, UsbSim::loadFixture("device_data_kxc"));
  Instruments::KxcGeneratorModel generator(model);
  bus.plug(std::make_shared<UsbSim::FunctionDevice>(model.firmware()));
  const std::string output = runPythonOnBuiltLibrary(
    testDataPath("hw/kxc_generator_ctypes_check.py"), {}, "22");
  EXPECT_EQ(output, "on started status 2\nnan refused frequency 1000.0\n");
  const auto memory = generator.memory();
  ASSERT_EQ(memory.size(), 240000u);
  const std::string request = "[\"memory\", {\"kind\": \"sine\", \"n\": 240000, "
                              "\"symmetry\": 0.5}, \"" +
                              hexOfBlock(std::vector<uint8_t>(
                                reinterpret_cast<const uint8_t*>(memory.data()),
                                reinterpret_cast<const uint8_t*>(memory.data() + memory.size()))) +
                              "\"]\n";
  EXPECT_EQ(runPython("import sys\nsys.path.insert(0, '" + testDataPath("hw") +
                        "')\nsys.path.insert(0, '" + testDataPath("instruments/fixtures") +
                        "')\nimport kxc_generator_oracle\nkxc_generator_oracle.main()\n",
                      request),
            "ok\n");
  // 1 V on the 1.2 V range.
  EXPECT_EQ(generator.stageRegister(2), 5);
}

}  // namespace
