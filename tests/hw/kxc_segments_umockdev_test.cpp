#include "hw/kxc_ctypes_child.h"
#include "instruments/kxc/kxc_measurement_model.h"
#include "usbsim/controller_models.h"
#include "usbsim/fixtures.h"
#include "usbsim/function_device.h"
#include "usbsim/simulated_bus.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Zorvan;
using namespace Zorvan::Test;

// A KXC on the umockdev bus measures three segments for a program using
// the C interface: each read gives the next segment's samples, a fourth
// finds none; object I/O answers the measurement's samples per clock and refuses a
// fine-adjust value that is not a number, after which the next start
// leaves the clock as it was.
TEST(KxcSegmentsUmockdev, ThreeSegmentsComeOneReadEach) {
  UsbSim::SimulatedBus bus;
  Instruments::KxcModel model(ZORVAN_USB_VENDOR_ID, 27, UsbSim::loadFixture("device_data_kxc"));
  Instruments::KxcMeasurementModel measurement(model);
  Instruments::Fx2FirmwareModel::MeasurementScript events;
  events.triggerEventAfter = std::nullopt;
  model.firmware()->setMeasurementScript(events);
  // X = 2024 samples; address 2017 puts each trigger at position 0, so
  // that the reads start at the segments' first samples.
  Instruments::KxcMeasurementModel::Segment segment{2017, 0, 0x01, 0, 0, 0};
  // Then segments whose triggers came early, at position 100.
  Instruments::KxcMeasurementModel::Segment early{2017 - 100, 0, 0x01, 0, 0, 0};
  measurement.setScripts({{{segment, segment, segment}, 0, {}}, {{early, early, early}, 0, {}}});
  auto cold = std::make_shared<UsbSim::Fx2Model>(
    UsbSim::DeviceDescription{.vendorId = ZORVAN_USB_VENDOR_ID, .productId = 27,
                              .deviceClass = 0xFF, .endpoints = {}},
    UsbSim::ProgramRecords{}, model.firmware());
  bus.plug(std::make_shared<UsbSim::FunctionDevice>(cold));
  const std::string output = runKxcCtypesCheck("hw/kxc_segments_ctypes_check.py", 22);
  // 12-bit samples stand in the upper bits of the numbered memory words.
  std::string expected;
  for (uint32_t k = 0; k < 3; ++k) {
    expected += "read " + std::to_string(k) + " 1000";
    for (uint32_t i = 0; i < 4; ++i) {
      expected += ' ';
      expected += std::to_string(Instruments::KxcMeasurementModel::numberedSample(0, k, i) >> 4);
    }
    expected += "\n";
  }
  expected += "read 3 0\nearly block ok\nsamples per clock True 1\nnan fine adjust False\n"
              "next start True\n";
  EXPECT_EQ(output, expected);
  const auto clock = measurement.clockTransactionsAtStarts();
  ASSERT_EQ(clock.size(), 3u);
  EXPECT_EQ(clock[2], clock[1]);
  EXPECT_EQ(measurement.dataReads().size(), 2u);
}
