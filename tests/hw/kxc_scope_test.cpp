/*
 * Opens simulated devices completely and checks what the resulting scope reports, answers and
 * allows. kxcEeprom has Python build a device image with chosen changes, the image goes into a
 * KxcWorld, and openThrough runs openKXC on it and keeps the hardware together with the scope in
 * its concrete type. Faults and images must be in place before the opening, since capabilities,
 * rate limits and detector presence are settled there. The last test goes on through the
 * Oscilloscope object to see a limit take effect on a sample rate.
 */
#include "devices/abstract_device.h"
#include "devices/io_arguments.h"
#include "devices/oscilloscope.h"
#include "devices/oscilloscope_channel.h"
#include "hw/kxc_world.h"
#include "hw/scope_rate_answers.h"
#include "models/kxc/verify_kxc.h"
#include "support/child_process.h"
#include "support/python.h"
#include "usb/kxc/combi_detect_qmb_kxc.h"
#include "usb/kxc/device_model_kxc.h"
#include "usb/kxc/hardware_oscilloscope_kxc.h"
#include "usb/kxc/open_kxc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

std::vector<uint8_t> kxcEeprom(const std::string& model, const std::string& changes) {
  // The script reads the model name from the first input line and the JSON changes from the rest,
  // then prints the image as hex.
  const std::string hex = runPython(
      "import json, sys\nsys.path.insert(0, '" + testDataPath("instruments/fixtures") +
          "')\nimport kxc\nprint(kxc.eeprom(kxc.tree(sys.stdin.readline().strip(), "
          "changes=json.loads(sys.stdin.read()))).hex())\n",
      model + "\n" + changes);
  std::vector<uint8_t> bytes;
  // Going by pairs drops the newline that print adds: "0a1b" with a newline has 5 characters and
  // gives 2 bytes.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The scope is the same object as hardware.oscilloscope. It stays null when the opening throws
// before the result is assigned.
struct Opened {
  AbstractDeviceListItem::Hardware hardware;
  std::shared_ptr<HardwareOscilloscopeKXC> scope;
};

Opened openThrough(KxcWorld& world, const DeviceInfo& info) {
  Opened opened;
  openKXC(world.openUsbio(), info, opened.hardware);
  // The cast gives null for another type of scope, which is why the tests check scope before using
  // it.
  opened.scope = std::dynamic_pointer_cast<HardwareOscilloscopeKXC>(opened.hardware.oscilloscope);
  return opened;
}

TEST(KxcScope, OpensEveryModel) {
  struct Row {
    uint16_t usbProductId;
    const char* fixture;
    const DeviceInfo& info;
    const char* name;
    size_t channels;
  };
  const Row rows[] = {{27, "device_data_kxc", getUSBDeviceModelKXC(), "Kalvix KXC", 2},
                      {70, "device_data_avc", getUSBDeviceModelAVC(), "Airvane AVC", 2},
                      {68, "device_data_4410", getUSBDeviceModel4410_60(),
                       "4410-60 Virtual Instrument", 3}};
  for (const Row& row : rows) {
    KxcWorld world(row.usbProductId, row.fixture);
    world.model.setFpgaVersions(0x07, 0x2A);
    const Opened opened = openThrough(world, row.info);
    ASSERT_TRUE(opened.scope) << row.name;
    // Every model of the family opens its generator beside the scope.
    ASSERT_TRUE(opened.hardware.generator) << row.name;
    EXPECT_EQ(opened.hardware.generator->getInfo().name, row.name);
    const HardwareInfo& info = opened.scope->getInfo();
    EXPECT_EQ(info.name, row.name);
    EXPECT_EQ(info.nameSuffix, "XR");
    EXPECT_EQ(info.serialNumber, 27182u);
    // The two FPGA versions set above, 0x07 and 0x2A, come back as one word each.
    EXPECT_EQ((info.fpgaWord1 << 16) | info.fpgaWord2, 0x0007002Au);
    EXPECT_EQ(opened.scope->getCapabilities().channels.size(), row.channels) << row.name;
    EXPECT_EQ(opened.scope->getDataRawType(0), DataRawType::UInt16);
    EXPECT_EQ(opened.scope->getDataRawValueMax(0), 4095);
    for (const auto& channel : opened.scope->getCapabilities().channels)
      EXPECT_FALSE(channel.hasEarthLock);
    EXPECT_TRUE(opened.scope->isCombinable());
    // The clock chip was programmed and its outputs are on.
    EXPECT_EQ(world.model.registerValue(Instruments::KxcModel::clockChip, 230), 0x00);
    EXPECT_EQ(world.model.registerValue(Instruments::KxcModel::clockChip, 34) & 3, 3);
    // The converter got its mode-0 set-up.
    ASSERT_FALSE(world.model.converterWrites().empty());
    EXPECT_EQ(world.model.converterWrites().back()[1].value, 0x0001);
    // The third channel's front end is cleared only on the 4410-60.
    const auto thirdChannel = world.model.log(0x23);
    // Three channels mean four logged commands for this front end. The models with two channels
    // must not send any.
    EXPECT_EQ(thirdChannel.size(), row.channels == 3 ? 4u : 0u) << row.name;
    // The verify object has to know the limits of this very unit, because it settles rates without
    // asking the hardware.
    auto* twin = dynamic_cast<HardwareOscilloscopeVerifyKXC*>(
        opened.scope->getVerify().get());
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->data.rateSingleChannel, 5e8);
    EXPECT_EQ(twin->data.reservedSamples, 1024u);
  }
}

TEST(KxcScope, DetectorAnswersObjectIo) {
  KxcWorld world;
  const Opened opened = openThrough(world, getUSBDeviceModelKXC());
  uint8_t out[4] = {};
  uint32_t length = 1;
  // Object 0x50005 tells whether a detector is there, with 1 for yes.
  ASSERT_EQ(opened.scope->io(0x50005, nullptr, 0, out, &length), IoResult::Done);
  EXPECT_EQ(out[0], 1);
  const uint8_t on = 1;
  length = 0;
  EXPECT_EQ(opened.scope->io(0x50007, &on, 1, nullptr, nullptr), IoResult::Done);
  length = 1;
  // Reads back through 0x50006 what was switched on through 0x50007.
  EXPECT_EQ(opened.scope->io(0x50006, nullptr, 0, out, &length), IoResult::Done);
  EXPECT_EQ(out[0], 1);
  const uint8_t drive[2] = {1, 1};
  length = 0;
  EXPECT_EQ(opened.scope->io(0x50009, drive, 2, nullptr, nullptr), IoResult::Done);
  // The drive request {1, 1} must arrive as bit 1 of expander register 3.
  EXPECT_NE(world.model.registerValue(Instruments::KxcModel::expander, 3) & 0x02, 0);
  // Pin word 0x0100 must read as 1 on port 0, so that port is found at bit 8.
  world.model.setExpanderPins(0x0100);
  const uint8_t port0 = 0;
  length = 1;
  EXPECT_EQ(opened.scope->io(0x50008, &port0, 1, out, &length), IoResult::Done);
  EXPECT_EQ(out[0], 1);
}

TEST(KxcScope, UnreadableExpanderLeavesNoDetector) {
  KxcWorld world;
  // This has to come before the opening, where the detector is looked for. The scope must still
  // open, just without being combinable.
  world.model.failReads(Instruments::KxcModel::expander, true);
  const Opened opened = openThrough(world, getUSBDeviceModelKXC());
  ASSERT_TRUE(opened.scope);
  EXPECT_FALSE(opened.scope->isCombinable());
  // Starting from 0xFF shows that the 0 below was really written by the call.
  uint8_t out[1] = {0xFF};
  uint32_t length = 1;
  ASSERT_EQ(opened.scope->io(0x50005, nullptr, 0, out, &length), IoResult::Done);
  EXPECT_EQ(out[0], 0);
}

// Device data whose one rate limit states no rate (0, below 0, not finite).
constexpr const char* kEsfmMinusOne =
  R"({"set": {"ESCP/ESFM": "000000000000f0bf0000000084d7a7410000000084d79741"}})";
constexpr const char* kEsfmZero =
  R"({"set": {"ESCP/ESFM": "0000000065cdbd4100000000000000000000000084d79741"}})";
constexpr const char* kEsfmNaN =
  R"({"set": {"ESCP/ESFM": "0000000065cdbd410000000084d7a741000000000000f87f"}})";
constexpr const char* kEsfmInfinite =
  R"({"set": {"ESCP/ESFM": "000000000000f07f0000000084d7a7410000000084d79741"}})";
constexpr const char* kDrmsMinusOne = R"({"set": {"ESCP/DRMS": "000000000000f0bf"}})";
constexpr const char* kDrmsNaN = R"({"set": {"ESCP/DRMS": "000000000000f87f"}})";
constexpr const char* kDrmsZero = R"({"set": {"ESCP/DRMS": "0000000000000000"}})";

// The changes to the standard device data and what they must lead to. ohmCommands counts the
// source calibration blocks sent to the device, and it is checked for units that fail to open as
// well.
struct DeviceDataCase {
  const char* name;
  const char* changes;
  bool opens;
  bool linkTest;
  bool resistanceCoupling;
  size_t ohmCommands;
};

TEST(KxcScope, DeviceDataShapesTheCapabilities) {
  // 64 hex digits make a block of 32 bytes.
  const std::string eoh3(64, '1');
  // The text leaves its "set" object open, so that the two variants below can either add the scope
  // words or close it.
  const std::string bothEoh3 = R"("drop": ["ECHN0/EOH2", "ECHN1/EOH2"], "set": {"ECHN0/EOH3": ")" +
                               eoh3 + R"(", "ECHN1/EOH3": ")" + eoh3 + "\"";
  const std::string withWords =
    "{" + bothEoh3 + R"(, "ESCP/EOH3": "01000200030004000500"}})";
  const std::string withoutWords = "{" + bothEoh3 + "}}";
  // EOH3 on both channels is not enough for resistance measurement: without the scope words the
  // unit opens, but has no link test or resistance coupling. With them it gets both, and one
  // calibration block is sent. Rows with EOH2 or EOHM need no such block.
  const DeviceDataCase cases[] = {
      {"EOH2 twice", "{}", true, true, true, 0},
      {"EOHM twice",
       R"({"drop": ["ECHN0/EOH2", "ECHN1/EOH2"], "set": {)"
       R"("ECHN0/EOHM": "00000000000000000000000000000000", "ECHN1/EOHM": "00000000000000000000000000000000"}})",
       true, true, true, 0},
      {"EFSG of 3 bytes", R"({"set": {"ESCP/EFSG": "010203"}})", false, false, false, 0},
      {"EFSG of 5 bytes", R"({"set": {"ESCP/EFSG": "0102030405"}})", false, false, false, 0},
      {"no resistance data", R"({"drop": ["ECHN0/EOH2", "ECHN1/EOH2"]})", true, false, false, 0},
      {"EOH3 twice without the scope words", withoutWords.c_str(), true, false, false, 0},
      {"EOH3 twice with the scope words", withWords.c_str(), true, true, true, 1},
      // Rate limits that are not finite and above 0 state no rate.
      {"ESFM -1", kEsfmMinusOne, true, true, true, 0},
      {"ESFM 0", kEsfmZero, true, true, true, 0},
      {"ESFM NaN", kEsfmNaN, true, true, true, 0},
      {"ESFM +inf", kEsfmInfinite, true, true, true, 0},
      {"DRMS -1", kDrmsMinusOne, true, true, true, 0},
      {"DRMS NaN", kDrmsNaN, true, true, true, 0},
      {"DRMS 0", kDrmsZero, true, true, true, 0},
  };
  for (const DeviceDataCase& c : cases) {
    KxcWorld world(27, "");
    world.model.firmware()->setEeprom(kxcEeprom("kxc", c.changes));
    Opened opened;
    try {
      // Just the missing calibration counts as a refusal to open; another exception leaves the
      // test and fails it.
      opened = openThrough(world, getUSBDeviceModelKXC());
    } catch (const AbstractHardware::ENoCalibration&) {
    }
    EXPECT_EQ(opened.scope != nullptr, c.opens) << c.name;
    EXPECT_EQ(world.model.ohmSourceBlocks().size(), c.ohmCommands) << c.name;
    if (!opened.scope)
      continue;
    {
      // The helper doesn't know the row, so the trace adds its name to the helper's messages. The
      // braces end the trace before the checks that print the name themselves.
      SCOPED_TRACE(c.name);
      expectEveryRateAnswerIsARate(*opened.scope);
    }
    const ChannelCapabilities& channel = opened.scope->getCapabilities().channels[0];
    EXPECT_EQ(channel.hasLinkTest, c.linkTest) << c.name;
    // The couplings are a bit mask, and kUnipolarCoupling is the bit's position in it, not the
    // mask itself.
    EXPECT_EQ((channel.couplings >> kUnipolarCoupling) & 1, c.resistanceCoupling ? 1u : 0u)
        << c.name;
  }
}

// A limit that states no rate counts as missing: the unit gets the rates of
// one whose device data lack the limit.
TEST(KxcScope, LimitsThatStateNoRateKeepTheirDefaults) {
  // Opens a unit with the given changes and returns its highest sample rates. The lambda returns a
  // value, so it can't use ASSERT. The EXPECT inside matters: if no unit opened, the empty results
  // would be equal and the comparison below would pass.
  const auto maximaWith = [](const char* changes) {
    KxcWorld world(27, "");
    world.model.firmware()->setEeprom(kxcEeprom("kxc", changes));
    const Opened opened = openThrough(world, getUSBDeviceModelKXC());
    EXPECT_TRUE(opened.scope) << changes;
    return opened.scope ? opened.scope->getCapabilities().sampleRateMax
                        : decltype(OscilloscopeCapabilities::sampleRateMax){};
  };
  // The reference is a unit that lacks both limits, so a bad value in either one must lead to the
  // same rates.
  const auto defaults = maximaWith(R"({"drop": ["ESCP/ESFM", "ESCP/DRMS"]})");
  for (const char* changes : {kEsfmMinusOne, kEsfmZero, kEsfmNaN, kEsfmInfinite, kDrmsMinusOne,
                              kDrmsNaN, kDrmsZero})
    EXPECT_EQ(maximaWith(changes), defaults) << changes;
}

TEST(KxcScope, RefusedOhmSourceCalibrationMeansNoLinkTest) {
  KxcWorld world(27, "");
  const std::string eoh3(64, '1');
  world.model.firmware()->setEeprom(kxcEeprom(
      "kxc", R"({"drop": ["ECHN0/EOH2", "ECHN1/EOH2"], "set": {"ECHN0/EOH3": ")" + eoh3 +
                 R"(", "ECHN1/EOH3": ")" + eoh3 + R"(", "ESCP/EOH3": "01000200030004000500"}})"));
  // The same data give a link test when the device accepts the block, as the row with the scope
  // words shows. Here the block is refused, and the unit must open without the feature and without
  // sending the block again.
  world.model.setOhmSourceResult(1);
  const Opened opened = openThrough(world, getUSBDeviceModelKXC());
  ASSERT_TRUE(opened.scope);
  EXPECT_EQ(world.model.ohmSourceBlocks().size(), 1u);
  for (const auto& channel : opened.scope->getCapabilities().channels)
    EXPECT_FALSE(channel.hasLinkTest);
}

}  // namespace

namespace {

// Writes the bytes in the order they have in memory, as the device data changes above need them.
// On a little-endian host 1e7 becomes "00000000d0126341".
std::string doubleHex(double value) {
  static const char digits[] = "0123456789abcdef";
  uint8_t bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// The stream data rate a unit may use is the lower of what its USB link
// carries and what its calibration allows: the capability, the object I/O
// answer and the verified stream rates all follow it.
TEST(KxcScope, StreamDataRateIsTheLowerOfTheUsbAndCalibratedLimits) {
  struct Row {
    const char* name;
    double calibrated;         // bytes per second
    double stored;             // the capability and object I/O
    double twoChannels12Bits;  // samples per second, verified
  };
  // The simulated unit is a USB 2.0 device: its link carries 4e7 bytes/s.
  const Row rows[] = {{"below the USB limit", 1e7, 1e7, 2.5e6},
                      {"at the USB limit", 4e7, 4e7, 1e7},
                      {"above the USB limit", 1e8, 4e7, 1e7}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KxcWorld world(27, "");
    world.model.firmware()->setEeprom(
        kxcEeprom("kxc", R"({"set": {"ESCP/DRMS": ")" + doubleHex(row.calibrated) + "\"}}"));
    // The expected values stand on this link rate, so a changed simulation should stop here and
    // not in the checks below.
    ASSERT_EQ(world.openUsbio()->dataStreamRateMax(), 4e7);
    const Opened opened = openThrough(world, getUSBDeviceModelKXC());
    ASSERT_TRUE(opened.scope);
    EXPECT_EQ(opened.scope->getCapabilities().streamDataRateMax, row.stored);
    auto device = AbstractDevice::create<Oscilloscope>(opened.hardware.oscilloscope, true);
    double answered = 0;
    // Holds the room in the buffer, which must fit the 8 bytes of a double.
    uint32_t length = sizeof answered;
    ASSERT_EQ(device->io(81, nullptr, 0, reinterpret_cast<uint8_t*>(&answered), &length),
              IoResult::Done);
    EXPECT_EQ(answered, row.stored);
    // Mode, resolution and enabled channels come before the rate, because the highest stream rate
    // depends on them.
    device->setMeasureMode(MeasureMode::Stream);
    device->setResolution(12);
    device->getChannel(0)->setEnabled(true);
    device->getChannel(1)->setEnabled(true);
    // 1e9 is far above what any row allows, so the rate read back is the limit itself.
    device->setSampleRate(1e9);
    EXPECT_EQ(device->getSampleRate(), row.twoChannels12Bits);
  }
}

}  // namespace
