// A cold PLA and a cold KXP on the umockdev bus, driven through the built
// library by a Python child: both take their controller firmware and come
// back; the PLA measures a triggered block of self-numbering samples and
// then streams them without gaps; the KXP offers block mode and returns a
// software-triggered block that opens at numpy's first crossing.

#include "hw/built_library_python.h"
#include "hw/pla_kxp_units.h"
#include "instruments/kxp/kxp_model.h"
#include "instruments/pla/pla_model.h"
#include "support/child_process.h"
#include "support/python.h"
#include "usbsim/controller_models.h"
#include "usbsim/function_device.h"
#include "usbsim/simulated_bus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace Zorvan::Test;

namespace {

// Reads four hex digits as one word with the low byte first: "3412" becomes 0x1234. Fewer than
// four digits left at the end are ignored and an empty line gives no words, so callers check the
// size before they index. Writing i + 3 on the left avoids an unsigned wrap for short input.
std::vector<uint16_t> wordsOfHex(const std::string& hex) {
  std::vector<uint16_t> words;
  for (size_t i = 0; i + 3 < hex.size(); i += 4)
    words.push_back(static_cast<uint16_t>(std::stoul(hex.substr(i, 2), nullptr, 16) |
                                          std::stoul(hex.substr(i + 2, 2), nullptr, 16) << 8));
  return words;
}

// Describes a unit with a vendor-specific class, no endpoints and no program records, and hands it
// the function for its warm state. The pointer is taken by value, so the caller's own reference
// stays valid.
std::shared_ptr<UsbSim::FunctionDevice> coldOnBus(uint16_t usbProductId,
                                                  std::shared_ptr<UsbSim::UsbFunction> warm) {
  return std::make_shared<UsbSim::FunctionDevice>(std::make_shared<UsbSim::Fx2Model>(
    UsbSim::DeviceDescription{.vendorId = ZORVAN_USB_VENDOR_ID, .productId = usbProductId,
                              .deviceClass = 0xFF, .endpoints = {}},
    UsbSim::ProgramRecords{}, std::move(warm)));
}

// The child prints one line per result, read here in a fixed order: PLA name, block, the stream
// records, KXP name, triggered block. Models are scripted and plugged before it runs.
TEST(PlaKxpUmockdev, ColdUnitsLoadOpenAndMeasure) {
  constexpr uint32_t kRecords = 3;
  constexpr uint32_t kStreamLength = 65536;
  constexpr uint32_t kTrigger = 0x2345;
  UsbSim::SimulatedBus bus;
  auto pla = std::make_shared<Instruments::PlaModel>(65, builtUnit("pla", 65));
  Instruments::Fx2FirmwareModel::MeasurementScript script;
  script.triggerAddressRegister = Instruments::PlaModel::triggerAddressRegister;
  script.triggerAddress = kTrigger;
  script.streamRecords = kRecords;
  script.streamFrames = kStreamLength;
  script.streamChannels = {0};
  pla->setMeasurementScript(script);
  auto kxp = std::make_shared<Instruments::KxpModel>(builtUnit("kxp", 0));
  // One stream buffer of the virtual block mode, in whole packets.
  constexpr uint32_t kTransfer = 25'088;
  // A period of 640 samples that starts near the minimum. The shift of 0.7 keeps samples off exact
  // zero: sample 159 is -18 and sample 160 is 41, so the first upward crossing is unambiguous.
  std::vector<int16_t> sine(kTransfer);
  for (size_t i = 0; i < sine.size(); ++i)
    sine[i] = static_cast<int16_t>(
      std::lround(6000 * std::sin(2 * M_PI * (static_cast<double>(i) + 0.7) / 640 - M_PI / 2)));
  kxp->setStream(sine, kTransfer);
  bus.plug(coldOnBus(65, pla));
  bus.plug(coldOnBus(64, kxp));

  // Passes the record count and length along, so that the script and the checks below use the same
  // sizes.
  const std::string output = runPythonOnBuiltLibrary(
    testDataPath("hw/pla_kxp_ctypes_check.py"), {},
    std::to_string(kRecords) + " " + std::to_string(kStreamLength));
  std::istringstream lines(output);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line)) << output;
  EXPECT_EQ(line, "Pellum PLA-50QV 3") << output;
  ASSERT_TRUE(std::getline(lines, line)) << output;
  const auto block = wordsOfHex(line);
  ASSERT_EQ(block.size(), 1000u) << output;
  for (uint32_t k = 0; k < block.size(); ++k)
    ASSERT_EQ(block[k], Instruments::PlaModel::memorySample(kTrigger + k) >> 6) << k;
  for (uint32_t record = 0; record < kRecords; ++record) {
    ASSERT_TRUE(std::getline(lines, line)) << output;
    const auto samples = wordsOfHex(line);
    ASSERT_EQ(samples.size(), kStreamLength) << record;
    for (uint32_t i = 0; i < kStreamLength; ++i)
      ASSERT_EQ(samples[i],
                Instruments::Fx2FirmwareModel::sampleValue(0, record * kStreamLength + i) >> 6)
        << record << " " << i;
  }
  ASSERT_TRUE(std::getline(lines, line)) << output;
  EXPECT_EQ(line, "Kalvix KXP-HV 3") << output;
  ASSERT_TRUE(std::getline(lines, line)) << output;
  const auto triggered = wordsOfHex(line);
  ASSERT_EQ(triggered.size(), 1000u) << output;
  std::ostringstream sent;
  for (int16_t s : sine)
    sent << s << ' ';
  // numpy finds the last negative sample before the first crossing, and adding 1 gives the first
  // that is not negative, here 160. The checks then reach index 1159 at most, well inside the
  // wave.
  const size_t first = std::stoul(runPython(
    "import sys, numpy as np\n"
    "x = np.array(sys.stdin.read().split(), dtype=np.int64)\n"
    "print(int(np.nonzero((x[:-1] < 0) & (x[1:] >= 0))[0][0] + 1))\n",
    sent.str()));
  // The words were parsed as unsigned, so the cast restores negative samples.
  for (size_t k = 0; k < triggered.size(); ++k)
    ASSERT_EQ(static_cast<int16_t>(triggered[k]), sine[first + k]) << k;
  // Output beyond the expected lines is a failure too.
  EXPECT_FALSE(std::getline(lines, line)) << output;
}

}  // namespace
