// The KXP's open, device data, measurement command, raw window and private
// parameters on the in-process host, the command judged by an oracle
// written from the instrument's description.
#include "core/event.h"
#include "hw/kxp_test_support.h"
#include "hw/scope_rate_answers.h"
#include "models/kxp/verify_kxp.h"
#include "support/python.h"
#include "usb/open_errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using Instruments::KxpModel;

namespace {

// Takes a simulated KXP from plugging in a unit image through opening, starting and stopping, and
// checks what the driver concludes from the image and what it sends. Most tests alter the image
// with JSON changes, "set" or "drop", to reach one rule at a time, then look at the info,
// capabilities, raw window or command bytes. An opened unit has its events quietened before it is
// unplugged, and it is unplugged before the next one is plugged in. This first test fixes the
// values of the unchanged unit, from which the altered ones differ.
TEST_F(KxpTest, OpensTheCanonicalUnit) {
  EXPECT_STREQ(getUSBDeviceModelKXP().name, "Kalvix KXP");
  EXPECT_EQ(getUSBDeviceModelKXP().productId, 19u);
  EXPECT_EQ(getUSBDeviceModelKXP().usb->usbProductId, 64);
  EXPECT_TRUE(getUSBDeviceModelKXP().usb->open);
  auto hardware = openUnit();
  auto kxp = kxpOf(hardware);
  ASSERT_TRUE(kxp);
  const HardwareInfo& info = kxp->getInfo();
  EXPECT_EQ(info.name, "Kalvix KXP");
  EXPECT_EQ(info.shortName, "KXP");
  EXPECT_EQ(info.nameSuffix, "-HV");
  EXPECT_EQ(info.serialNumber, 27001u);
  EXPECT_EQ(info.evidValue, 3u);
  EXPECT_EQ(info.pcbVersion.low, 2);
  EXPECT_EQ(info.fpgaWord1, KxpModel::fpgaRegister3);
  EXPECT_EQ(info.fpgaWord2, KxpModel::fpgaRegister1);
  const auto& caps = kxp->getCapabilities();
  EXPECT_EQ(caps.sampleRateMax[MeasureMode::Stream], std::vector<double>{250'000});
  EXPECT_EQ(caps.recordLengthMax[MeasureMode::Stream], 1'048'576u);
  EXPECT_EQ(caps.channels[0].triggerKinds, 0xFu);
  EXPECT_EQ(caps.channels[0].bandwidths.front(), 200'000);
  // Nothing has been started yet, so the raw window is the full symmetric one.
  // RawLimitsFollowRangeAndClock shows how a start narrows it.
  EXPECT_EQ(kxp->getDataRawValueMin(0), -32767);
  EXPECT_EQ(kxp->getDataRawValueMax(0), 32767);
  EXPECT_EQ(kxp->getDataRawValueZero(0), 0);
  PlaKxpWorld::quietenEvents(hardware);
}

// Which device data a unit needs to open. EVID and ECHN may be missing but ESCP may not, and a
// field that is present has to have its proper size: ESFM is refused with one byte and accepted
// with eight, whatever number those eight hold.
TEST_F(KxpTest, DeviceDataRows) {
  struct Row {
    const char* changes;
    bool opens;
  };
  const Row rows[] = {
    {R"({"set": {"PCBV": "00000000"}})", false},
    {R"({"set": {"PCBV": "00000100"}})", true},
    {R"({"set": {"ECHN0/NUM ": "00000000"}})", true},
    {R"({"set": {"ECHN0/NUM ": "01000000"}})", false},
    {R"({"set": {"MDLN": ""}})", false},
    {R"({"drop": ["EVID"]})", true},
    {R"({"drop": ["ESCP"]})", false},
    {R"({"set": {"ESCP/ESFM": "00"}})", false},
    // Rate limits that are not finite and positive (-1, 0, NaN, +inf) state
    // no rate: the unit opens.
    {R"({"set": {"ESCP/ESFM": "000000000000f0bf"}})", true},
    {R"({"set": {"ESCP/ESFM": "0000000000000000"}})", true},
    {R"({"set": {"ESCP/ESFM": "000000000000f87f"}})", true},
    {R"({"set": {"ESCP/ESFM": "000000000000f07f"}})", true},
    {R"({"set": {"ESCP/RLMB": "0000100000"}})", false},
    {R"({"set": {"ECHN0/EDMI": "0000"}})", false},
    {R"({"drop": ["ECHN"]})", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.changes);
    // The image is plugged in without being opened, because opening is the step that may throw
    // here.
    model = world.plugKxp(builtUnit("kxp", 0, row.changes));
    if (row.opens) {
      auto hardware = world.openKxp();
      EXPECT_TRUE(hardware.oscilloscope);
      PlaKxpWorld::quietenEvents(hardware);
    } else {
      // A missing record, an empty name and a field of the wrong size all end in the same
      // exception type.
      EXPECT_THROW(world.openKxp(), AbstractHardware::ENoCalibration);
    }
    // Both branches come through here, so the next row starts with no unit left from this one.
    world.unplug();
  }
  model.reset();
}

// Changing the second channel list, ECHN1, replaces all four calibration pairs, so its values
// displace those of ECHN0. Without EVID the value falls back to 2, where the unchanged unit has 3.
TEST_F(KxpTest, LastChannelListWinsAndOemVariantDefaults) {
  auto hardware = openUnit(
    R"({"drop": ["EVID"], "set": {"ECHN1/EDMI": "9cff9cff9cff9cff", "ECHN1/EDMA": "6400640064006400"}})");
  auto kxp = kxpOf(hardware);
  ASSERT_TRUE(kxp);
  EXPECT_EQ(kxp->getInfo().evidValue, 2u);
  EXPECT_EQ(kxp->getCalibration().dataMin, (std::array<int16_t, 4>{-100, -100, -100, -100}));
  EXPECT_EQ(kxp->getCalibration().dataMax, (std::array<int16_t, 4>{100, 100, 100, 100}));
  PlaKxpWorld::quietenEvents(hardware);
}

// A low rate limit or a short memory each reduce the trigger kinds from 15 to 3, that is from bits
// 0 to 3 to bits 0 and 1. Only the low rate also cuts the bandwidth, to 25'000, and only the short
// memory halves the block length, to 524'288.
TEST_F(KxpTest, SlowOrShortUnitsNarrowTheirCapabilities) {
  struct Row {
    const char* changes;
    double rate;
    uint64_t kinds;
    double bandwidth;
    uint64_t blockLength;
  };
  const Row rows[] = {
    {R"({"set": {"ESCP/ESFM": "00000000006af840"}})", 1e5, 3, 25'000, 1'048'576},
    {R"({"set": {"ESCP/RLMB": "00000800"}})", 250'000, 3, 200'000, 524'288},
    {"{}", 250'000, 15, 200'000, 1'048'576},
    // Rates that state none (-1, 0, NaN, +inf): the model's own, full speed.
    {R"({"set": {"ESCP/ESFM": "000000000000f0bf"}})", 250'000, 15, 200'000, 1'048'576},
    {R"({"set": {"ESCP/ESFM": "0000000000000000"}})", 250'000, 15, 200'000, 1'048'576},
    {R"({"set": {"ESCP/ESFM": "000000000000f87f"}})", 250'000, 15, 200'000, 1'048'576},
    {R"({"set": {"ESCP/ESFM": "000000000000f07f"}})", 250'000, 15, 200'000, 1'048'576},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.changes);
    auto hardware = openUnit(row.changes);
    auto kxp = kxpOf(hardware);
    ASSERT_TRUE(kxp);
    const auto& caps = kxp->getCapabilities();
    EXPECT_EQ(caps.sampleRateMax[MeasureMode::Stream], std::vector<double>{row.rate});
    // One limit from the device data governs both modes, so block and stream have to agree.
    EXPECT_EQ(caps.sampleRateMax[MeasureMode::Block], std::vector<double>{row.rate});
    EXPECT_EQ(caps.recordLengthMax[MeasureMode::Block], row.blockLength);
    EXPECT_EQ(caps.channels[0].triggerKinds, row.kinds);
    EXPECT_EQ(caps.channels[0].bandwidths.front(), row.bandwidth);
    expectEveryRateAnswerIsARate(*kxp);
    // With the kinds reduced, the whole table of trigger conditions has to be zero too, or it
    // would still offer conditions on a unit that lacks them.
    if (row.kinds == 3) {
      EXPECT_EQ(caps.channels[0].triggerConditions, (std::array<uint32_t, 15>{}));
    }
    PlaKxpWorld::quietenEvents(hardware);
    world.unplug();
  }
  model.reset();
}

// Opening has to fail cleanly at the firmware check and at each step the shared helper breaks.
TEST_F(KxpTest, OpenStepFailures) {
  const std::vector<uint8_t> unit = builtUnit("kxp", 0);
  struct Version {
    uint16_t minor, release;
    bool accepted;
  };
  // Release 38 is too old and 40 is accepted. Minor version 3 is refused although it is higher
  // than 2, so the check is more than a lower bound on the version.
  for (const Version& v : {Version{2, 38, false}, Version{3, 0, false}, Version{2, 40, true}}) {
    model = world.plugKxp(unit);
    model->setFirmwareVersion(2, v.minor, v.release, 0);
    if (v.accepted) {
      auto hardware = world.openKxp();
      EXPECT_TRUE(hardware.oscilloscope);
      PlaKxpWorld::quietenEvents(hardware);
    } else {
      EXPECT_THROW(world.openKxp(), EInvalidFirmwareVersion);
    }
    world.unplug();
  }
  expectEachOpenStepToFail(
      world, unit,
      [this](const std::vector<uint8_t>& image) {
        // Plugging also stores the new model in the fixture, so that member does not go on
        // pointing at an earlier unit.
        model = world.plugKxp(image);
        return model;
      },
      [this] { world.openKxp(); });
  model.reset();
}

// Each case is started once and its command kept as hex, while the same settings are written as
// one JSON line for the oracle. The oracle runs once at the end, and its answers have to match in
// number and order.
TEST_F(KxpTest, CommandsMatchTheOracle) {
  auto hardware = openUnit();
  auto kxp = kxpOf(hardware);
  ASSERT_TRUE(kxp);
  const PrivateRecord records[] = {
    {{1.5f, -3.25f, 0.0f, 19.0f}, 0xA5, 0x1234, 0.001f, 0.0002f, 50.0f, 1000.0f},
    {{-500.0f, 500.0f, 7.0f, -7.0f}, 1, 65535, 1.0f, 0.0f, 0.0f, -3.0f},
  };
  struct Case {
    double rate;
    uint64_t range;
    int record;  // -1: none
  };
  const Case cases[] = {{250'000, 3, -1}, {200'000, 7, -1}, {125'000, 3, 0},
                        {100'000, 8, 0},  {250'000, 0, 1},  {40'000, 6, 1}};
  std::ostringstream oracleCases;
  std::vector<std::string> ours;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    // Private parameters outlast a start, so every case either clears or sets them and does not
    // inherit those of the case before.
    if (c.record < 0) {
      ASSERT_EQ(kxp->io(HardwareOscilloscopeKXP::ioClearPrivateParameters, nullptr, 0, nullptr,
                        nullptr),
                IoResult::Done);
    } else {
      const auto bytes = records[c.record].bytes();
      ASSERT_EQ(kxp->io(HardwareOscilloscopeKXP::ioSetPrivateParameters, bytes.data(),
                        static_cast<uint32_t>(bytes.size()), nullptr, nullptr),
                IoResult::Done);
    }
    const auto command = startOnce(*kxp, kxpSettings(c.rate, c.range));
    ASSERT_EQ(command.size(), 29u);
    ours.push_back(hexOfBytes(command.data(), command.size()));
    uint32_t clock = 0;
    // The oracle is given this clock and divider and does not work them out itself. The comparison
    // therefore covers how they are packed into the command, not how they are chosen.
    const uint32_t divider = clockDividerKXP(c.rate, clock);
    oracleCases << R"({"kind": "kxp_command", "clock": )" << clock << R"(, "divider": )"
                << divider << R"(, "range": )" << c.range
                << R"(, "enabled": true, "packet": 512, "data_min": [-30000, -31000, -29000, -28000],)"
                << R"( "data_max": [30000, 32000, 29500, 27000], "params": )"
                << (c.record < 0 ? std::string("null") : records[c.record].json()) << "}\n";
  }
  EXPECT_EQ(oracleLines(oracleCases.str()), ours);
  PlaKxpWorld::quietenEvents(hardware);
}

// The rules for setting and clearing the private parameters, seen through the result codes and
// through the bytes of the next command.
TEST_F(KxpTest, PrivateParameterInput) {
  auto hardware = openUnit();
  auto kxp = kxpOf(hardware);
  ASSERT_TRUE(kxp);
  const PrivateRecord good{{1, 2, 3, 4}, 9, 10, 0.001f, 0.001f, 100, 100};
  const auto bytes = good.bytes();
  const uint32_t set = HardwareOscilloscopeKXP::ioSetPrivateParameters;
  uint8_t out[4];
  uint32_t outLength = sizeof out;
  // The record is exactly 36 bytes: one byte less or more is refused, and so is a null pointer
  // with the right length. An output buffer is an error as well, since setting returns no data.
  EXPECT_EQ(kxp->io(set, bytes.data(), 35, nullptr, nullptr), IoResult::WrongInput);
  EXPECT_EQ(kxp->io(set, bytes.data(), 37, nullptr, nullptr), IoResult::WrongInput);
  EXPECT_EQ(kxp->io(set, nullptr, 36, nullptr, nullptr), IoResult::WrongInput);
  EXPECT_EQ(kxp->io(set, bytes.data(), 36, out, &outLength), IoResult::WrongOutput);
  // Nothing of those was taken: the command carries no private bytes.
  auto command = startOnce(*kxp, kxpSettings(250'000, 3));
  ASSERT_EQ(command.size(), 29u);
  // The command is 29 bytes long, and bytes 10 to 28 carry the private parameters. All 19 are zero
  // when none are set.
  EXPECT_EQ(std::vector<uint8_t>(command.begin() + 10, command.end()), std::vector<uint8_t>(19, 0));

  EXPECT_EQ(kxp->io(set, bytes.data(), 36, nullptr, nullptr), IoResult::Done);
  const auto enabled = startOnce(*kxp, kxpSettings(250'000, 3));
  EXPECT_NE(std::vector<uint8_t>(enabled.begin() + 10, enabled.end()), std::vector<uint8_t>(19, 0));
  // Non-finite values are refused and leave the record as it was.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    // These are offsets of floats: the first and last of the leading four, then the four at the
    // end. Bytes 16 to 19 hold the integer fields, for which no bit pattern is non-finite.
    for (size_t field : {0u, 12u, 20u, 24u, 28u, 32u}) {
      // A fresh copy for each offset keeps exactly one field bad, so a refusal can be put down to
      // that field.
      auto broken = bytes;
      std::memcpy(broken.data() + field, &bad, 4);
      EXPECT_EQ(kxp->io(set, broken.data(), 36, nullptr, nullptr), IoResult::WrongInput) << field;
    }
  }
  // The same settings give the same command as before the refused records, so none of them was
  // taken even in part.
  EXPECT_EQ(startOnce(*kxp, kxpSettings(250'000, 3)), enabled);
  // Frequencies of 0 and below clamp: 0 gives the top, below 0 gives 1.
  const PrivateRecord edges{{0, 0, 0, 0}, 0, 0, 0, 0, -2.0f, 0.0f};
  const auto edgeBytes = edges.bytes();
  // Negative and zero frequencies are finite, so the record is accepted, and the clamping shows
  // only in the command.
  EXPECT_EQ(kxp->io(set, edgeBytes.data(), 36, nullptr, nullptr), IoResult::Done);
  const auto clamped = startOnce(*kxp, kxpSettings(250'000, 3));
  // The words are little-endian, low byte first: 32767 is 0xFF in byte 25 and 0x7F in byte 26.
  EXPECT_EQ(clamped[25] | clamped[26] << 8, 32767);
  EXPECT_EQ(clamped[27] | clamped[28] << 8, 1);
  EXPECT_EQ(clamped[23] | clamped[24] << 8, 1);

  const uint32_t clear = HardwareOscilloscopeKXP::ioClearPrivateParameters;
  // Clearing takes neither input nor output, and giving either one is refused with its own result
  // code.
  EXPECT_EQ(kxp->io(clear, bytes.data(), 36, nullptr, nullptr), IoResult::WrongInput);
  EXPECT_EQ(kxp->io(clear, nullptr, 0, out, &outLength), IoResult::WrongOutput);
  EXPECT_EQ(kxp->io(clear, nullptr, 0, nullptr, nullptr), IoResult::Done);
  command = startOnce(*kxp, kxpSettings(250'000, 3));
  EXPECT_EQ(std::vector<uint8_t>(command.begin() + 10, command.end()), std::vector<uint8_t>(19, 0));
  PlaKxpWorld::quietenEvents(hardware);
}

// The raw window follows the range and the clock of the last start.
TEST_F(KxpTest, RawLimitsFollowRangeAndClock) {
  struct Row {
    const char* changes;
    double rate;
    uint64_t range;
    int64_t minimum, maximum;
  };
  // The window shrinks around the midpoint of the calibrated limits. For limits of -29000 and
  // 29500, as in the command test, the midpoint is 250 and the half span 29250; a quarter of that
  // is 7312.5, which gives -7062.5 and 7562.5, rounded to -7063 and 7563. A unit without ECHN has
  // no limits to scale and reports 0 for both.
  const Row rows[] = {
    {"{}", 250'000, 3, -7500, 7500},
    {"{}", 200'000, 3, -7063, 7563},
    {"{}", 250'000, 8, -31000, 32000},
    {"{}", 200'000, 6, -12722, 11722},
    {R"({"drop": ["ECHN"]})", 250'000, 3, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.range);
    auto hardware = openUnit(row.changes);
    auto kxp = kxpOf(hardware);
    ASSERT_TRUE(kxp);
    auto log = std::make_shared<KxaEventLog>();
    logEventsOf(*kxp, log);
    std::vector<int16_t> samples(1024, 0);
    // The samples are handed to the model before the start, so the run has data to deliver. Their
    // values do not matter here, only that a DataReady event follows.
    model->setStream(samples, 1024);
    ASSERT_TRUE(kxp->start(kxpSettings(row.rate, row.range), false));
    // The limits are read only once the run has delivered data, when this row's range and clock
    // are surely in force.
    ASSERT_TRUE(log->waitFor(Event::DataReady, 1));
    EXPECT_EQ(kxp->getDataRawValueMin(0), row.minimum);
    EXPECT_EQ(kxp->getDataRawValueMax(0), row.maximum);
    // Raw zero is the middle of the window and need not be 0: (-7063 + 7563) / 2 = 250.
    EXPECT_EQ(kxp->getDataRawValueZero(0), (row.minimum + row.maximum) / 2);
    // The run is stopped before its events are quietened and the unit is unplugged, so the next
    // row does not begin with a measurement still going.
    ASSERT_TRUE(kxp->stop());
    PlaKxpWorld::quietenEvents(hardware);
    world.unplug();
  }
  model.reset();
}

}  // namespace
