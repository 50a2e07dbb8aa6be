// The KXA through the real libusb on the umockdev bus.

#include "devices/abstract_hardware_generator.h"
#include "hw/usb_listed_device.h"
#include "instruments/kxa/kxa_model.h"
#include "list/abstract_device_list_item.h"
#include "usb/fx2_firmware.h"
#include "usb/kxa/device_model_kxa.h"
#include "usb/kxa/open_kxa.h"
#include "usb/usb_io.h"
#include "usbsim/controller_models.h"
#include "usbsim/firmware_identity.h"
#include "usbsim/fixtures.h"
#include "usbsim/function_device.h"
#include "usbsim/simulated_bus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

// A cold controller is given the embedded KXA firmware, re-enumerates as
// the warm instrument and opens.
TEST(KxaUmockdev, ColdUnitTakesTheFirmwareAndComesBackWarm) {
  // This is the instrument that the cold controller turns into. The test keeps its own pointer so
  // that it can ask the model at the end what the opening did to it.
  auto warm = std::make_shared<Instruments::KxaModel>(UsbSim::loadFixture("kxa_unit"));
  auto cold = std::make_shared<UsbSim::Fx2Model>(
    UsbSim::DeviceDescription{.vendorId = ZORVAN_USB_VENDOR_ID,
                              .productId = Instruments::KxaModel::usbProductId,
                              .deviceClass = 0xFF,
                              .endpoints = {}},
    UsbSim::ProgramRecords{}, warm);
  // The bus is declared before the library reference, so the device is plugged in before the
  // library starts and the library is released before the bus goes away.
  UsbSim::SimulatedBus bus;
  bus.plug(std::make_shared<UsbSim::FunctionDevice>(cold));
  UsbLibraryReference library;
  {
    // The inner scope drops the list entry and the USB handle of the cold device before the search
    // for its successor starts.
    ListedUsbDevice listed(Instruments::KxaModel::usbProductId);
    ASSERT_NE(listed.item(), nullptr);
    auto usbio = std::make_shared<USBIO>(listed.item());
    // Makes sure the unit really starts cold; otherwise the load below would prove nothing.
    ASSERT_FALSE(isFirmwarePresentFX2(usbio));
    ASSERT_TRUE(loadFirmwareKXA(usbio));
  }
  const auto memory = cold->memory();
  const auto identity = UsbSim::readIdentity(memory.data() + UsbSim::fx2IdentityAddress, 18);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->family, 2);
  EXPECT_EQ(identity->major, 2);
  EXPECT_EQ(identity->release, 39);

  std::shared_ptr<USBIO> usbio;
  // The sleep is the loop's step expression, so it also runs after the continue and after a caught
  // exception. The search looks every 20 ms for up to 10 s.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
    ListedUsbDevice listed(Instruments::KxaModel::usbProductId);
    if (listed.item() == nullptr)
      continue;
    try {
      auto candidate = std::make_shared<USBIO>(listed.item());
      // The cold and the warm device are looked up by the same product id, so being listed is not
      // enough: only a device that reports its firmware is kept.
      if (isFirmwarePresentFX2(candidate)) {
        usbio = candidate;
        break;
      }
    } catch (const std::exception&) {
      // The cold controller is leaving the bus.
    }
  }
  ASSERT_TRUE(usbio) << "the instrument never came back warm";
  AbstractDeviceListItem::Hardware hardware;
  openKXA(usbio, getUSBDeviceModelKXA(), hardware);
  ASSERT_TRUE(hardware.generator);
  EXPECT_EQ(hardware.generator->getInfo().serialNumber, 27182u);
  // Read from the simulated instrument itself, so the opening must have reached the device and not
  // just filled in the hardware record.
  EXPECT_EQ(warm->configuredRole(), 12);
}

}  // namespace
