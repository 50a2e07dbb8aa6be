// KXA units through the C interface of the built library, driven by a
// Python child on the umockdev bus.

#include "hw/built_library_python.h"
#include "instruments/kxa/kxa_model.h"
#include "support/child_process.h"
#include "support/python.h"
#include "usbsim/fixtures.h"
#include "usbsim/function_device.h"
#include "usbsim/simulated_bus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Zorvan::Test;
using Instruments::KxaModel;

namespace {

// Two digits make one byte; an odd digit at the end is dropped.
std::vector<uint8_t> kxaBytesOf(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string kxaCtypesScript(const std::string& name) {
  std::ifstream in(testDataPath("hw/" + name));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(KxaCtypes, BlocksTheSineAndAStreamThroughTheCInterface) {
  struct Unit {
    const char* fixture;
    uint32_t serial;
    uint8_t resolution;
    uint32_t trigger;
  };
  // The second trigger lies 256 samples before the end of its 0x40000 ring, so its block wraps.
  const Unit units[] = {{"kxa_unit", 27182, 12, 0x1234}, {"kxa_unit_1e8", 27183, 8, 0x3FF00}};
  UsbSim::SimulatedBus bus;
  std::vector<std::shared_ptr<KxaModel>> models;
  for (const Unit& unit : units) {
    auto model = std::make_shared<KxaModel>(UsbSim::loadFixture(unit.fixture));
    Instruments::Fx2FirmwareModel::MeasurementScript script;
    script.triggerAddressRegister = 3;
    // The model stops 750 samples after the trigger, which leaves 250 of the 1000 before it.
    script.triggerAddress = KxaModel::stopAddressFor(unit.trigger, 750, unit.resolution);
    model->setMeasurementScript(script);
    bus.plug(std::make_shared<UsbSim::FunctionDevice>(model));
    models.push_back(model);
  }
  // The serials and resolutions repeat those of the units above, and the output is read in the
  // same order.
  const std::string output = runPythonOnBuiltLibrary(
    testDataPath("hw/kxa_ctypes_check.py"), {}, "27182:12 27183:8");
  std::istringstream lines(output);
  // A unit gives a heading and one line of hex per channel; the first unit adds a line about its
  // stream.
  for (const Unit& unit : units) {
    SCOPED_TRACE(unit.fixture);
    std::string head, first, second;
    ASSERT_TRUE(std::getline(lines, head)) << output;
    ASSERT_EQ(head, std::to_string(unit.serial) + " " + std::to_string(unit.resolution) + " 1000")
      << output;
    ASSERT_TRUE(std::getline(lines, first));
    ASSERT_TRUE(std::getline(lines, second));
    const uint32_t ring = unit.resolution == 8 ? 0x40000 : 0x20000;
    for (int channel = 0; channel < 2; ++channel) {
      const auto bytes = kxaBytesOf(channel == 0 ? first : second);
      const size_t width = unit.resolution == 8 ? 1 : 2;
      ASSERT_EQ(bytes.size(), 1000 * width);
      // The KXA cannot promise measured pre-samples: the library gives the
      // samples from the trigger on.
      for (uint32_t i = 250; i < 1000; ++i) {
        uint32_t value = bytes[i * width];
        if (width == 2)
          value |= uint32_t{bytes[i * width + 1]} << 8;
        // Sample 250 is the trigger itself. For the second unit sample 999 is at 261888 + 749 =
        // 262637, which wraps to 493.
        uint32_t expected =
          KxaModel::sampleValue(static_cast<uint8_t>(channel), (unit.trigger - 250 + i) % ring);
        // One-byte samples are compared by the model's low byte, two-byte samples without its
        // lowest four bits.
        expected = width == 1 ? (expected & 0xFF) : expected >> 4;
        ASSERT_EQ(value, expected) << "channel " << channel << " sample " << i;
      }
    }
    // The first unit streams after its block: the generator is not
    // controllable while the stream runs, and is again after its stop.
    if (&unit == &units[0]) {
      std::string stream;
      ASSERT_TRUE(std::getline(lines, stream)) << output;
      EXPECT_EQ(stream, "stream 0 1") << output;
    }
  }
  // Looked for in the whole output, so a fault printed after the lines read above also fails the
  // test.
  EXPECT_EQ(output.find("fault"), std::string::npos) << output;
  // The first unit's generator: numpy's sine in its memory, 1 kHz as
  // increment 1678 at the clock 1e8 / 20.
  const auto samples = models[0]->waveform();
  ASSERT_EQ(samples.size(), 65536u);
  std::ostringstream hex;
  hex << std::hex;
  for (uint16_t v : samples) {
    // Four digits and the terminating zero. The low byte comes first, so 0x1234 is written as
    // 3412.
    char digits[5];
    std::snprintf(digits, sizeof digits, "%02x%02x", v & 0xFF, v >> 8);
    hex << digits;
  }
  EXPECT_EQ(runPython(kxaCtypesScript("kxa_waveform_check.py"), "0 0.5 65536 " + hex.str() + "\n"),
            "ok\n");
  // 1678 is 0x00068E, stored with its lowest byte first.
  EXPECT_EQ(models[0]->registerBytes(44, 3), (std::vector<uint8_t>{0x8E, 0x06, 0x00}));
  EXPECT_EQ(models[0]->registerBytes(41, 1), (std::vector<uint8_t>{0x15}));
}

}  // namespace
