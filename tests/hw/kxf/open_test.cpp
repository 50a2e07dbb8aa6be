/*
 * Runs the KXF open sequence and firmware loader against simulated devices and checks both the
 * result and what reached the device. The warm tests set up one model, call prepare() to turn the
 * open's outcome into a number, then read the model's transcript, BusyBee state and registers. The
 * model outlives the single open, so tables that open repeatedly must subtract earlier traffic or
 * undo what a case changed. The cold tests start from a controller without KXF firmware, load an
 * image and check the identity that the warm model takes from it.
 */
#include "hw/kxf/kxf_fixture.h"

#include "core/alternative_firmware.h"
#include "usb/images/images.h"
#include "usb/kxf/device_model_kxf.h"
#include "usb/kxf/kxf_firmware.h"
#include "usb/kxf/open_kxf.h"
#include "usb/open_errors.h"
#include "usbsim/controller_models.h"
#include "usbsim/fixtures.h"
#include "usbsim/model/fault_plan.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

const Version kRequired(1, 1, 8, 0);

class KxfOpenTest : public KxfFixture {
protected:
  // The open needs a programmed EEPROM: FailureTable shows that an empty one ends in -1, so
  // without this fixture data the success cases would fail too.
  KxfOpenTest() { model->setEeprom(UsbSim::loadFixture("device_data_fx3")); }

  // The open's failure as its code: 0 success, an initialisation code,
  // or -1 a bad EEPROM, -2 no firmware, -3 anything else.
  long prepare() {
    UsbWaitRecorder waits;
    try {
      prepareKxf(openUsbio(), kRequired);
      return 0;
    } catch (const EInitializationError& e) {
      return e.getCode();
    } catch (const EInvalidEeprom&) {
      return -1;
    } catch (const ENoFirmware& e) {
      // A wrong message is reported as its own failure, and -2 is still returned for the table to
      // compare.
      EXPECT_STREQ(e.what(), "Old firmware!");
      return -2;
    } catch (...) {
      // Turns an unexpected exception type into a mismatch in the table, so the remaining cases
      // still run.
      return -3;
    }
  }

  size_t c2Writes(int target) const {
    return model->busyBee(target).programmed ? 1 : 0;
  }
};

TEST_F(KxfOpenTest, ControllerFirmwareVersions) {
  struct Case {
    std::array<uint16_t, 4> version;
    bool b1Fails;
    size_t b1;
    long result;
  } cases[] = {
    {{1, 1, 9, 0}, false, 0, 0},
    {{1, 1, 7, 0}, false, 1, 0},
    {{1, 2, 8, 0}, false, 1, 0},
    {{1, 1, 7, 0}, true, 1, -2},
  };
  size_t b1Before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version[2]);
    model->setFirmwareVersion(c.version[0], c.version[1], c.version[2], c.version[3]);
    // Drops the fault of an earlier case, which would otherwise still hit this open.
    model->faults().clear();
    if (c.b1Fails)
      model->faults().add({.target = UsbSim::FaultRule::Target::Control, .request = 0xB1});
    EXPECT_EQ(prepare(), c.result);
    // The transcript keeps growing across the opens, so this total covers all cases so far. The
    // totals run 0, 1, 2, 3, and subtracting the previous one gives 0, 1, 1, 1. The refused
    // request of the last case counts as well.
    size_t b1 = 0;
    for (const auto& r : model->transcript().controlRequests())
      b1 += r.setup.request == 0xB1;
    EXPECT_EQ(b1 - b1Before, c.b1);
    b1Before = b1;
  }
}

TEST_F(KxfOpenTest, BusyBeeVersions) {
  struct Case {
    int target;
    std::optional<std::array<uint8_t, 4>> version;
    bool reprogrammed;
  } cases[] = {
    {0, std::array<uint8_t, 4>{2, 0, 3, 7}, false},
    {1, std::array<uint8_t, 4>{2, 0, 1, 0}, true},
    {2, std::array<uint8_t, 4>{2, 1, 2, 0}, true},
    {3, std::nullopt, true},
    {4, std::array<uint8_t, 4>{1, 0, 1, 0}, false},
  };
  for (const auto& c : cases) {
    if (c.version)
      model->setBusyBeeVersion(c.target, *c.version);
    else
      model->setBusyBeeVersionReadable(c.target, false);
  }
  // One open handles all five targets, so the table also shows that reprogramming some leaves the
  // others alone.
  EXPECT_EQ(prepare(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto target = model->busyBee(c.target);
    EXPECT_EQ(target.programmed, c.reprogrammed);
    if (c.reprogrammed) {
      // The expected byte differs per target, 0x31 for target 1 and 0x33 for target 3, so an image
      // written to the wrong target is noticed.
      EXPECT_EQ(target.flash[0xFA00], 0x30 + c.target);
      EXPECT_EQ(target.version, (std::array<uint8_t, 4>{2, 0, 2, 0}));
    }
  }
  EXPECT_TRUE(model->configured());
  EXPECT_EQ(model->registerValue(13), 0x00);
  EXPECT_EQ(model->registerValue(14), 0x30);
}

// Each case spoils one healthy model, opens it and compares the code. The lines after the open
// undo every kind of spoiling, whichever was used; a new case that changes something else needs
// its own undo there.
TEST_F(KxfOpenTest, FailureTable) {
  struct Case {
    const char* name;
    std::function<void(Instruments::KxfModel&)> spoil;
    long result;
  } cases[] = {
    {"FPGA never ready",
     [](auto& m) { m.setConfigurationPolls(std::nullopt, 0, 0); }, 10001},
    {"register 3 refused",
     [](auto& m) {
       m.faults().add({.target = UsbSim::FaultRule::Target::Out, .endpoint = 0x01,
                       .firstByte = 'w', .nth = 3});
     },
     10002},
    {"C2 target silent",
     [](auto& m) {
       // The outdated version makes the open turn to reprogramming target 0, where the missing
       // replies matter.
       m.setBusyBeeVersion(0, {1, 0, 0, 0});
       m.setReplyPolls(std::nullopt);
     },
     10007},
    {"foreign signature",
     [](auto& m) {
       auto eeprom = m.eeprom();
       // Flipping all bits changes the byte whatever its value was.
       eeprom[140] ^= 0xFF;
       m.setEeprom(eeprom);
     },
     -1},
    {"unprogrammed EEPROM",
     [](auto& m) { m.setEeprom({}); }, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the spoiling, since two of the cases replace the EEPROM.
    const auto eeprom = model->eeprom();
    c.spoil(*model);
    EXPECT_EQ(prepare(), c.result);
    model->faults().clear();
    model->setConfigurationPolls(0, 0, 0);
    model->setReplyPolls(0);
    model->setBusyBeeVersion(0, {2, 0, 2, 0});
    model->setEeprom(eeprom);
  }
  // Nothing of it wrote the EEPROM.
  EXPECT_EQ(model->eepromWrites(), 0u);
}

// Targets 1 and 2 are both outdated and nothing replies. The open gives up at target 1 with 10007,
// so target 2 must show no restart from a programming attempt.
TEST_F(KxfOpenTest, OnlyTheFirstFailingBusyBeeIsVisited) {
  model->setBusyBeeVersion(1, {0, 0, 0, 0});
  model->setBusyBeeVersion(2, {0, 0, 0, 0});
  model->setReplyPolls(std::nullopt);
  EXPECT_EQ(prepare(), 10007);
  EXPECT_EQ(model->busyBee(2).restarts, 1u);  // the reset only
}

TEST_F(KxfOpenTest, FpgaIdentificationRegisters) {
  auto controller = open();
  EXPECT_EQ(readFpgaRegister2U16(*controller), 0x0034);
  EXPECT_EQ(readFpgaRegister26U16(*controller), 0x5678);
}

// Covers the long and short forms; an id without a name, such as 26, gives an empty string in
// both.
TEST_F(KxfOpenTest, ModelNames) {
  struct Case {
    uint32_t productId;
    bool shortForm;
    const char* name;
  } cases[] = {{24, false, "Kalvix KXF"},   {24, true, "KXF"},
               {25, true, "KXFD"},          {36, false, "Airvane AVF DIFF"},
               {31, true, "MTR-PD"},        {38, false, "MTR-QDW"},
               {26, false, ""},             {26, true, ""}};
  for (const auto& c : cases)
    EXPECT_EQ(kxfModelName(c.productId, c.shortForm), c.name) << c.productId;
}

TEST_F(KxfOpenTest, FirmwarePresence) {
  EXPECT_TRUE(isKxfFirmwarePresent(openUsbio()));
  const auto& usb = *getUSBDeviceModelKXF().usb;
  EXPECT_EQ(versionNumbers(usb.requiredFirmwareVersion), (std::array<uint16_t, 4>{1, 1, 8, 0}));
  EXPECT_EQ(usb.usbProductId, 0x20);
}

}  // namespace

namespace {

// A KXF whose controller comes up cold: the loaded image's identity gives
// the warm persona its version and variant.
class KxfColdTest : public testing::Test {
protected:
  KxfColdTest() {
    UsbSim::DeviceDescription persona{.vendorId = ZORVAN_USB_VENDOR_ID,
                                      .productId = 0x20,
                                      .bcdDevice = 0x0100,
                                      .endpoints = {}};
    // The callback holds its own shared pointer to the warm model, so that model lives as long as
    // the callback does.
    cold = std::make_shared<UsbSim::Fx3Model>(
      persona, warm, [warm = warm](const std::optional<UsbSim::FirmwareIdentity>& identity) {
        // An image without a readable identity leaves the warm model's version and variant as they
        // were.
        if (identity) {
          warm->setFirmwareVersion(identity->major, identity->minor, identity->release,
                                   identity->build);
          warm->setVariant(identity->variant);
        }
      });
    host->plug(cold);
  }
  // The flag is set through a free function and outlasts the fixture, so it is put back for the
  // tests that follow.
  ~KxfColdTest() override { setAlternativeFirmwareEnabled(false); }

  // Declared before the members that use it: members are destroyed in reverse order, so the
  // library reference goes first, then the host, and the models last.
  std::shared_ptr<Instruments::KxfModel> warm = std::make_shared<Instruments::KxfModel>(ZORVAN_USB_VENDOR_ID, 0x20);
  std::shared_ptr<UsbSim::Fx3Model> cold;
  std::unique_ptr<UsbSim::Host> host = UsbSim::makeHost("inprocess");
  UsbLibraryReference library;
};

// The controller takes the image the library flag picks and comes back
// warm with that image's version and variant.
void loadAndCheck(Instruments::KxfModel& warm, bool alternative) {
  setAlternativeFirmwareEnabled(alternative);
  ListedUsbDevice listed(0x20);
  ASSERT_NE(listed.item(), nullptr);
  auto usbio = std::make_shared<USBIO>(listed.item());
  // Shows that the controller really starts cold; otherwise the checks after the load would prove
  // little.
  ASSERT_FALSE(isKxfFirmwarePresent(usbio));
  EXPECT_TRUE(loadKxfFirmware(usbio));
  EXPECT_EQ(warm.variant(), alternative ? 1 : 0);
  EXPECT_EQ(warm.firmwareVersion(), (std::array<uint16_t, 4>{1, 1, 8, 0}));
}

TEST_F(KxfColdTest, DefaultImage) { loadAndCheck(*warm, false); }

TEST_F(KxfColdTest, AlternativeImageUnderTheFlag) { loadAndCheck(*warm, true); }

TEST_F(KxfColdTest, DamagedImageSendsNothing) {
  ListedUsbDevice listed(0x20);
  ASSERT_NE(listed.item(), nullptr);
  auto usbio = std::make_shared<USBIO>(listed.item());
  EXPECT_FALSE(isKxfFirmwarePresent(usbio));
  // Cut short: it inflates to less than its size.
  CompressedImage cut = imageFx3FirmwareKXF;
  // Only the local copy is shortened, and its other fields stay as they are, so the shared image
  // remains whole for other tests.
  cut.compressedSize /= 2;
  EXPECT_FALSE(loadFx3Firmware(usbio, cut));
  // The empty transcript shows that the image is checked before the first transfer, and that the
  // presence check above leaves no record either.
  EXPECT_TRUE(cold->transcript().records().empty());
}

}  // namespace
