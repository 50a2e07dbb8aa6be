#include "hw/usb_listed_device.h"
#include "intel_hex_parser.h"
#include "support/python.h"
#include "support/temporary_directory.h"
#include "usb/images/images.h"
#include "usb/usb_io.h"
#include "usbsim/controller_models.h"
#include "usbsim/function_device.h"
#include "usbsim/simulated_bus.h"
#include "usbsim/test_instrument_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

constexpr uint16_t kColdProductId = 0x7601;

// The binary records as the Intel HEX text that tools read.
std::string hexText(const std::vector<uint8_t>& records) {
  std::string text;
  for (size_t position = 0; position < records.size();) {
    const size_t length = size_t{records[position]} + 5;
    char digits[3];
    text += ":";
    for (size_t i = 0; i < length; ++i) {
      std::snprintf(digits, sizeof digits, "%02X", records[position + i]);
      text += digits;
    }
    text += "\n";
    position += length;
  }
  return text;
}

// Reads the Intel HEX file named on stdin; prints "address hex" for every
// contiguous segment.
const char* const kIntelHexSegments = R"(
import sys
from intelhex import IntelHex
image = IntelHex(sys.stdin.read().strip())
for start, end in image.segments():
    print(start, bytes(image.tobinarray(start=start, end=end - 1)).hex())
)";

// fxload, started under the same preload, loads the build's KXA controller
// firmware into a cold FX2 persona, which holds every record and comes back
// as the instrument.
TEST(UsbFxload, LoadsTheBuildsFirmwareIntoTheSimulatedController) {
  if (std::system("command -v fxload > /dev/null") != 0)
    GTEST_SKIP() << "fxload is not installed";
  UsbSim::SimulatedBus bus;
  auto warm = std::make_shared<UsbSim::TestInstrumentModel>(
    ZORVAN_USB_VENDOR_ID, kColdProductId, UsbSim::FirmwareIdentity{2, 0, 2, 2, 39, 0});
  auto cold = std::make_shared<UsbSim::Fx2Model>(
    UsbSim::DeviceDescription{.vendorId = ZORVAN_USB_VENDOR_ID, .productId = kColdProductId,
                              .deviceClass = 0xFF, .endpoints = {}},
    UsbSim::ProgramRecords{}, warm);
  const auto device = std::make_shared<UsbSim::FunctionDevice>(cold);
  bus.plug(device);

  const std::vector<uint8_t> firmware = inflateImage(imageFx2FirmwareKXA);
  TemporaryDirectory folder;
  std::ofstream(folder.file("firmware.hex")) << hexText(firmware);
  char node[32];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", device->busNumber(),
                device->address());
  // The child gets the preload explicitly: it is what shows it the bus.
  const char* preload = std::getenv("LD_PRELOAD");
  runCommand("env LD_PRELOAD=" + std::string(preload != nullptr ? preload : "") +
             " fxload -t fx2lp -D " + node + " -I " + folder.file("firmware.hex"));

  const auto memory = cold->memory();
  for (const IntelHexRecord& record : parseIntelHexRecords(firmware.data(), firmware.size())) {
    if (record.type != 0)
      continue;
    EXPECT_TRUE(std::equal(record.data.begin(), record.data.end(),
                           memory.begin() + record.address))
      << "record at " << record.address;
  }
  // And as python3-intelhex reads the file: every byte it holds is in the
  // controller's memory at its address.
  std::istringstream segments(runPython(kIntelHexSegments, folder.file("firmware.hex")));
  size_t bytesCompared = 0;
  for (std::string address, hex; segments >> address >> hex;) {
    const size_t start = std::stoul(address);
    for (size_t i = 0; i < hex.size() / 2; ++i, ++bytesCompared) {
      ASSERT_LT(start + i, memory.size());
      ASSERT_EQ(memory[start + i], std::stoul(hex.substr(2 * i, 2), nullptr, 16))
        << "byte at " << start + i;
    }
  }
  EXPECT_GT(bytesCompared, 0u);
  UsbLibraryReference library;
  ListedUsbDevice listed(kColdProductId);
  ASSERT_NE(listed.item(), nullptr);
  // Listed again it may still be the cold one for a moment: wait for class 0.
  bool warmFound = false;
  for (int attempt = 0; attempt < 200 && !warmFound; ++attempt) {
    ListedUsbDevice again(kColdProductId);
    try {
      USBIO usbio(again.item());
      warmFound = usbio.getDeviceDescriptor().device_class == 0;
    } catch (const ZorvanUSBStatusError&) {
    }
    if (!warmFound)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(warmFound) << "the controller did not come back as the instrument";
}

}  // namespace
