// The test scope through the real libusb on the simulated bus: a cold
// controller takes its firmware from the scanner, comes back as the
// instrument, opens as an oscilloscope that measures a block and a stream
// record, and reports its unplugging.
#include "core/event_loop.h"
#include "devices/oscilloscope.h"
#include "hw/event_recorder.h"
#include "hw/usb_test_helpers.h"
#include "hw/usb_test_scope_fx2.h"
#include "instruments/fx2/fx2_firmware_model.h"
#include "library/support_library_guard.h"
#include "list/device_list.h"
#include "usb/fx2_firmware.h"
#include "usb/usb_scanner.h"
#include "usbsim/controller_models.h"
#include "usbsim/firmware_identity.h"
#include "usbsim/function_device.h"
#include "usbsim/simulated_bus.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;
using Zorvan::Test::Instruments::Fx2FirmwareModel;

namespace {

constexpr uint16_t kTestScopeUsbProductId = 0x0FE3;
constexpr uint32_t kTestScopeLibraryProductId = 100;
const UsbSim::FirmwareIdentity kTestScopeFirmware{0x7E, 0, 2, 2, 39, 0};



// The test scope's registry row: the embedded-style firmware load, then an
// open that restarts the controller, reads its information and checks the
// firmware version before it builds the scope.
struct TestScopeRow {
  explicit TestScopeRow(const CompressedImage& image)
    : usb(kTestScopeUsbProductId, isFirmwarePresentFX2,
          [image](const std::shared_ptr<USBIO>& usbio) { return loadFirmwareFX2(usbio, image); },
          kRequiredFirmwareVersionFX2,
          [](const std::shared_ptr<USBIO>& usbio, const DeviceInfo&,
             AbstractDeviceListItem::Hardware& hardware) {
            auto fx2 = std::make_shared<FX2>(usbio);
            fx2->checkFirmwareVersion(kRequiredFirmwareVersionFX2);
            hardware.oscilloscope = makeUsbHardware<TestScopeFX2>(fx2);
          }),
      info{"Test Scope", "TS", kTestScopeLibraryProductId, 1, &usb} {}
  DeviceInfoUSB usb;
  DeviceInfo info;
};

class TestScopeBusTest : public testing::Test {
protected:
  TestScopeBusTest() { loop.start(); }
  ~TestScopeBusTest() override {
    list.removeAll();
    scanner.reset();
    loop.stop();
    EXPECT_TRUE(eventually([] { return TestScopeFX2::liveInstances.load() == 0; }));
    AbstractHardwareUSB::waitForDeferredDestructions();
  }

  UsbSim::SimulatedBus bus;
  EventLoop loop;
  DeviceList list{loop};
  SupportLibraryGuard libraries;
  std::optional<USBScanner> scanner;
};

// Reads one record of channels 0 and 1 through the device object.
std::vector<std::vector<uint16_t>> readTwoChannelRecord(Oscilloscope& scope, uint64_t length) {
  std::vector<std::vector<uint16_t>> samples(2, std::vector<uint16_t>(length, 0xAAAA));
  void* buffers[2] = {samples[0].data(), samples[1].data()};
  EXPECT_EQ(scope.getDataRaw(buffers, 2, 0, length), length);
  return samples;
}

TEST_F(TestScopeBusTest, ColdScopeTakesFirmwareAndMeasuresUntilUnplugged) {
  auto warm = std::make_shared<Fx2FirmwareModel>(ZORVAN_USB_VENDOR_ID, kTestScopeUsbProductId);
  warm->setFirmwareVersion(2, 2, 39, 0);
  auto cold = std::make_shared<UsbSim::Fx2Model>(
    UsbSim::DeviceDescription{.vendorId = ZORVAN_USB_VENDOR_ID, .productId = kTestScopeUsbProductId,
                              .deviceClass = 0xFF, .endpoints = {}},
    UsbSim::ProgramRecords{}, warm);
  bus.plug(std::make_shared<UsbSim::FunctionDevice>(cold));
  const std::vector<uint8_t> firmware = UsbSim::fx2FirmwareImage(kTestScopeFirmware);
  const std::vector<uint8_t> stream = zlibStream(firmware);
  const CompressedImage image{static_cast<uint32_t>(stream.size()), stream.data(),
                              static_cast<uint32_t>(firmware.size())};
  TestScopeRow row(image);
  scanner.emplace(list, USBDeviceRegistry{&row.info});
  list.setUsbHotplugDetectEnabled(true);
  // The hot-plug handling may have loaded the firmware before the update.
  list.waitForPending(scanner->update(), 10.0);
  ASSERT_TRUE(eventually([this] { return list.getCount() == 1; }));
  const auto item = list.getByIndex(0);
  ASSERT_EQ(item->getErrorCode(), 0u);
  auto hardware = item->openOscilloscope(false);
  ASSERT_NE(hardware, nullptr);
  auto scope = AbstractDevice::create<Oscilloscope>(hardware, false);
  hardware.reset();
  EventRecorder events;
  events.attach(*scope);

  // A block record: the trigger at address 300, no pre-samples.
  Fx2FirmwareModel::MeasurementScript script;
  script.triggerAddress = 300;
  warm->setMeasurementScript(script);
  scope->setMeasureMode(MeasureMode::Block);
  scope->setResolution(16);
  scope->setRecordLength(1000);
  for (uint16_t channel = 0; channel < scope->getChannelCount(); ++channel)
    scope->getChannel(channel)->setEnabled(channel < 2);
  scope->start();
  ASSERT_TRUE(eventually([&] { return scope->isDataReady(); })) << "no block data ready";
  auto block = readTwoChannelRecord(*scope, 1000);
  for (uint32_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(block[0][i], Fx2FirmwareModel::sampleValue(0, 300 + i)) << i;
    ASSERT_EQ(block[1][i], Fx2FirmwareModel::sampleValue(1, 300 + i)) << i;
  }

  // A stream record of 512 frames: four whole packets.
  script.streamRecords = 1;
  script.streamFrames = 512;
  script.streamChannels = {0, 1};
  warm->setMeasurementScript(script);
  scope->setMeasureMode(MeasureMode::Stream);
  scope->setRecordLength(512);
  scope->start();
  ASSERT_TRUE(eventually([&] { return scope->isDataReady(); })) << "no stream record";
  auto record = readTwoChannelRecord(*scope, 512);
  const auto bytes = Fx2FirmwareModel::streamRecord(script, 0);
  for (uint32_t i = 0; i < 512; ++i) {
    for (uint16_t channel = 0; channel < 2; ++channel) {
      const size_t at = (size_t{i} * 2 + channel) * 2;
      ASSERT_EQ(record[channel][i], bytes[at] | bytes[at + 1] << 8) << channel << " " << i;
    }
  }
  scope->stop();

  // The instrument that came back leaves the bus.
  warm->unplug();
  EXPECT_TRUE(eventually([&] { return events.count(Event::Removed) == 1; }))
    << "the unplugging was not reported";
}

}  // namespace
