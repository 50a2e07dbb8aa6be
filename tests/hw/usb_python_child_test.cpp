#include "hw/built_library_python.h"
#include "support/child_process.h"
#include "support/python.h"
#include "usbsim/function_device.h"
#include "usbsim/simulated_bus.h"
#include "usbsim/test_instrument_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Zorvan::Test;

namespace {

// A child started under the same preload sees the simulated bus: Python
// loads the built libzorvan-hw, whose real libusb finds the instrument.
TEST(UsbPythonChild, SeesTheSimulatedBusThroughTheLibrary) {
  UsbSim::SimulatedBus bus;
  for (const uint16_t productId : {65, 66}) {
    bus.plug(std::make_shared<UsbSim::FunctionDevice>(std::make_shared<UsbSim::TestInstrumentModel>(
      ZORVAN_USB_VENDOR_ID, productId, UsbSim::FirmwareIdentity{})));
  }
  const std::string output =
    runPythonOnBuiltLibrary(testDataPath("hw/usb_python_child_check.py"));
  EXPECT_EQ(output, "18 Pellum PLA\n");
}

}  // namespace
