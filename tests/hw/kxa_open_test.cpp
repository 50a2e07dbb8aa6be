/*
 * Checks what a KXA unit's EEPROM image yields and what opening the unit makes of it. The first
 * three tests need no unit: they read fixture images, a rate table and hand-built bytes directly.
 * The others plug a simulated unit, call open() and compare the returned hardware, or the
 * exception, with the state the model and host recorded. Where such a test loops over units, each
 * pass unplugs its own before the next is plugged.
 */
#include "hw/kxa_fixture.h"
#include "usb/fx2.h"
#include "usb/kxa/eeprom_image_kxa.h"
#include "usb/kxa/hardware_generator_kxa.h"
#include "usb/open_errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// A fixture is covered by the field test below only once it is listed here.
const std::vector<std::string> kEveryKxaFixture = {
  "kxa_unit",         "kxa_unit_1e8",      "kxa_variant_7",       "kxa_variant_9",
  "kxa_variant_10",   "kxa_variant_11",    "kxa_variant_12",      "kxa_variant_13",
  "kxa_variant_14",   "kxa_variant_15",    "kxa_variant_8_4e7",   "kxa_variant_8_1e8",
  "kxa_serial_13237", "kxa_serial_13238",  "kxa_serial_13248",    "kxa_serial_13249",
  "kxa_resistance_none", "kxa_resistance_erased_1", "kxa_blank", "kxa_erased"};

// The builder's name of a resistance coefficient: c<channel>_<index>.
std::string coefficientName(int channel, int k) {
  std::string name = "c";
  name += std::to_string(channel);
  name += '_';
  name += std::to_string(k);
  return name;
}

// Every field the drivers read, against what the fixture's builder says a
// reader must find.
TEST(KxaDeviceData, EveryFixtureReadsAsItsBuilderSays) {
  for (const auto& name : kEveryKxaFixture) {
    SCOPED_TRACE(name);
    // The fields are text looked up with at(), so a key the builder did not write throws and fails
    // the test instead of comparing against a default.
    const auto fields = UsbSim::loadFixtureFields(name);
    const EepromImageKXA image(UsbSim::loadFixture(name));
    HardwareInfo info;
    fillHardwareInfoKXA(image.data(), info);
    EXPECT_EQ(info.name, fields.at("name"));
    EXPECT_EQ(info.shortName, fields.at("shortName"));
    // The builder's text for an empty suffix is "-".
    EXPECT_EQ(info.nameSuffix, fields.at("suffix") == "-" ? "" : fields.at("suffix"));
    EXPECT_EQ(info.serialNumber, std::stoul(fields.at("serial")));
    EXPECT_EQ(info.evidValue, std::stoul(fields.at("oemVariant")));
    EXPECT_EQ(info.pcbVersion.low, 1);
    EXPECT_EQ(info.pcbVersion.high, std::stoul(fields.at("revision")));
    EXPECT_EQ(info.calibrationDate, std::stoul(fields.at("calibrationDate")));
    EXPECT_EQ(image.hasGenerator(), fields.at("hasGenerator") == "1");
    const auto resistance = readResistanceConstantsKXA(image);
    EXPECT_EQ(resistance.option, std::stoul(fields.at("resistanceOption")));
    // The comparison has no tolerance: the builder's text must parse to exactly the value the
    // reader returns.
    for (int channel = 0; channel < 2; ++channel)
      for (int k = 0; k < 6; ++k)
        EXPECT_EQ(resistance.c[channel][k],
                  std::stod(fields.at(coefficientName(channel, k))))
          << "c" << channel << "_" << k;
  }
}

TEST(KxaDeviceData, NameSuffixFollowsTheExactRate) {
  struct Row {
    double rate;
    const char* suffix;
  };
  // Near misses get no suffix: 5e7 * (1 + 1e-9) is about 50000000.05, so it must not count as 5e7.
  // The rates that are not finite must give an empty string too, not a null pointer.
  for (const Row& row : {Row{1e8, "-100"}, Row{5e7, "-50"}, Row{2.5e7, "-25"}, Row{1e7, "-10"},
                         Row{5e6, "-5"}, Row{4e7, ""}, Row{5e7 * (1 + 1e-9), ""},
                         Row{NAN, ""}, Row{INFINITY, ""}})
    EXPECT_STREQ(nameSuffixForSampleRateKXA(row.rate), row.suffix) << row.rate;
}

// The fix-up is applied when the image is made, before anything reads it.
TEST(KxaDeviceData, FixedSerialsLoseTheGenerator) {
  // 13238 and 13248 are the ends of the fixed range, both included; 13237 and 13249 lie just
  // outside it.
  for (uint32_t serial : {13237u, 13238u, 13243u, 13248u, 13249u}) {
    std::vector<uint8_t> bytes(4096, 0);
    bytes[10] = 15;
    // The serial is stored low byte first in bytes 11 to 14: 13238 is 0x33B6, so B6 33 00 00.
    for (int i = 0; i < 4; ++i)
      bytes[11 + i] = static_cast<uint8_t>(serial >> (8 * i));
    const EepromImageKXA image(bytes);
    const bool fixed = serial >= 13238 && serial <= 13248;
    EXPECT_EQ(image.hasGenerator(), !fixed) << serial;
    // The image reads back 11 although 15 was passed in, so whatever reads it later sees the
    // corrected byte.
    EXPECT_EQ(image.u8(10), fixed ? 11 : 15) << serial;
  }
}

TEST_F(KxaTest, OpenGivesTheGeneratorItsNamesAndVersionPairs) {
  plug("kxa_variant_15");
  auto hardware = open();
  ASSERT_TRUE(hardware.generator);
  const HardwareInfo& info = hardware.generator->getInfo();
  EXPECT_EQ(info.name, "Rovana 3");
  EXPECT_EQ(info.shortName, "RV3");
  EXPECT_EQ(info.nameSuffix, "-50");
  EXPECT_EQ(info.productId, static_cast<ProductID>(13));
  uint8_t out[4] = {};
  uint32_t length = 4;
  ASSERT_EQ(hardware.generator->io(21, nullptr, 0, out, &length), IoResult::Done);
  // The four bytes are one little-endian word, 1 in the upper half and 3 in the lower: 03 00 01
  // 00.
  EXPECT_EQ(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24, (1u << 16) | 3u);
  EXPECT_EQ(info.calibrationDate, (2010u << 16) | (3u << 8) | 9u);
  EXPECT_EQ(model->configuredRole(), 12);
  EXPECT_TRUE(model->pipeActive());
  // The EEPROM's maximum signal frequency bounds the periodic types.
  const auto& capabilities = hardware.generator->getCapabilities();
  for (int type : {0, 1, 2, 5})
    EXPECT_EQ(capabilities.frequencyMax[0][type], 5e6) << type;
}

TEST_F(KxaTest, UnitsWithoutGeneratorOpenNone) {
  for (const char* fixture : {"kxa_variant_11", "kxa_serial_13238", "kxa_serial_13248"}) {
    SCOPED_TRACE(fixture);
    plug(fixture);
    auto hardware = open();
    EXPECT_FALSE(hardware.generator);
    // The hardware is still held here and is released only at the end of the pass, after its unit
    // has gone.
    host->unplug();
  }
}

TEST_F(KxaTest, FirmwareVersionsAreCheckedWithoutTheBuild) {
  struct Row {
    uint16_t minor, release, build;
    bool accepted;
  };
  // Build 7 does not rescue release 38, and build 3 does not spoil release 39. Minor 3 with
  // release 0 is refused, although a plain version comparison would rank it above 2.39.
  for (const Row& row : {Row{2, 38, 7, false}, Row{2, 39, 3, true}, Row{2, 40, 9, true},
                         Row{3, 0, 1, false}}) {
    SCOPED_TRACE(row.release);
    plug("kxa_unit");
    model->setFirmwareVersion(2, row.minor, row.release, row.build);
    if (row.accepted) {
      // The opened hardware is a temporary, released at the end of this statement and so before
      // the unplug.
      EXPECT_TRUE(open().generator);
    } else {
      EXPECT_THROW(open(), EInvalidFirmwareVersion);
      // No role means the version was refused before any FPGA image was loaded.
      EXPECT_FALSE(model->configuredRole());
    }
    host->unplug();
  }
}

// Each failure leaves the pipe off and nothing claimed.
TEST_F(KxaTest, FailuresOfTheOpenStepsReleaseEverything) {
  enum class Step { GetInfo, Fpga, Eeprom, Pipe };
  for (Step step : {Step::GetInfo, Step::Fpga, Step::Eeprom, Step::Pipe}) {
    SCOPED_TRACE(static_cast<int>(step));
    plug("kxa_unit");
    switch (step) {
      case Step::GetInfo: model->silence(0x00); break;
      case Step::Fpga: model->setResult(0x10, 1); break;
      case Step::Eeprom: model->setResult(0x01, 1); break;
      case Step::Pipe: model->setResult(0x31, 1); break;
    }
    try {
      open();
      ADD_FAILURE() << "opened";
    } catch (const EInitializationError& e) {
      // Eeprom would also fall through to 10005 here; the check on the step below catches that
      // case.
      const uint32_t expected = step == Step::GetInfo ? 10004 : step == Step::Fpga ? 10001 : 10005;
      EXPECT_EQ(e.getCode(), expected);
      // Handlers are tried in order, so an EEPROM failure that arrived as an EInitializationError
      // would end up here and fail.
      EXPECT_NE(step, Step::Eeprom);
    } catch (const EInvalidEeprom& e) {
      EXPECT_EQ(step, Step::Eeprom);
      EXPECT_STREQ(e.what(), "Eeprom read");
    }
    if (step == Step::Pipe) {
      // Only after the FPGA was configured and the device data read.
      EXPECT_EQ(model->configuredRole(), 12);
      EXPECT_FALSE(model->commands(0x01).empty());
    }
    // Checked while the unit is still plugged, so that the release is the work of open() and not
    // of the unplug.
    EXPECT_FALSE(model->pipeActive());
    EXPECT_FALSE(host->claimed());
    host->unplug();
  }
}

}  // namespace
