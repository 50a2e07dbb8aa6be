/*
 * Takes a simulated device from its registry entry to a prepared controller and checks what is
 * left behind when a step fails. KxcWorld holds the simulated model, and openUsbio gives the
 * connection that prepareControllerKXC works on. Faults are set on the model before that call,
 * because the preparation runs through the firmware check, FPGA, EEPROM and event pipe in one go.
 */
#include "hw/kxc_world.h"
#include "usb/abstract_fx.h"
#include "usb/kxc/device_model_kxc.h"
#include "usb/kxc/open_kxc.h"
#include "usb/open_errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

TEST(KxcOpen, RegistryRowsAndNames) {
  struct Row {
    const DeviceInfo& info;
    const char* name;
    const char* shortName;
    uint32_t productId;
    uint16_t usbProductId;
    uint16_t channels;
  };
  const Row rows[] = {
      {getUSBDeviceModelKXC(), "Kalvix KXC", "KXC", 22, 27, 2},
      {getUSBDeviceModelAVC(), "Airvane AVC", "AVC", 35, 70, 2},
      {getUSBDeviceModel4410_60(), "4410-60 Virtual Instrument", "4410-60", 33, 68, 3},
  };
  for (const Row& row : rows) {
    EXPECT_STREQ(row.info.name, row.name);
    EXPECT_STREQ(row.info.shortName, row.shortName);
    EXPECT_EQ(row.info.productId, row.productId);
    // This has to be an ASSERT, since the lines below dereference the pointer.
    ASSERT_NE(row.info.usb, nullptr);
    EXPECT_EQ(row.info.usb->usbProductId, row.usbProductId);
    const Version& required = row.info.usb->requiredFirmwareVersion;
    EXPECT_EQ(required.getMajor(), 2);
    EXPECT_EQ(required.getMinor(), 2);
    EXPECT_EQ(required.getRelease(), 39);
    EXPECT_TRUE(row.info.usb->loadFirmware);
    EXPECT_EQ(getProductNameKXC(row.productId, false), row.name);
    EXPECT_EQ(getProductNameKXC(row.productId, true), row.shortName);
    EXPECT_EQ(channelCountKXC(row.usbProductId), row.channels);
  }
  // Neighbours of the known ids 22, 33 and 35, and both ends of the range, must give an empty name
  // and not that of a nearby model.
  for (uint32_t other : {0u, 21u, 23u, 24u, 34u, 0xFFFFFFFFu}) {
    EXPECT_EQ(getProductNameKXC(other, false), "");
    EXPECT_EQ(getProductNameKXC(other, true), "");
  }
}

TEST(KxcOpen, PreparesTheController) {
  KxcWorld world(68, "device_data_4410");
  // The two values differ, so swapped register reads would show in the last two checks.
  world.model.setFpgaVersions(0x21, 0x43);
  const PreparedControllerKXC prepared = prepareControllerKXC(world.openUsbio());
  ASSERT_TRUE(prepared.controller);
  ASSERT_TRUE(prepared.deviceData);
  EXPECT_NE(prepared.deviceData->getRoot(), nullptr);
  EXPECT_EQ(prepared.controller->getEepromPageSize(), 4);
  EXPECT_TRUE(world.model.firmware()->configuredRole());
  EXPECT_TRUE(world.model.firmware()->pipeActive());
  EXPECT_EQ(readFpgaRegister8(*prepared.controller), 0x21);
  EXPECT_EQ(readFpgaRegister21(*prepared.controller), 0x43);
}

TEST(KxcOpen, FirmwareVersions) {
  struct Case {
    uint16_t major, minor, release, build;
    bool accepted;
  };
  // Major and minor must equal 2.2 and the release must be at least 39. A newer 2.3.0 is therefore
  // refused although it is the higher version, while 2.2.40 passes.
  const Case cases[] = {{2, 2, 38, 0, false}, {2, 2, 39, 7, true}, {2, 2, 40, 0, true},
                        {2, 3, 0, 0, false},  {3, 2, 39, 0, false}};
  for (const Case& c : cases) {
    KxcWorld world;
    world.model.firmware()->setFirmwareVersion(c.major, c.minor, c.release, c.build);
    bool accepted = true;
    try {
      prepareControllerKXC(world.openUsbio());
    } catch (const EInvalidFirmwareVersion&) {
      accepted = false;
    }
    EXPECT_EQ(accepted, c.accepted) << c.major << "." << c.minor << "." << c.release;
    if (!accepted) {
      // A refused version must stop the preparation before the device is given its configured
      // role.
      EXPECT_FALSE(world.model.firmware()->configuredRole());
    }
  }
}

struct FailureCase {
  const char* name;
  std::function<void(Instruments::KxcModel&)> arrange;
  const char* text;
  uint32_t code;  // 0: not an initialisation error
  bool pipeTouched;
};

TEST(KxcOpen, FailuresInTheirOrder) {
  const FailureCase cases[] = {
      {"controller information", [](auto& m) { m.firmware()->silence(0x00); },
       "FX2 getInfo failed", 10004, false},
      {"FPGA refused", [](auto& m) { m.firmware()->setResult(0x10, 1); },
       "FPGA configuration failed", 10001, false},
      {"erased EEPROM", [](auto&) {}, "Eeprom read", 0, false},
      {"event pipe refused", [](auto& m) { m.firmware()->setResult(0x31, 1); },
       "Event pipe enable failed", 10005, true},
  };
  for (const FailureCase& c : cases) {
    // The erased EEPROM is chosen by the row's name, through an empty fixture name, so renaming
    // that row would quietly give it good device data.
    KxcWorld world(27, std::string(c.name) == "erased EEPROM" ? "" : "device_data_kxc");
    c.arrange(world.model);
    try {
      prepareControllerKXC(world.openUsbio());
      ADD_FAILURE() << c.name << ": opened";
    } catch (const EInitializationError& e) {
      EXPECT_STREQ(e.what(), c.text) << c.name;
      EXPECT_EQ(e.getCode(), c.code) << c.name;
    } catch (const std::exception& e) {
      // Exceptions of other types land here, and they are right only for a row whose code is 0,
      // such as the EEPROM read.
      EXPECT_STREQ(e.what(), c.text) << c.name;
      EXPECT_EQ(c.code, 0u) << c.name;
    }
    // Whichever step failed, the event pipe must not be left active, even when enabling it was
    // itself the failure.
    EXPECT_FALSE(world.model.firmware()->pipeActive()) << c.name;
  }
}

}  // namespace
