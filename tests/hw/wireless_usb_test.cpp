// Two simulated KXF instruments, each with a wireless trigger module on its
// I2C bus at 54, 55 and 56, combined through the C interface: the
// combination reads the modules over the scopes' register transfers and
// programs them; a KXF without a module is named in the refusal.
#include "hw/usb_listed_device.h"
#include "hw/usb_wait_recorder.h"
#include "instruments/kxf/kxf_model.h"
#include "usbsim/fixtures.h"
#include "usbsim/inprocess/hosts.h"
#include "usbsim/wireless_module_registers.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace Zorvan::Test;

namespace {

constexpr uint16_t kKxfUsbProductId = 0x20;
constexpr uint32_t kFirstSerial = 52001;
constexpr uint32_t kSecondSerial = 52002;
constexpr uint8_t kBandRegister = 15;

class WirelessUsb : public testing::Test {
protected:
  ~WirelessUsb() override { zorvan_hw_fini(); }

  // A KXF with the device data of the fixture; with a module when asked.
  void addKxf(const std::string& fixture, bool withModule) {
    auto model =
      std::make_shared<Instruments::KxfModel>(ZORVAN_USB_VENDOR_ID, kKxfUsbProductId);
    model->setEeprom(UsbSim::loadFixture(fixture));
    if (withModule) {
      auto module = std::make_shared<UsbSim::WirelessModuleI2C>(
        std::make_shared<UsbSim::WirelessModuleRegisters>(air));
      for (uint8_t device : {UsbSim::kModuleMcu54, UsbSim::kModuleMcu55, UsbSim::kModuleFpga56})
        model->attachI2C(device, {[module, device](const std::vector<uint8_t>& bytes) {
                                    return module->write(device, bytes);
                                  },
                                  [module, device](size_t length, std::vector<uint8_t>& out) {
                                    return module->read(device, length, out);
                                  }});
      modules.push_back(module->registers());
    }
    host->plug(model);
    models.push_back(std::move(model));
  }

  // Both scopes opened: their handles, in serial order.
  std::vector<uint32_t> openBoth() {
    zorvan_hw_init();
    if (updateUntilListed(2) != 2)
      return {};
    std::vector<uint32_t> scopes;
    for (uint32_t serial : {kFirstSerial, kSecondSerial}) {
      const uint32_t item = zorvan_hw_devicelist_get_item_by_serial_number(serial);
      scopes.push_back(zorvan_hw_devicelistitem_open_oscilloscope(item));
      zorvan_hw_object_close(item);
    }
    return scopes;
  }

  std::shared_ptr<UsbSim::WirelessAir> air = std::make_shared<UsbSim::WirelessAir>();
  std::vector<std::shared_ptr<UsbSim::WirelessModuleRegisters>> modules;
  std::vector<std::shared_ptr<Instruments::KxfModel>> models;
  std::unique_ptr<UsbSim::Host> host = UsbSim::makeHost("inprocess");
  UsbWaitRecorder waits;
};

TEST_F(WirelessUsb, AKxfWithoutModuleIsNamed) {
  addKxf("kxf_canonical", true);
  addKxf("kxf_serial_52002", false);
  const auto scopes = openBoth();
  ASSERT_EQ(scopes.size(), 2u);
  ASSERT_NE(scopes[0], 0u);
  ASSERT_NE(scopes[1], 0u);
  EXPECT_EQ(zorvan_hw_devicelist_create_combined_device(scopes.data(), 2), 0u);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_WIRELESSTRIGGERMODULENOTCONNECTED);
  const std::string message = zorvan_hw_get_last_status_str();
  EXPECT_NE(message.find("Wireless trigger module not found in "), std::string::npos) << message;
  EXPECT_NE(message.find("(52002)"), std::string::npos) << message;
  // The first scope's module was read, and both scopes stay the caller's.
  EXPECT_FALSE(modules[0]->requests().empty());
  for (uint32_t scope : scopes) {
    EXPECT_NE(zorvan_hw_device_get_serial_number(scope), 0u);
    zorvan_hw_object_close(scope);
  }
}

// The modules are programmed at the first start, which needs the KXF's
// measurement; here the creation reads both modules over I2C and lists the
// combination.
TEST_F(WirelessUsb, TwoKxfWithModulesCombine) {
  addKxf("kxf_canonical", true);
  addKxf("kxf_serial_52002", true);
  const auto scopes = openBoth();
  ASSERT_EQ(scopes.size(), 2u);
  const uint32_t serial = zorvan_hw_devicelist_create_combined_device(scopes.data(), 2);
  ASSERT_NE(serial, 0u) << zorvan_hw_get_last_status_str();
  const UsbSim::ModuleRequest bandRead{false, UsbSim::kModuleFpga56, kBandRegister, 0};
  for (const auto& module : modules) {
    const auto requests = module->requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), bandRead), requests.end());
  }
  const uint32_t item = zorvan_hw_devicelist_get_item_by_serial_number(serial);
  ASSERT_NE(item, 0u);
  uint32_t contained[4] = {};
  ASSERT_EQ(zorvan_hw_devicelistitem_get_contained_serial_numbers(item, contained, 4), 2u);
  EXPECT_EQ(contained[0], kFirstSerial);
  EXPECT_EQ(contained[1], kSecondSerial);
  zorvan_hw_object_close(item);
}

}  // namespace
