/*
 * Unit tests run the KXB driver parts, from product names up to resistance conversion, against a
 * simulated USB instrument held by KxbWorld. Each test arranges the simulated device, calls one
 * driver function and then checks its result together with what the simulator recorded: register
 * reads, commands, SPI transfers and pipe state. Expected values come from literals, from formulas
 * that rebuild the fixture contents, or from a Python run that gets the same input as text. Text
 * exchanged with Python is line based, so inputs and replies must stay in the same order. A world
 * lives only as long as its test or helper function, so counters and caches start fresh each time.
 */
#include "hw/kxb_world.h"
#include "hw/usb_wait_recorder.h"
#include "support/python.h"
#include "usb/kxb/calibration_kxb.h"
#include "usb/kxb/device_model_kxb.h"
#include "usb/kxb/fpga_kxb.h"
#include "usb/kxb/front_end_kxb.h"
#include "usb/kxb/measurement_command_kxb.h"
#include "usb/kxb/open_kxb.h"
#include "usb/kxb/product_names_kxb.h"
#include "usb/kxb/raw_limits_kxb.h"
#include "usb/kxb/resistance_kxb.h"
#include "usb/open_errors.h"
#include "devices/abstract_hardware.h"
#include "models/kxb/capabilities_kxb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;
using Instruments::KxbModel;

namespace {

// Writes the high nibble first, so the byte 0xC4 becomes "c4". The result is compared as text with
// what the Python script prints, so lower case and exactly two digits per byte are part of the
// contract.
std::string hexOf(const uint8_t* bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// ---- Names ----

TEST(KxbNames, ProductNamesMapsAndSuffixes) {
  struct Case {
    uint32_t id;
    const char* name;
    const char* shortName;
  };
  for (const Case& c : {Case{15, "Kalvix KXB", "KXB"}, Case{20, "Kalvix KXB DIFF", "KXBD"},
                        Case{39, "Airvane AVBD", "AVBD"}, Case{40, "MTR-NDW", "MTR-NDW"},
                        Case{42, "MTR-N", "MTR-N"}, Case{43, "MTR-ND", "MTR-ND"},
                        Case{41, "", ""}, Case{0, "", ""}}) {
    // The starting value 99 matches no name length here, so the check proves that the function
    // writes the length itself. For the unknown ids 41 and 0 it must store 0 and return an empty
    // string, not a null pointer.
    size_t length = 99;
    EXPECT_STREQ(getProductNameKXB(c.id, false, &length), c.name) << c.id;
    EXPECT_EQ(length, std::strlen(c.name));
    EXPECT_STREQ(getProductNameKXB(c.id, true, &length), c.shortName) << c.id;
  }
  // Only variant 1 changes an id, and only for 15 and 20. Ids 39 and 40 pass through with the same
  // variant, and variants 0 and 2 leave 15 as it is.
  EXPECT_EQ(mapProductIdKXB(15, 1), 42u);
  EXPECT_EQ(mapProductIdKXB(20, 1), 43u);
  EXPECT_EQ(mapProductIdKXB(39, 1), 39u);
  EXPECT_EQ(mapProductIdKXB(40, 1), 40u);
  EXPECT_EQ(mapProductIdKXB(15, 2), 15u);
  EXPECT_EQ(mapProductIdKXB(15, 0), 15u);
  EXPECT_EQ(getNameSuffixKXB(15, 5e7), "-50");
  EXPECT_EQ(getNameSuffixKXB(15, 2.5e7), "-25");
  EXPECT_EQ(getNameSuffixKXB(20, 1e7), "-10");
  EXPECT_EQ(getNameSuffixKXB(39, 5e6), "-5");
  EXPECT_EQ(getNameSuffixKXB(42, 5e7), "");
  EXPECT_EQ(getNameSuffixKXB(43, 5e7), "");
  // A rate without a suffix of its own gives an empty string, and so do NaN and infinity. The
  // nextafter line shows that the match is not exact equality: the first double above 5e7 still
  // yields "-50".
  EXPECT_EQ(getNameSuffixKXB(15, 4e7), "");
  EXPECT_EQ(getNameSuffixKXB(15, NAN), "");
  EXPECT_EQ(getNameSuffixKXB(15, INFINITY), "");
  EXPECT_EQ(getNameSuffixKXB(15, std::nextafter(5e7, 1e8)), "-50");
}

TEST(KxbNames, RegistryRowsCarryTheFamilyFunctions) {
  struct Row {
    const DeviceInfo& info;
    uint32_t productId;
    uint16_t usbProductId;
  };
  for (const Row& row : {Row{getUSBDeviceModelKXB(), 15, 11}, Row{getUSBDeviceModelKXBD(), 20, 15},
                         Row{getUSBDeviceModelAVBD(), 39, 71},
                         Row{getUSBDeviceModelMTR_NDW(), 40, 72}}) {
    EXPECT_EQ(row.info.productId, row.productId);
    // ASSERT rather than EXPECT, because the lines below dereference the pointer and the test must
    // end here if it is null. Release 39 is also the lowest release that the prepare test further
    // down sees accepted.
    ASSERT_NE(row.info.usb, nullptr);
    EXPECT_EQ(row.info.usb->usbProductId, row.usbProductId);
    EXPECT_TRUE(row.info.usb->loadFirmware);
    EXPECT_TRUE(row.info.usb->isFirmwarePresent);
    EXPECT_EQ(row.info.usb->requiredFirmwareVersion.getRelease(), 39);
  }
}

// ---- FPGA configuration ----

class KxbFpgaTest : public testing::Test {
protected:
  // Members are built in declaration order, so the world must stand before the controller that
  // takes its usbio. They are destroyed in reverse, which lets go of this controller reference
  // before the world ends.
  KxbWorld world;
  std::shared_ptr<FX2> controller = std::make_shared<FX2>(world.usbio());

  // Counts outgoing transfers on endpoint 1 whose first byte is the command, starting at record
  // index mark. Take mark from records().size() before the action under test, so earlier traffic
  // is left out. The empty check must precede data[0], or a transfer without data would be read
  // out of bounds.
  size_t commandsSince(size_t mark, uint8_t command) const {
    size_t count = 0;
    const auto records = world.model->transcript().records();
    for (size_t i = mark; i < records.size(); ++i)
      if (records[i].kind == UsbSim::Transcript::Record::Kind::Out && records[i].endpoint == 1 &&
          !records[i].data.empty() && records[i].data[0] == command)
        ++count;
    return count;
  }
};

TEST_F(KxbFpgaTest, ClockImagesGiveTheirPersonas) {
  for (uint32_t index : {0u, 1u}) {
    configureFpgaKXB(*controller, index);
    EXPECT_EQ(world.model->configuredRole(), std::optional<uint8_t>(index));
  }
}

TEST_F(KxbFpgaTest, ReadyOnTheLastComparedRead) {
  // With 10,001 the device turns ready on the last read that can still succeed, and the call
  // returns after exactly that many reads. The next test sees one read more, 10,002, before the
  // error, so together the two tests pin down the length of the poll.
  world.model->setFpgaReadyAfter(10'001);
  EXPECT_NO_THROW(configureFpgaKXB(*controller, 1));
  EXPECT_EQ(world.model->registerReads(12), 10'001u);
}

TEST_F(KxbFpgaTest, NeverReadyFailsAfterOneMoreRead) {
  world.model->setFpgaReadyAfter(std::nullopt);
  try {
    configureFpgaKXB(*controller, 3);
    FAIL() << "configured";
  } catch (const EInitializationErrorFPGAMagicValueMismatch& e) {
    EXPECT_EQ(e.getCode(), 10006u);
    EXPECT_STREQ(e.what(), "FPGA magic value mismatch");
  }
  EXPECT_EQ(world.model->registerReads(12), 10'002u);
}

TEST_F(KxbFpgaTest, AFailingReadEndsThePollAtOnce) {
  // A failed read is not retried as a not-ready answer would be: one read is counted and the same
  // mismatch error is thrown. This keeps a dead connection from running through the whole poll.
  world.model->failRegisterReads(12, true);
  EXPECT_THROW(configureFpgaKXB(*controller, 1), EInitializationErrorFPGAMagicValueMismatch);
  EXPECT_EQ(world.model->registerReads(12), 1u);
}

TEST_F(KxbFpgaTest, UploadFailurePropagatesUnchanged) {
  world.model->setResult(0x10, 1);
  try {
    configureFpgaKXB(*controller, 1);
    // Handlers are tried in order, so the EInitializationError handler has to come before the
    // std::exception one to notice a replaced error. Zero reads of register 12 afterwards show
    // that polling never starts once the upload has failed.
    FAIL() << "configured";
  } catch (const EInitializationError&) {
    FAIL() << "the upload's failure was replaced";
  } catch (const std::exception&) {
  }
  EXPECT_EQ(world.model->registerReads(12), 0u);
}

TEST_F(KxbFpgaTest, IndexTwoSendsNothingAndIndexThreeOnlyPolls) {
  // Index 2 is refused before any transfer, so the record count must not move. Index 3 skips the
  // upload, with no 0x10 command, but still polls the ready register once. The simulated device
  // therefore ends without a configured role even though the call succeeds.
  const size_t before = world.model->transcript().records().size();
  try {
    configureFpgaKXB(*controller, 2);
    FAIL() << "configured";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid clock source");
  }
  EXPECT_EQ(world.model->transcript().records().size(), before);
  configureFpgaKXB(*controller, 3);
  EXPECT_EQ(commandsSince(before, 0x10), 0u);
  EXPECT_EQ(world.model->registerReads(12), 1u);
  EXPECT_FALSE(world.model->configuredRole().has_value());
}

// ---- Open up to the driver ----

TEST(KxbPrepare, FirmwareVersionsAndTheSettleWait) {
  struct Case {
    uint16_t minor, release, build;
    bool accepted;
  };
  // The rows bracket the rule: with minor 2, release 38 is refused while 39 and 40 pass, whatever
  // the build number. A higher minor does not make up for a lower release, so minor 3 with release
  // 0 is refused as well.
  for (const Case& c : {Case{2, 38, 7, false}, Case{2, 39, 1, true}, Case{2, 40, 9, true},
                        Case{3, 0, 4, false}}) {
    KxbWorld world;
    world.model->setFirmwareVersion(2, c.minor, c.release, c.build);
    // The recorder is created before prepareKXB so that it sees the first wait. An accepted
    // version must start with a wait of 100 ms, while a refused one must record none, which places
    // the version check ahead of the settle wait.
    UsbWaitRecorder waits;
    if (c.accepted) {
      const PreparedKXB prepared = prepareKXB(world.usbio(), getUSBDeviceModelKXB());
      EXPECT_TRUE(prepared.controller->isPipeActive());
      ASSERT_FALSE(waits.waits().empty());
      EXPECT_EQ(waits.waits().front(), std::chrono::microseconds(100ms));
    } else {
      EXPECT_THROW(prepareKXB(world.usbio(), getUSBDeviceModelKXB()), EInvalidFirmwareVersion)
        << c.minor << "." << c.release;
      EXPECT_TRUE(waits.waits().empty());
    }
  }
}

TEST(KxbPrepare, DeviceDataAtEveryAddress) {
  for (int address : {9, 2048, 1024, 3072, 512, 2560, 1536, 3584}) {
    // The first argument, 15, equals the USB product id that the registry test expects for the
    // KXBD entry passed to prepareKXB below. Each fixture name carries the address at which the
    // device data has to be found.
    KxbWorld world(15, "kxb_compact_" + std::to_string(address));
    const PreparedKXB prepared = prepareKXB(world.usbio(), getUSBDeviceModelKXBD());
    ASSERT_NE(prepared.deviceData->getRoot(), nullptr) << address;
    EXPECT_EQ(world.model->configuredRole(), std::optional<uint8_t>(1));
  }
}

TEST(KxbPrepare, FailuresReleaseEverythingAndLeaveThePipeOff) {
  // Each row breaks one stage of opening and names the text expected from it. The lambdas capture
  // nothing, which is what lets them convert to the plain function pointer in arrange.
  struct Case {
    const char* name;
    void (*arrange)(KxbModel&);
    const char* text;
  };
  const Case cases[] = {
    {"no block", [](KxbModel& m) { m.setEeprom({}); }, "Eeprom read"},
    {"pipe", [](KxbModel& m) { m.setResult(0x31, 1); }, "Event pipe enable failed"},
    {"firmware", [](KxbModel& m) { m.setFirmwareVersion(2, 2, 38, 0); }, "EInvalidFirmwareVersion"},
    {"fpga", [](KxbModel& m) { m.setFpgaReadyAfter(std::nullopt); }, "FPGA magic value mismatch"},
  };
  for (const Case& c : cases) {
    KxbWorld world;
    c.arrange(*world.model);
    try {
      prepareKXB(world.usbio(), getUSBDeviceModelKXB());
      ADD_FAILURE() << c.name << " opened";
    } catch (const EInitializationError& e) {
      // Code 10005 belongs to the pipe failure alone, and another EInitializationError in this
      // table must carry 10006. Exceptions of other types land in the next handler, where only the
      // text is compared.
      EXPECT_STREQ(e.what(), c.text) << c.name;
      EXPECT_EQ(e.getCode(), std::string(c.name) == "pipe" ? 10005u : 10006u);
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.text) << c.name;
    }
    // Runs after either handler, so it covers every row: wherever opening stops, the event pipe
    // must be off again, including failures that come after it was switched on.
    EXPECT_FALSE(world.model->pipeActive()) << c.name;
  }
}

// ---- Calibration walk ----

struct WalkedKXB {
  CalibrationKXB calibration;
  HardwareInfo info;
};

// Reads one fixture through the simulated device and returns the results by value, because the
// world, controller and device data all end with this function. Errors from readCalibrationKXB
// pass straight through, which the broken-record test relies on.
WalkedKXB walk(const std::string& fixture) {
  KxbWorld world(11, fixture);
  auto controller = std::make_shared<FX2>(world.usbio());
  const EepromKXB deviceData(controller);
  WalkedKXB walked;
  readCalibrationKXB(deviceData, walked.calibration, walked.info);
  return walked;
}

// The builder's values (tests/instruments/fixtures/kxb.py).
uint16_t fixtureOffset(int c, int r, int size) {
  // Gives table cells recognisable values so that a swapped channel or range shows up. For channel
  // 2, range 5 the one-byte form is 0x40 + 8 + 5 = 0x4D; for channel 3, range 8 the two-byte form
  // is 0x8000 + 0x300 + 24 = 0x8318.
  return static_cast<uint16_t>(size == 1 ? 0x40 + 4 * c + r : 0x8000 + 0x100 * c + 3 * r);
}
// The stored word w stands for a factor of w / 65536 + 1, and the driver keeps the inverse scaled
// to 32768. Channel 3, range 8 has w = 3000 + 5600 = 8600, a factor of about 1.1312 and so a gain
// of 28967.
uint16_t fixtureGain(int c, int r) {
  return static_cast<uint16_t>(std::lround(32768 / ((1000.0 * c + 700.0 * r) / 65536 + 1)));
}

TEST(KxbCalibration, CalibratedUnit) {
  const WalkedKXB w = walk("kxb_calibrated");
  EXPECT_EQ(w.info.serialNumber, 31415u);
  // The date is packed with the year above bit 16, the month in the next byte and the day in the
  // lowest, so packed values sort in calendar order.
  EXPECT_EQ(w.info.calibrationDate, (2026u << 16) | (12u << 8) | 15u);
  EXPECT_EQ(w.info.evidValue, 2u);
  EXPECT_EQ(w.info.pcbVersion.low, 4);
  EXPECT_EQ(w.calibration.maximumSampleRate, 5e7);
  EXPECT_EQ(w.calibration.offsetDacKind, 2);
  EXPECT_TRUE(w.calibration.resistanceCalibrated);
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 9; ++r) {
      EXPECT_EQ(w.calibration.offset[c][r], fixtureOffset(c, r, 2)) << c << "/" << r;
      EXPECT_EQ(w.calibration.gain[c][r], fixtureGain(c, r)) << c << "/" << r;
    }
    EXPECT_EQ(w.calibration.resistance[c].r1, 1000 + 10 * c);
    EXPECT_EQ(w.calibration.resistance[c].r2, 500);
    EXPECT_EQ(w.calibration.resistance[c].r3, 2000);
    EXPECT_EQ(w.calibration.resistance[c].r0, 2);
  }
  EXPECT_EQ(fixtureGain(0, 0), 32768);
}

TEST(KxbCalibration, VariantsThatStillOpen) {
  // Missing records do not throw; the fields they would fill stay at zero. Without key 2 the
  // serial number is 0, and without key 3 the serial number survives but rate, gains and
  // resistance data are not taken over.
  const WalkedKXB noDevice = walk("kxb_no-key2");
  EXPECT_EQ(noDevice.info.serialNumber, 0u);
  EXPECT_EQ(noDevice.calibration.maximumSampleRate, 0);
  const WalkedKXB noRate = walk("kxb_no-key3");
  EXPECT_EQ(noRate.info.serialNumber, 31415u);
  EXPECT_EQ(noRate.calibration.maximumSampleRate, 0);
  EXPECT_EQ(noRate.calibration.gain[0][0], 0);
  EXPECT_FALSE(noRate.calibration.resistanceCalibrated);
  EXPECT_FALSE(noRate.calibration.hasRateRecord);
  // A rate word of 0 (the one rate these units can state that is not above
  // 0; the fixed-point word cannot be negative or not finite) is read.
  const WalkedKXB zeroRate = walk("kxb_zero-rate");
  // hasRateRecord is what separates a stored rate of 0 from a missing record, since
  // maximumSampleRate is 0 in both cases. With the record present, the walk goes on to read gains
  // and resistance values.
  EXPECT_TRUE(zeroRate.calibration.hasRateRecord);
  EXPECT_EQ(zeroRate.calibration.maximumSampleRate, 0);
  EXPECT_TRUE(zeroRate.calibration.resistanceCalibrated);
  EXPECT_EQ(zeroRate.calibration.gain[3][8], fixtureGain(3, 8));
  const WalkedKXB noResistance = walk("kxb_no-key7");
  EXPECT_FALSE(noResistance.calibration.resistanceCalibrated);
  EXPECT_EQ(noResistance.calibration.gain[3][8], fixtureGain(3, 8));
  const WalkedKXB eightBit = walk("kxb_offset-size-1");
  EXPECT_EQ(eightBit.calibration.offsetDacKind, 1);
  EXPECT_EQ(eightBit.calibration.offset[2][5], fixtureOffset(2, 5, 1));
  EXPECT_EQ(eightBit.calibration.gain[2][5], fixtureGain(2, 5));
  const WalkedKXB twenty = walk("kxb_n20");
  for (int r = 0; r < 9; ++r) {
    EXPECT_EQ(twenty.calibration.offset[1][r], fixtureOffset(1, r, 2));
    EXPECT_EQ(twenty.calibration.gain[1][r], fixtureGain(1, r));
  }
  const WalkedKXB two = walk("kxb_n2");
  // A gain that had been read for channel 0, range 0 would be 32768 in these fixtures, so 0 shows
  // that the table was left untouched rather than filled with a small value.
  EXPECT_EQ(two.calibration.gain[0][0], 0);
  EXPECT_EQ(two.calibration.offset[3][8], 0);
  const WalkedKXB stray = walk("kxb_channel4");
  // The last and the first cell are both checked, because a record for a channel beyond the four
  // would most likely damage a neighbouring cell if it were stored.
  EXPECT_EQ(stray.calibration.offset[3][8], fixtureOffset(3, 8, 2));
  EXPECT_EQ(stray.calibration.offset[0][0], fixtureOffset(0, 0, 2));
  const WalkedKXB oem = walk("kxb_oem-variant-1");
  EXPECT_EQ(oem.info.evidValue, 1u);
  EXPECT_EQ(walk("kxb_oem-variant-0").info.evidValue, 2u);
}

TEST(KxbCalibration, GainWordsAtTheirExtremes) {
  const WalkedKXB w = walk("kxb_gain-extremes");
  EXPECT_EQ(w.calibration.gain[3][0], 32768);  // word 0
  // The largest word gives 32768 / (65535 / 65536 + 1) = 16384.125, rounded to 16384. Gains read
  // from a unit therefore lie between 16384 and 32768, while 0 marks a gain that was never read.
  EXPECT_EQ(w.calibration.gain[3][1], 16384);  // word 65535
  EXPECT_EQ(w.calibration.gain[3][2], fixtureGain(3, 2));
}

TEST(KxbCalibration, BrokenRecordsGiveNoCalibration) {
  for (const char* fixture : {"kxb_offset-size-3", "kxb_gain-size-3", "kxb_short-values"})
    EXPECT_THROW(walk(fixture), AbstractHardware::ENoCalibration) << fixture;
}

// ---- Front end ----

class KxbFrontEndTest : public testing::Test {
protected:
  KxbWorld world;
  std::shared_ptr<FX2> controller = std::make_shared<FX2>(world.usbio());
  // Holds a reference to the controller, so it is declared after it and is destroyed first. Its
  // caches belong to this object, which means that each test starts with empty ones.
  FrontEndKXB frontEnd{*controller};

  std::vector<uint8_t> lastCommand() const {
    const auto log = world.model->spiTransactions();
    return log.empty() ? std::vector<uint8_t>{} : log.back().command;
  }
  static std::string oracleLine(const std::string& what, int channel, int value, int kind) {
    std::ostringstream line;
    line << R"({"what": ")" << what << R"(", "channel": )" << channel << R"(, "value": )" << value
         << R"(, "kind": )" << kind << "}\n";
    return line.str();
  }
};

TEST_F(KxbFrontEndTest, SpiBytesMatchTheOracle) {
  std::string sent;
  std::string input;
  struct Case {
    const char* what;
    int channel;
    int value;
    int kind;
  };
  // Caches start at zero: value 0 follows another value on its channel.
  for (const Case& c : {Case{"relay", 0, 0x48, 2}, Case{"relay", 3, 0xE4, 2},
                        Case{"offset", 0, 0x0123, 2}, Case{"offset", 0, 0x0000, 2},
                        Case{"offset", 1, 0xFFFF, 2}, Case{"offset", 3, 0x80FF, 2},
                        Case{"offset", 1, 0x0134, 1}, Case{"offset", 3, 0x00AB, 1}}) {
    // The kind is set before each write because it decides how the offset is sent. Row order
    // matters too: for kind 1, value 0x0134 on channel 1 counts as a change only because its low
    // byte 0x34 differs from the 0xFF written earlier.
    frontEnd.setOffsetDacKind(static_cast<uint16_t>(c.kind));
    const bool changed = std::string(c.what) == "relay"
                           ? frontEnd.writeRelay(c.channel, static_cast<uint8_t>(c.value))
                           : frontEnd.writeOffsetDac(c.channel, static_cast<uint16_t>(c.value));
    EXPECT_TRUE(changed) << c.what << " " << c.channel << " " << c.value;
    const auto command = lastCommand();
    sent += hexOf(command.data(), command.size()) + "\n";
    input += oracleLine(c.what, c.channel, c.value, c.kind);
  }
  EXPECT_EQ(sent, runPython("exec(open('" ZORVAN_KXB_ORACLE "').read())", input));
}

TEST_F(KxbFrontEndTest, WordsAreBitReversedAndTheModelReadsThemBack) {
  std::vector<uint8_t> command;
  appendSpiWordKXB(command, 0x0123);
  // The word 0x0123 is sent high byte first with the bits of each byte reversed: 0x01 becomes 0x80
  // and 0x23 becomes 0xC4.
  EXPECT_EQ(command, (std::vector<uint8_t>{0x80, 0xC4}));
  frontEnd.setOffsetDacKind(2);
  // The write of 1 is needed first, because the cache starts at zero and a direct write of 0 would
  // be skipped as a repeat. The groups checked below belong to the second write.
  frontEnd.writeOffsetDac(3, 0x0001);
  frontEnd.writeOffsetDac(3, 0x0000);
  auto groups = world.model->spiTransactions().back().groups;
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].select, 0x04);
  EXPECT_EQ(groups[0].words, std::vector<uint16_t>{0x100});
  EXPECT_EQ(groups[1].words, std::vector<uint16_t>{0x501});
  EXPECT_EQ(groups[2].words, std::vector<uint16_t>{0x300});
  frontEnd.writeOffsetDac(0, 0xFFFF);
  groups = world.model->spiTransactions().back().groups;
  // Compared with channel 3 above, the select value changes from 0x04 to 0x08 and bit 0x100 is
  // clear in all three words. That bit is set in 0x100, 0x501 and 0x300, but not in 0xFE, 0x4FF
  // and 0x2FF.
  EXPECT_EQ(groups[0].select, 0x08);
  EXPECT_EQ(groups[0].words, std::vector<uint16_t>{0xFE});
  EXPECT_EQ(groups[1].words, std::vector<uint16_t>{0x4FF});
  EXPECT_EQ(groups[2].words, std::vector<uint16_t>{0x2FF});
}

TEST_F(KxbFrontEndTest, CacheSkipsRepeatsButNotFailures) {
  EXPECT_TRUE(frontEnd.writeRelay(1, 0x24));
  EXPECT_FALSE(frontEnd.writeRelay(1, 0x24));
  EXPECT_EQ(world.model->spiTransactions().size(), 1u);
  world.model->failSpi(1);
  // The return value tells that a transfer was attempted, not that it worked: this one fails and
  // still gives true. The cache keeps the old value after a failure, so the same write goes out
  // again, and only the third call is skipped.
  EXPECT_TRUE(frontEnd.writeRelay(1, 0x14));
  EXPECT_TRUE(frontEnd.writeRelay(1, 0x14));
  EXPECT_FALSE(frontEnd.writeRelay(1, 0x14));
  const auto log = world.model->spiTransactions();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(log[1].failed);
  EXPECT_FALSE(log[2].failed);
  EXPECT_EQ(world.model->relays()[1], 0x14);
  // One 8-bit DAC: only the low byte counts.
  frontEnd.setOffsetDacKind(1);
  // Both values end in 0x34, so with kind 1 the second write changes nothing on the wire and is
  // skipped, leaving four transfers in total.
  EXPECT_TRUE(frontEnd.writeOffsetDac(2, 0x0134));
  EXPECT_FALSE(frontEnd.writeOffsetDac(2, 0x0234));
  EXPECT_EQ(world.model->spiTransactions().size(), 4u);
}

// ---- Raw limits ----

TEST(KxbRawLimits, Table) {
  struct Case {
    uint16_t gain;
    unsigned shift;
    int64_t minimum, zero, maximum;
    bool reachable;
  };
  // The rows fit zero = 32768 >> shift and limits of zero plus or minus gain / 2^shift, rounded
  // and then clamped to the code range. Gain 3 with shift 1 gives 1.5, rounded to 2, hence 16382
  // and 16386. Gain 32767 with shift 2 gives 8192 + 8192 = 16384, which is cut to 16383, so the
  // range maximum counts as not reachable.
  for (const Case& c : {Case{32767, 2, 0, 8192, 16383, false}, Case{32768, 0, 0, 32768, 65535, false},
                        Case{16384, 0, 16384, 32768, 49152, true},
                        Case{65535, 4, 0, 2048, 4095, false}, Case{0, 4, 2048, 2048, 2048, true},
                        Case{3, 1, 16382, 16384, 16386, true}}) {
    const RawLimitsKXB limits = rawValueLimitsKXB(c.gain, c.shift);
    EXPECT_EQ(limits.minimum, c.minimum) << c.gain << ">>" << c.shift;
    EXPECT_EQ(limits.zero, c.zero);
    EXPECT_EQ(limits.maximum, c.maximum) << c.gain << ">>" << c.shift;
    EXPECT_EQ(limits.rangeMaxReachable, c.reachable) << c.gain << ">>" << c.shift;
  }
}

// ---- Measurement command ----

struct CommandCase {
  const char* name;
  OscilloscopeSettings settings;
  bool linkTest = false;
  uint32_t combineMode = 0;
};

// Coupling 4 selects resistance in these tests and matches the ohm table at ranges[4]. Trigger
// levels and hysteresis are fractions of the range, where 0.5 is the middle. Only the first
// hysteresis value can be set; the second stays 0.
ChannelSettings channel(bool enabled, uint32_t coupling = 1, uint64_t range = 4,
                        bool trigger = false, uint32_t kind = 0, double l0 = 0.5, double l1 = 0.5,
                        double h = 0) {
  ChannelSettings c;
  c.enabled = enabled;
  c.coupling = coupling;
  c.rangeIndex = range;
  c.triggerEnabled = trigger;
  c.triggerKind = kind;
  c.triggerLevels = {l0, l1};
  c.triggerHysteresis = {h, 0};
  return c;
}

// Channel 0 alone is enabled and triggers at 0.5 with hysteresis 0.1. The pre-sample share is 5000
// * 0.25 = 1250 samples. One trigger input must be present, since settingsJson reads
// triggerInputs[0] without checking the size.
OscilloscopeSettings blockSettings(double timeout, double rate = 1e6, uint8_t resolution = 12) {
  OscilloscopeSettings s;
  s.measureMode = MeasureMode::Block;
  s.resolution = resolution;
  s.clockSource = 1;
  s.recordLength = 5000;
  s.sampleRate = rate;
  s.preSampleRatio = 0.25;
  s.presamplesValid = true;
  s.triggerTimeout = timeout;
  s.triggerInputs = {TriggerInputState{false, 0}};
  s.channels = {channel(true, 1, 4, true, 0, 0.5, 0.5, 0.1), channel(false), channel(false),
                channel(false)};
  return s;
}

std::string settingsJson(const CommandCase& c, const CalibrationKXB& calibration,
                         const OscilloscopeCapabilities& capabilities) {
  std::ostringstream j;
  // Seventeen significant digits let Python recover exactly the same double. With fewer, a level
  // close to a rounding edge could give a different command byte on the two sides.
  j.precision(17);
  const auto& s = c.settings;
  // The object has to stay on one line, because the cases are joined and read line by line. The
  // resolution is converted to int, or the stream would print the 8-bit value as a character
  // instead of a number.
  j << R"({"linkTest": )" << (c.linkTest ? "true" : "false") << R"(, "combineMode": )"
    << c.combineMode << R"(, "packetSize": 512, "settings": {"mode": )" << s.measureMode
    << R"(, "resolution": )" << int{s.resolution} << R"(, "rate": )" << s.sampleRate
    << R"(, "recordLength": )" << s.recordLength << R"(, "preSampleRatio": )" << s.preSampleRatio
    << R"(, "presamplesValid": )" << (s.presamplesValid ? "true" : "false") << R"(, "timeout": )"
    << s.triggerTimeout << R"(, "ext": {"enabled": )"
    << (s.triggerInputs[0].enabled ? "true" : "false") << R"(, "kind": )"
    << s.triggerInputs[0].kind << R"(}, "channels": [)";
  for (size_t i = 0; i < s.channels.size(); ++i) {
    const auto& ch = s.channels[i];
    j << (i ? ", " : "") << R"({"enabled": )" << (ch.enabled ? "true" : "false")
      << R"(, "coupling": )" << ch.coupling << R"(, "range": )" << ch.rangeIndex
      << R"(, "triggerEnabled": )" << (ch.triggerEnabled ? "true" : "false") << R"(, "kind": )"
      << ch.triggerKind << R"(, "levels": [)" << ch.triggerLevels[0] << ", "
      << ch.triggerLevels[1] << R"(], "hysteresis": )" << ch.triggerHysteresis[0] << "}";
  }
  j << R"(]}, "gains": [)";
  for (int ch = 0; ch < 4; ++ch) {
    j << (ch ? ", [" : "[");
    for (int r = 0; r < 9; ++r)
      j << (r ? ", " : "") << calibration.gain[ch][r];
    j << "]";
  }
  j << R"(], "networks": [)";
  for (int ch = 0; ch < 4; ++ch) {
    const auto& n = calibration.resistance[ch];
    j << (ch ? ", " : "") << "[" << n.r0 << ", " << n.r1 << ", " << n.r2 << ", " << n.r3 << "]";
  }
  j << R"(], "voltRanges": [)";
  for (size_t r = 0; r < 9; ++r)
    j << (r ? ", " : "") << capabilities.channels[0].ranges[0][r];
  j << R"(], "ohmRanges": [)";
  for (size_t r = 0; r < 9; ++r)
    j << (r ? ", " : "") << capabilities.channels[0].ranges[4][r];
  j << "]}\n";
  return j.str();
}

class KxbCommandTest : public testing::Test {
protected:
  KxbCommandTest() {
    capabilities.channels.resize(4);
    HardwareInfo info;
    info.productId = static_cast<ProductID>(15);
    buildOscilloscopeCapabilitiesKXB(capabilities, info);
    // The ohm ranges are filled in by hand after the capabilities are built, so that resistance
    // levels have known range ends to work with. The loop below gives each channel and range pair
    // its own gain, so a wrong index changes the command.
    for (auto& ch : capabilities.channels)
      ch.ranges[4] = {100, 200, 1e3, 2e3, 1e4, 2e4, 1e5, 2e5, 1e6};
    for (int c = 0; c < 4; ++c) {
      for (int r = 0; r < 9; ++r)
        calibration.gain[c][r] = static_cast<uint16_t>(32768 - 97 * c - 13 * r);
      calibration.resistance[c] = {2.0, 1000.0 + 10 * c, 500, 2000};
    }
    // Sets the gain of the default channel 0 and range 4 to exactly 1, which lets the part-value
    // test state its trigger levels without a correction.
    calibration.gain[0][4] = 32768;
  }

  MeasurementContextKXB context(const CommandCase& c) const {
    MeasurementContextKXB ctx;
    ctx.linkTest = c.linkTest;
    ctx.combineMode = c.combineMode;
    ctx.calibration = &calibration;
    ctx.capabilities = &capabilities;
    ctx.streamMaxPacketSize = 512;
    // The stub accepts any request with a factor of 1 and leaves the rate and record length as
    // they were. A factor of 0 means refusal, which a later test uses. The context only points to
    // the fixture's members, so it must not outlive the test.
    ctx.findDecimationFactor = [](double&, uint64_t&, uint8_t, uint32_t) { return 1u; };
    return ctx;
  }

  OscilloscopeCapabilities capabilities;
  CalibrationKXB calibration;
};

TEST_F(KxbCommandTest, CommandsMatchTheOracle) {
  std::vector<CommandCase> cases;
  cases.push_back({"wait for ever", blockSettings(-1)});
  cases.push_back({"no trigger", blockSettings(0)});
  cases.push_back({"one second", blockSettings(1)});
  cases.push_back({"14 bits", blockSettings(1, 1e6, 14)});
  cases.push_back({"16 bits", blockSettings(0.5, 1e3, 16)});
  {
    OscilloscopeSettings s = blockSettings(0);
    s.measureMode = MeasureMode::Stream;
    s.channels = {channel(false), channel(true), channel(false), channel(true)};
    cases.push_back({"stream 1 and 3", s});
  }
  {
    OscilloscopeSettings s = blockSettings(2);
    s.channels = {channel(true, 1, 2, true, 1, 0.7, 0, 0.05), channel(true, 0, 8, true, 2, 0.8, 0.2),
                  channel(true, 1, 0, true, 3, 0.1, 0.9), channel(true, 4, 5, true, 0, 0.3, 0, 0.02)};
    s.triggerInputs = {TriggerInputState{true, 1}};
    cases.push_back({"every channel and EXT 1", s});
    cases.push_back({"combined", s, false, 1});
    cases.push_back({"combined 2", s, false, 2});
    cases.push_back({"link test", s, true, 1});
  }
  {
    OscilloscopeSettings s = blockSettings(3);
    s.channels[0] = channel(true, 4, 8, true, 2, 0.01, 0.99);
    s.presamplesValid = false;
    cases.push_back({"resistance window", s});
  }
  std::string input;
  for (const auto& c : cases)
    input += settingsJson(c, calibration, capabilities);
  // Python runs once for all cases and prints one line per case: the command in hex, a space and
  // the sample shift. Both loops walk the same vector, so the nth line belongs to the nth case,
  // and a case added above needs no other change.
  std::istringstream expected(runPython("exec(open('" ZORVAN_KXB_ORACLE "').read())", input));
  for (const auto& c : cases) {
    MeasurementPlanKXB plan;
    ASSERT_TRUE(planMeasurementKXB(c.settings, context(c), plan)) << c.name;
    std::string line;
    std::getline(expected, line);
    EXPECT_EQ(hexOf(plan.command.data(), plan.command.size()) + " " +
                std::to_string(plan.combinedSampleShift),
              line)
      << c.name;
  }
}

TEST_F(KxbCommandTest, PartValues) {
  MeasurementPlanKXB plan;
  CommandCase c{"", blockSettings(-1)};
  ASSERT_TRUE(planMeasurementKXB(c.settings, context(c), plan));
  EXPECT_EQ(plan.command[1], 0x02);
  EXPECT_EQ(plan.command[2], 0x01);
  c.settings = blockSettings(1);
  ASSERT_TRUE(planMeasurementKXB(c.settings, context(c), plan));
  // Against the endless wait above, a timeout of one second adds bit 0x08 to byte 1 and bit 0x20
  // to byte 2. The value itself is stored low byte first in bytes 16 to 18: 1,000,000 is 0x0F4240,
  // so 40 42 0F.
  EXPECT_EQ(plan.command[1], 0x0A);
  EXPECT_EQ(plan.command[2], 0x21);
  EXPECT_EQ(plan.command[16] | plan.command[17] << 8 | plan.command[18] << 16, 1'000'000);
  // Rising 0.5 with hysteresis 0.1 at gain 1.
  EXPECT_EQ(plan.command[24] | plan.command[25] << 8, 26214);
  EXPECT_EQ(plan.command[26] | plan.command[27] << 8, 32768);
  c.settings = blockSettings(1, 1e6, 14);
  ASSERT_TRUE(planMeasurementKXB(c.settings, context(c), plan));
  EXPECT_EQ(plan.command[4], 5);
  // The plan reports the rate the hardware will use, which need not be the one asked for: 1e6 at
  // 14 bits becomes 1e8 / 96, about 1,041,667. Later calculations must start from plan.sampleRate.
  EXPECT_DOUBLE_EQ(plan.sampleRate, 1e8 / 96);
  EXPECT_EQ(plan.command[3], 1);
  c.settings = blockSettings(1);
  c.combineMode = 1;
  ASSERT_TRUE(planMeasurementKXB(c.settings, context(c), plan));
  EXPECT_EQ(plan.command[1] & 0x10, 0x10);
  EXPECT_EQ(plan.preSampleLimit, 1250u + 20);
  EXPECT_EQ(plan.combinedSampleShift, 0);  // lround(1e6 * 10 / 5e7) = 0
}

TEST_F(KxbCommandTest, UnknownKindAndRefusedStream) {
  MeasurementPlanKXB plan;
  CommandCase c{"", blockSettings(1)};
  c.settings.channels[0].triggerKind = 7;
  EXPECT_THROW(planMeasurementKXB(c.settings, context(c), plan), std::runtime_error);
  // Fresh settings are needed, since the trigger kind 7 left from above would make the call throw.
  // The two failures differ on purpose: an unknown kind throws, while a refused stream returns
  // false.
  c.settings = blockSettings(1);
  c.settings.measureMode = MeasureMode::Stream;
  auto ctx = context(c);
  ctx.findDecimationFactor = [](double&, uint64_t&, uint8_t, uint32_t) { return 0u; };
  EXPECT_FALSE(planMeasurementKXB(c.settings, ctx, plan));
}

TEST_F(KxbCommandTest, ZeroResistanceWordsGiveLevelZero) {
  // With all four values zero, the level formula becomes 0 / 0. Both thresholds must come out as 0
  // instead of a converted NaN, which has no defined integer value.
  calibration.resistance[0] = {};
  MeasurementPlanKXB plan;
  CommandCase c{"", blockSettings(1)};
  c.settings.channels[0] = channel(true, 4, 3, true, 0, 0.5, 0, 0.1);
  ASSERT_TRUE(planMeasurementKXB(c.settings, context(c), plan));
  EXPECT_EQ(plan.command[24] | plan.command[25] << 8, 0);
  EXPECT_EQ(plan.command[26] | plan.command[27] << 8, 0);
}

// ---- Resistance ----

TEST(KxbResistance, InversePairOnEveryRangeAgainstFractions) {
  const ResistanceCalibrationKXB network{2.0, 1010, 500, 2000};
  const double ohms[] = {100, 200, 1e3, 2e3, 1e4, 2e4, 1e5, 2e5, 1e6};
  std::ostringstream input;
  input.precision(17);
  for (double r : ohms) {
    // The level is r0 * r3 * (R + 2 * r2) / ((r1 + r3) * R + 2 * s), where s is the sum of the
    // pairwise products of r1, r2 and r3. Here s = 3,525,000, so 1000 ohms gives 8,000,000 /
    // 10,060,000, about 0.795. The level rises with R.
    const double level = resistanceLevelKXB(network, r);
    EXPECT_NEAR(resistanceOfLevelKXB(network, level), r, r * 1e-12) << r;
    input << r << " " << level << "\n";
  }
  // Exact rational arithmetic on the same network: v(R), then R(v(R)) = R.
  const std::string out = runPython(R"(
import sys
from fractions import Fraction as F
r0, r1, r2, r3 = F(2), F(1010), F(500), F(2000)
s = r1 * r2 + r1 * r3 + r2 * r3
for line in sys.stdin:
    r, level = (F(x) for x in line.split())
    v = r0 * r3 * (r + 2 * r2) / ((r1 + r3) * r + 2 * s)
    back = (2 * r0 * r2 * r3 - 2 * v * s) / (v * (r1 + r3) - r0 * r3)
    assert back == r, (r, back)
    print("ok" if abs(v - level) <= abs(v) * F(1, 10**14) else f"bad {r}")
)",
                                    input.str());
  std::string allOk;
  for (int i = 0; i < 9; ++i)
    allOk += "ok\n";
  EXPECT_EQ(out, allOk);
}

TEST(KxbResistance, ConversionRunsInPlaceBackwards) {
  const ResistanceCalibrationKXB network{2.0, 1000, 500, 2000};
  const ResistanceScaleKXB scale{1e4, 2.0, 32768, 65535};
  // A level of exactly v(R) for R = 5 kOhm, as a raw code.
  const double level = resistanceLevelKXB(network, 5000);
  const auto code = static_cast<uint16_t>(std::lround(level / (2.0 / 32767) + 32768));
  // Each sample enters as 2 bytes and leaves as a 4-byte float in the same buffer, so the buffer
  // needs 4 bytes per sample. The first float covers the first two raw samples, which is why the
  // conversion has to run from the last sample to the first.
  std::vector<uint8_t> buffer(4 * 3);
  const uint16_t raw[3] = {code, 32768, 65535};
  std::memcpy(buffer.data(), raw, sizeof raw);
  convertResistanceKXB(buffer.data(), 3, network, scale);
  float out[3];
  std::memcpy(out, buffer.data(), sizeof out);
  EXPECT_NEAR(out[0], 5000, 5000 * 1e-3);
  EXPECT_EQ(out[1], 0);  // no level: no resistance to report
  // Code 65535 means a level of 2.0, above the roughly 1.189 that belongs to 1e4 ohms. Without the
  // clamp the inverse formula would give (4e6 - 14e6) / (6000 - 4000) = -5000 ohms.
  EXPECT_NEAR(out[2], 1e4, 1.0);  // clamped to the range's level
}

TEST(KxbResistance, ZeroWordsRunClean) {
  const ResistanceCalibrationKXB zero{};
  std::vector<uint8_t> buffer(4 * 2);
  const uint16_t raw[2] = {100, 40000};
  std::memcpy(buffer.data(), raw, sizeof raw);
  // Zero code and top code are equal here, so the scale has no span to divide by, and the zero
  // network adds a second 0 / 0. One sample lies below the zero code and one above, and both must
  // give 0, since a NaN would fail the comparison.
  convertResistanceKXB(buffer.data(), 2, zero, {100, 0.2, 32768, 32768});
  float out[2];
  std::memcpy(out, buffer.data(), sizeof out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
}

}  // namespace
