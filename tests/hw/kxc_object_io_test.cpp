/*
 * Calls an opened scope's numbered io() codes and its combine and sample-position setters, then
 * compares the answers with the scope's getters and with the state of the simulated instrument
 * behind it. Each test builds its own rig, so EEPROM contents, clock settings and records never
 * pass from one test to the next, while the steps inside a test do build on each other. The
 * helpers at the top produce payload bytes: one from a Python fixture for a different serial
 * number, one read back from the scope itself. Tests that need a record must switch the data-ready
 * event on before they measure, because the rig starts with measurement events off.
 */
#include "hw/kxc_measurement_world.h"
#include "models/kxc/verify_kxc.h"
#include "usb/factory_serial.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using IoScript = Zorvan::Test::Instruments::KxcMeasurementModel::Script;
using IoSegment = Zorvan::Test::Instruments::KxcMeasurementModel::Segment;
using IoModel = Zorvan::Test::Instruments::KxcModel;

namespace {

// The enciphered payload of the KXC device data of another serial number.
std::vector<uint8_t> foreignPayload() {
  // The 32-bit little-endian total at offset 13 counts from offset 9, so the payload runs from 17
  // to 9 + total: a total of 108 gives bytes 17 to 116, which is 100 bytes. The 8 bytes before it
  // are a header and are left out.
  const std::string hex = runPython(
    "import sys, struct\nsys.path.insert(0, '" + testDataPath("instruments/fixtures") +
    "')\nimport kxc\nimage = kxc.eeprom(kxc.tree('kxc', serial=1))\n"
    "total = struct.unpack_from('<I', image, 13)[0]\nprint(image[17:9 + total].hex())\n");
  std::vector<uint8_t> bytes;
  // Testing i + 1 drops an odd last character such as the newline print adds: "ab\n" has 3
  // characters, so the loop takes "ab" and stops at i = 2.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Reads the payload through the scope. An empty result stands for a failed read, so callers either
// assert that it is not empty or compare it with known bytes.
std::vector<uint8_t> storedPayload(HardwareOscilloscopeKXC& scope) {
  std::vector<uint8_t> out(4096);
  // Goes in as the capacity of the buffer and comes back as the number of bytes stored, which is
  // what the resize below relies on.
  uint32_t length = static_cast<uint32_t>(out.size());
  if (scope.io(0x3000000, nullptr, 0, out.data(), &length) != IoResult::Done)
    return {};
  out.resize(length);
  return out;
}

// Gives the in-memory bytes of the double in host order, the form in which the fine adjust code
// takes its input; NaN and infinities pass through unchanged.
std::vector<uint8_t> bytesOfDouble(double value) {
  std::vector<uint8_t> bytes(8);
  std::memcpy(bytes.data(), &value, 8);
  return bytes;
}

// One io() call and the result it must give. An absent out passes null for both the buffer and its
// length, whereas an out of 0 passes real pointers with no capacity, and the two are different
// cases to the codes.
struct IoRow {
  std::string name;
  uint32_t code;
  std::optional<std::vector<uint8_t>> in;  // none: a null pointer
  std::optional<uint32_t> out;             // capacity; none: no output
  uint32_t result;
};

}  // namespace

TEST(KxcObjectIo, CodesCheckTheirArgumentShapes) {
  KxcMeasurementRig rig;
  // The rig has not measured yet, so the position codes answer Failed when the shape is right but
  // WrongInput when the size is wrong: the shape is judged before the state. Likewise a block of
  // 4080 bytes has an acceptable shape and is refused as Failed.
  const std::vector<IoRow> rows = {
    {"samples per clock", 0x5000A, std::nullopt, 1, IoResult::Done},
    {"samples per clock, 2 bytes", 0x5000A, std::nullopt, 2, IoResult::WrongInput},
    {"samples per clock with input", 0x5000A, std::vector<uint8_t>{1}, 1, IoResult::WrongInput},
    {"sync position before any record", 0x5000B, std::nullopt, 4, IoResult::Failed},
    {"sync position, 3 bytes", 0x5000B, std::nullopt, 3, IoResult::WrongInput},
    {"latency before any record", 0x5001B, std::nullopt, 4, IoResult::Failed},
    {"latency, 8 bytes", 0x5001B, std::nullopt, 8, IoResult::WrongInput},
    {"fine adjust", 0x50018, bytesOfDouble(0.25), std::nullopt, IoResult::Done},
    {"fine adjust NaN", 0x50018, bytesOfDouble(std::nan("")), std::nullopt, IoResult::WrongInput},
    {"fine adjust infinite", 0x50018, bytesOfDouble(-INFINITY), std::nullopt, IoResult::WrongInput},
    {"fine adjust, 4 bytes", 0x50018, std::vector<uint8_t>(4), std::nullopt, IoResult::WrongInput},
    {"fine adjust with output", 0x50018, bytesOfDouble(0.5), 1, IoResult::WrongOutput},
    {"temperature", 0x4000D, std::nullopt, 4, IoResult::Done},
    {"temperature, 8 bytes", 0x4000D, std::nullopt, 8, IoResult::WrongInput},
    {"oscillator offset", 0x4000F, std::nullopt, 1, IoResult::Done},
    {"oscillator offset with input", 0x4000F, std::vector<uint8_t>{0}, 1, IoResult::WrongInput},
    {"payload read with input", 0x3000000, std::vector<uint8_t>{0}, 16, IoResult::WrongInput},
    {"payload read into nothing", 0x3000000, std::nullopt, 0, IoResult::WrongOutput},
    {"verify nothing", 0x3000001, std::nullopt, 1, IoResult::WrongInput},
    {"verify into 2 bytes", 0x3000001, std::vector<uint8_t>(16), 2, IoResult::WrongOutput},
    {"verify 4080 bytes", 0x3000001, std::vector<uint8_t>(4080), 1, IoResult::Failed},
    {"verify garbage", 0x3000001, std::vector<uint8_t>(64, 0x5A), 1, IoResult::Failed},
    {"write nothing", 0x3000002, std::nullopt, std::nullopt, IoResult::WrongInput},
    {"write with output", 0x3000002, std::vector<uint8_t>(16), 1, IoResult::WrongOutput},
    {"write 4080 bytes", 0x3000002, std::vector<uint8_t>(4080), std::nullopt, IoResult::Failed},
    {"raw write, short", 0x40006, std::vector<uint8_t>(65540), std::nullopt, IoResult::WrongInput},
    {"raw write with output", 0x40006, std::vector<uint8_t>(65541), 1, IoResult::WrongOutput},
  };
  for (const IoRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Four bytes more than the stated capacity, all preset to 0xA5, so a write past the end shows
    // up too: a capacity of 2 gives a buffer of 6.
    std::vector<uint8_t> out(row.out.value_or(0) + 4, 0xA5);
    uint32_t length = row.out.value_or(0);
    const uint8_t* in = row.in ? row.in->data() : nullptr;
    const auto inLength = static_cast<uint32_t>(row.in ? row.in->size() : 0);
    const uint32_t result = rig.scope->io(row.code, in, inLength, row.out ? out.data() : nullptr,
                                          row.out ? &length : nullptr);
    EXPECT_EQ(result, row.result);
    // A call refused for its shape must leave both the buffer and the length untouched. Done and
    // Failed are exempt, since those calls may have written an answer.
    if (result == IoResult::WrongInput || result == IoResult::WrongOutput) {
      EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xA5));
      EXPECT_EQ(length, row.out.value_or(0));
    }
  }
  uint8_t spc = 0;
  uint32_t length = 1;
  ASSERT_EQ(rig.scope->io(0x5000A, nullptr, 0, &spc, &length), IoResult::Done);
  EXPECT_EQ(spc, rig.scope->getSamplesPerClock());
  uint8_t offset = 0;
  // The length is not set again here, so this call gets as its capacity whatever the previous one
  // left in it.
  ASSERT_EQ(rig.scope->io(0x4000F, nullptr, 0, &offset, &length), IoResult::Done);
  EXPECT_EQ(offset, rig.scope->getCalibration().oscillatorOffsetValid ? 1 : 0);
  EXPECT_EQ(rig.scope->io(0x7FFFFFF0, nullptr, 0, nullptr, nullptr), IoResult::UnknownCode);
}

TEST(KxcObjectIo, PositionCodesAnswerTheOldestRecord) {
  KxcMeasurementRig rig;
  // Has to come before the start: measure() waits for a data-ready event, which the rig's default
  // script does not send.
  rig.sendEvents(false, true);
  rig.measurement.setScripts({IoScript{{IoSegment{0x40, 0x1234, 0x01, 0, 0, 0}}, 0, {}}});
  // The assertions inside measure() only return from measure(). Without this wrapper the test
  // would run on after a failed measurement and at(0) could throw on an empty list.
  ASSERT_NO_FATAL_FAILURE(rig.measure(kxcMeasurementSettings(1e8, false, 12, 1000, 1, 0.0)));
  const KxcSegmentRecord record = rig.scope->getSegmentRecords().at(0);
  uint32_t value = 0;
  uint32_t length = 4;
  ASSERT_EQ(rig.scope->io(0x5000B, nullptr, 0, reinterpret_cast<uint8_t*>(&value), &length),
            IoResult::Done);
  EXPECT_EQ(value, record.syncPosition);
  // Ties the answer to the scripted segment; agreeing with the record alone would also hold if
  // both were wrong in the same way.
  EXPECT_EQ(value, 0x1234u);
  ASSERT_EQ(rig.scope->io(0x5001B, nullptr, 0, reinterpret_cast<uint8_t*>(&value), &length),
            IoResult::Done);
  EXPECT_EQ(value, record.latency);
  EXPECT_EQ(rig.scope->getSyncPosition(), 0x1234u);
}

TEST(KxcObjectIo, DeviceDataBlocksAreVerifiedAndWritten) {
  KxcMeasurementRig rig;
  const std::vector<uint8_t> own = storedPayload(*rig.scope);
  ASSERT_FALSE(own.empty());
  const std::vector<uint8_t> foreign = foreignPayload();
  uint8_t answer = 0xEE;
  uint32_t length = 1;
  // The verify code reports in two ways: the result says whether the block belongs to this
  // instrument, and the answer byte is 0 when it matches what is stored and 1 when it differs.
  ASSERT_EQ(rig.scope->io(0x3000001, own.data(), static_cast<uint32_t>(own.size()), &answer, &length),
            IoResult::Done);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(rig.scope->io(0x3000001, foreign.data(), static_cast<uint32_t>(foreign.size()),
                          &answer, &length),
            IoResult::Failed);
  EXPECT_EQ(rig.scope->io(0x3000002, foreign.data(), static_cast<uint32_t>(foreign.size()),
                          nullptr, nullptr),
            IoResult::Failed);
  // A changed stored header: the block is the instrument's but not the one stored.
  std::vector<uint8_t> eeprom = rig.world.model.firmware()->eeprom();
  // Byte 9 is the first of the 8 header bytes before the payload at 17, so the payload itself
  // stays intact. The XOR guarantees a different value whatever was there.
  eeprom[9] ^= 0xFF;
  rig.world.model.firmware()->setEeprom(eeprom);
  ASSERT_EQ(rig.scope->io(0x3000001, own.data(), static_cast<uint32_t>(own.size()), &answer, &length),
            IoResult::Done);
  EXPECT_EQ(answer, 1);
  // Writing it back stores the header again; the payload reads back.
  ASSERT_EQ(rig.scope->io(0x3000002, own.data(), static_cast<uint32_t>(own.size()), nullptr, nullptr),
            IoResult::Done);
  ASSERT_EQ(rig.scope->io(0x3000001, own.data(), static_cast<uint32_t>(own.size()), &answer, &length),
            IoResult::Done);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(storedPayload(*rig.scope), own);
}

TEST(KxcObjectIo, RawDeviceDataWritesNeedTheFlagOrTheFactorySerial) {
  KxcMeasurementRig rig;
  // With the factory serial the write below would be accepted without the flag, and the refusal
  // could not be tested.
  ASSERT_NE(rig.scope->getInfo().serialNumber, factorySerialNumber());
  const std::vector<uint8_t> foreign = foreignPayload();
  // The raw write block is one flag byte, 65536 data bytes and a 4-byte length: 1 + 65536 + 4 =
  // 65541. The data therefore start at 1 and the length at 65537.
  std::vector<uint8_t> input(65541, 0);
  std::memcpy(input.data() + 1, foreign.data(), foreign.size());
  const auto size = static_cast<uint32_t>(foreign.size());
  std::memcpy(input.data() + 65537, &size, 4);
  const std::vector<uint8_t> before = rig.world.model.firmware()->eeprom();
  EXPECT_EQ(rig.scope->io(0x40006, input.data(), 65541, nullptr, nullptr), IoResult::Failed);
  EXPECT_EQ(rig.world.model.firmware()->eeprom(), before);
  // A length beyond the EEPROM is refused with the flag too.
  input[0] = 1;
  const uint32_t tooLong = 4080;
  std::memcpy(input.data() + 65537, &tooLong, 4);
  EXPECT_EQ(rig.scope->io(0x40006, input.data(), 65541, nullptr, nullptr), IoResult::Failed);
  EXPECT_EQ(rig.world.model.firmware()->eeprom(), before);
  // Restores the true length while the flag stays 1, so the length was the only reason for the
  // refusal just before.
  std::memcpy(input.data() + 65537, &size, 4);
  ASSERT_EQ(rig.scope->io(0x40006, input.data(), 65541, nullptr, nullptr), IoResult::Done);
  // The raw write stores a payload of another serial number, which the checked write code
  // 0x3000002 refuses.
  EXPECT_EQ(storedPayload(*rig.scope), foreign);
}

TEST(KxcObjectIo, TheFactoryInstrumentTakesRawWritesWithoutTheFlag) {
  // Unlike foreignPayload(), this prints the whole EEPROM image, because the rig is to be opened
  // from it and must find the factory serial there.
  const std::string hex = runPython(
    "import sys\nsys.path.insert(0, '" + testDataPath("instruments/fixtures") +
    "')\nimport kxc\nprint(kxc.eeprom(kxc.tree('kxc', serial=" +
    std::to_string(factorySerialNumber()) + ")).hex())\n");
  std::vector<uint8_t> image;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    image.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  KxcMeasurementRig rig(image);
  ASSERT_EQ(rig.scope->getInfo().serialNumber, factorySerialNumber());
  const std::vector<uint8_t> foreign = foreignPayload();
  // Byte 0 stays 0, so the flag is clear and only the serial number can let the write through.
  std::vector<uint8_t> input(65541, 0);
  std::memcpy(input.data() + 1, foreign.data(), foreign.size());
  const auto size = static_cast<uint32_t>(foreign.size());
  std::memcpy(input.data() + 65537, &size, 4);
  ASSERT_EQ(rig.scope->io(0x40006, input.data(), 65541, nullptr, nullptr), IoResult::Done);
  EXPECT_EQ(storedPayload(*rig.scope), foreign);
}

TEST(KxcObjectIo, RefusedFineAdjustLeavesTheClockAsItWas) {
  KxcMeasurementRig rig;
  const OscilloscopeSettings s = kxcMeasurementSettings(5e7, true, 12);
  ASSERT_TRUE(rig.scope->start(s, false));
  // Drops what the first start logged. The second start uses the same settings, so any clock chip
  // entry after this point would come from the refused value.
  rig.world.model.clearLog();
  const auto nan = bytesOfDouble(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(rig.scope->io(0x50018, nan.data(), 8, nullptr, nullptr), IoResult::WrongInput);
  ASSERT_TRUE(rig.scope->start(s, false));
  EXPECT_TRUE(rig.world.model.log(IoModel::clockChip).empty());
  EXPECT_EQ(rig.scope->getClockConfig().fineAdjust, 0.0);
}

TEST(KxcObjectIo, FineAdjustTakesEffectAtTheNextStart) {
  KxcMeasurementRig rig;
  const OscilloscopeSettings s = kxcMeasurementSettings(5e7, true, 12);
  ASSERT_TRUE(rig.scope->start(s, false));
  ASSERT_EQ(rig.scope->getAdcMode(), 3u);
  const auto quarter = bytesOfDouble(0.25);
  ASSERT_EQ(rig.scope->io(0x50018, quarter.data(), 8, nullptr, nullptr), IoResult::Done);
  // Cleared after the accepted io() call, not before it, so the clock chip writes found below
  // belong to the start.
  rig.world.model.clearLog();
  ASSERT_TRUE(rig.scope->start(s, false));
  EXPECT_EQ(rig.scope->getClockConfig().fineAdjust, 0.25);
  EXPECT_FALSE(rig.world.model.log(IoModel::clockChip).empty());
}

TEST(KxcCombining, CombineModeSetsReserveRegistersBusLineAndRecordLength) {
  struct Row {
    uint32_t mode;
    uint32_t reserve;
    uint64_t register77;
    uint64_t register7E;
    bool busLineDriven;
    uint64_t recordLengthMax;
  };
  // In each row the reserve and the longest record add up to 0x4000000: for mode 1, 1204 +
  // (0x3FFFC00 - 180) = 67108864. A change to one column needs the matching change in the other.
  const Row rows[] = {{2, 301024, 0, 29, false, 0x3FFFC00 - 300000},
                      {1, 1204, 1, 21, true, 0x3FFFC00 - 180},
                      {0, 1024, 0, 21, true, 0x3FFFC00}};
  // One scope goes through all the modes, so each switch must also undo the one before: register
  // 0x77 has to go from 0 to 1 and back to 0.
  KxcMeasurementRig rig;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    rig.scope->setCombineMode(row.mode);
    EXPECT_EQ(rig.scope->getCombineMode(), row.mode);
    // The reserve is read from the data of the KXC verify type, hence the cast; a null here means
    // the scope carries some other type.
    const auto* twin = dynamic_cast<HardwareOscilloscopeVerifyKXC*>(rig.scope->getVerify().get());
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->data.reservedSamples, row.reserve);
    EXPECT_EQ(rig.world.model.fpgaRegister(0x77, 1), row.register77);
    EXPECT_EQ(rig.world.model.fpgaRegister(0x7E, 1), row.register7E);
    // The bus lines are active low.
    EXPECT_EQ((rig.world.model.registerValue(IoModel::expander, 2) & 0x10) == 0, row.busLineDriven);
    EXPECT_EQ(rig.scope->getCapabilities().recordLengthMax[MeasureMode::Block], row.recordLengthMax);
    EXPECT_EQ(rig.scope->getClockConfig().fineAdjust, 0.0);
  }
}

TEST(KxcCombining, SamplePositionsWrapAcrossThePeriodBothWays) {
  KxcMeasurementRig rig;
  // Before any record nothing moves.
  rig.scope->setSamplePosition(5);
  EXPECT_EQ(rig.scope->getSamplePosition(), 0u);
  rig.sendEvents(false, true);
  rig.measurement.setScripts({IoScript{{IoSegment{0x100, 0, 0x01, 0, 0, 0}}, 0, {}}});
  ASSERT_NO_FATAL_FAILURE(rig.measure(kxcMeasurementSettings(1e8, false, 12, 1000, 1, 0.0)));
  const uint64_t period = rig.scope->getSamplePositionPeriod();
  // The distances below depend on this value. Half of it is 1012: 2000 to 10 is -1990, beyond
  // half, so 2024 is added and +34 remains; the way back is +1990, less 2024, or -34.
  ASSERT_EQ(period, 2024u);
  // Reads the record afresh on every call, since each move changes it. The signed 64-bit type lets
  // before - 500 go below zero further down.
  const auto valid = [&] { return int64_t{rig.scope->getSegmentRecords().at(0).validPreSamples}; };
  rig.scope->setSamplePosition(2000);
  // Taken after the move to 2000, because that move may itself change the count.
  int64_t before = valid();
  // Forward past the end of the period: 2000 to 10 is 34 samples on.
  rig.scope->setSamplePosition(10);
  EXPECT_EQ(rig.scope->getSamplePosition(), 10u);
  EXPECT_EQ(valid(), before + 34);
  before = valid();
  // And back: 10 to 2000 is 34 samples back, not 1990 on.
  rig.scope->setSamplePosition(2000);
  EXPECT_EQ(rig.scope->getSamplePosition(), 2000u);
  EXPECT_EQ(valid(), before - 34);
  // Within half a period the difference applies as it is.
  before = valid();
  rig.scope->setSamplePosition(1500);
  // The step of -500 is within 1012 and is not wrapped, but the count stops at zero: from 300 it
  // would end at 0, not at -200.
  EXPECT_EQ(valid(), std::max<int64_t>(0, before - 500));
}
