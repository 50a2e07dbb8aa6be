/*
 * Checks how the calibration and identification chunks of a device's EEPROM tree are parsed, and
 * how raw sample ranges follow from the calibration. A Python fixture builds the tree for a model,
 * with chunks dropped or replaced through a JSON description; the bytes come back as hex and are
 * parsed into a fresh pair of structures. The tests cover a complete tree, defaults for absent
 * optional chunks, refusal of missing or wrongly sized ones, and the choice of resistance kind.
 * The invalid root and raw range tests build their input directly and need no Python.
 */
#include "core/eeprom_iff.h"
#include "core/iff_chunk.h"
#include "support/child_process.h"
#include "support/python.h"
#include "usb/kxc/calibration_kxc.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// The chunk tree the fixture builder makes for a model and its changes
// (JSON of kxc.py's --changes).
EepromIFF kxcTree(const std::string& model, const std::string& changes = "{}") {
  // The model name goes on the first input line and the JSON after it, because the script takes
  // one line for the name and parses all that remains as changes.
  const std::string hex = runPython(
      "import json, sys\nsys.path.insert(0, '" + testDataPath("instruments/fixtures") +
          "')\nimport kxc\nprint(kxc.tree(sys.stdin.readline().strip(), "
          "changes=json.loads(sys.stdin.read())).hex())\n",
      model + "\n" + changes);
  std::vector<uint8_t> bytes;
  // Requiring two characters per step drops the newline that print adds: "0a0b" plus newline is 5
  // characters, so the loop takes offsets 0 and 2 and stops at 4.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return EepromIFF(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

struct Parsed {
  KxcCalibration calibration;
  KxcIdentification identification;
};

// Starts from default-constructed structures, so a field the parser does not touch keeps its
// default, which the tests for absent chunks depend on. Parser exceptions pass through to the
// caller.
Parsed parse(const std::string& model, const std::string& changes = "{}") {
  Parsed parsed;
  parseDeviceDataKXC(kxcTree(model, changes), parsed.calibration, parsed.identification);
  return parsed;
}

// Gives two lowercase digits per byte, high half first, the form used for the "set" values in the
// JSON changes.
std::string hexOf(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// 32 bytes, the size expected again for the channel's resistance source when EOH3 is accepted.
const std::string kEoh3 = hexOf(std::vector<uint8_t>(32, 0x11));
const std::string kEohm = hexOf(std::vector<uint8_t>(16, 0x22));

TEST(KxcCalibration, CanonicalUnits) {
  const Parsed kxc = parse("kxc");
  EXPECT_EQ(kxc.calibration.resistanceKind, 2);
  EXPECT_EQ(kxc.calibration.fullScale, (std::array<uint8_t, 4>{0x10, 0x11, 0x12, 0x13}));
  EXPECT_EQ(kxc.calibration.calibrationTemperature, 25 * 256);
  // An offset of 0 is present here, which differs from no offset at all; the separate valid flag
  // carries that difference.
  EXPECT_TRUE(kxc.calibration.oscillatorOffsetValid);
  EXPECT_EQ(kxc.calibration.oscillatorOffset, 0.0);
  // The expected value is 0x8000 + 48 + 1 = 0x8031, which depends on both the entry and the
  // channel, so swapped channels or shifted entries would show.
  EXPECT_EQ(kxc.calibration.channels[1].offsets[3], 0x8000 + 16 * 3 + 1);
  EXPECT_EQ(kxc.calibration.channels[0].gainsMode0[5], 25);
  EXPECT_TRUE(kxc.calibration.thirdChannel.empty());
  EXPECT_EQ(kxc.identification.record.size(), 34u);
  EXPECT_EQ(kxc.identification.nameSuffix, "XR");
  ASSERT_TRUE(kxc.identification.pcbVersion);
  EXPECT_EQ(kxc.identification.pcbVersion->low, 3);
  EXPECT_EQ(kxc.identification.flags, 1);
  const Parsed unit = parse("4410");
  // The size is asserted first because the next line indexes the vector, which is empty for the
  // "kxc" model.
  ASSERT_EQ(unit.calibration.thirdChannel.size(), 626u);
  EXPECT_EQ(unit.calibration.thirdChannel[1], 10);
}

TEST(KxcCalibration, DefaultsWithoutTheOptionalChunks) {
  const Parsed p = parse(
      "kxc", R"({"drop": ["ESCP/ESFM", "ESCP/DRMS", "ESCP/RLMB", "ESCP/EDMI", "ESCP/EDMA",
                            "ETMP", "ESCP/FOPP", "MDLN", "PCBV", "EWAR", "ECHN0/EETC"]})");
  // Comparing with a default-constructed structure avoids repeating the whole rate table here.
  const KxcCalibration defaults;
  EXPECT_EQ(p.calibration.maxSampleRates, defaults.maxSampleRates);
  EXPECT_EQ(p.calibration.maxStreamRate, 4e7);
  EXPECT_EQ(p.calibration.maxRecordLength, 0x3FFFC00u);
  EXPECT_EQ(p.calibration.rawMinimum, (std::array<uint16_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(p.calibration.rawMaximum, (std::array<uint16_t, 4>{255, 4095, 16383, 65535}));
  // The lowest 16-bit value marks an absent temperature, so it cannot be confused with a reading
  // of 0.
  EXPECT_EQ(p.calibration.calibrationTemperature, INT16_MIN);
  EXPECT_FALSE(p.calibration.oscillatorOffsetValid);
  EXPECT_FALSE(p.identification.nameSuffix);
  EXPECT_FALSE(p.identification.pcbVersion);
  EXPECT_FALSE(p.identification.flags);
  // A short ESFM fills what it holds; a short FOPP is a present offset 0.
  const Parsed shortRates =
      parse("kxc", R"({"set": {"ESCP/ESFM": "0000000000408f40", "ESCP/FOPP": "01"}})");
  // The replacement chunk holds eight bytes, enough for a single rate: entry 0 becomes 1000 while
  // entry 1 keeps its default of 2e8.
  EXPECT_EQ(shortRates.calibration.maxSampleRates[0], 1000.0);
  EXPECT_EQ(shortRates.calibration.maxSampleRates[1], 2e8);
  EXPECT_TRUE(shortRates.calibration.oscillatorOffsetValid);
  EXPECT_EQ(shortRates.calibration.oscillatorOffset, 0.0);
}

struct CalibrationErrorCase {
  const char* name;
  const char* model;
  const char* changes;
  const char* error;  // what(): "Invalid size", "Invalid root", "EChunkMissing"
};

// A required chunk that is absent and one of the wrong size give different messages, and the exact
// text is compared. EFSG is tried with 3 and 5 bytes because its size must be exactly 4, not
// merely at least 4. The channel 2 cases need the "4410" model, the one with a third channel.
TEST(KxcCalibration, RefusedDeviceData) {
  const CalibrationErrorCase cases[] = {
      {"EFSG of 3 bytes", "kxc", R"({"set": {"ESCP/EFSG": "010203"}})", "Invalid size"},
      {"EFSG of 5 bytes", "kxc", R"({"set": {"ESCP/EFSG": "0102030405"}})", "Invalid size"},
      {"no EFSG", "kxc", R"({"drop": ["ESCP/EFSG"]})", "EChunkMissing"},
      {"short EIDT", "kxc", R"({"set": {"EIDT": "00"}})", "Invalid size"},
      {"no EIDT", "kxc", R"({"drop": ["EIDT"]})", "EChunkMissing"},
      {"short EOFF", "kxc", R"({"set": {"ECHN1/EOFF": "0000"}})", "Invalid size"},
      {"no EBGD", "kxc", R"({"drop": ["ECHN1/EBGD"]})", "EChunkMissing"},
      // Without "NUM " the list is channel 0, which needs "EBGS".
      {"no NUM in channel 1", "kxc", R"({"drop": ["ECHN1/NUM "]})", "EChunkMissing"},
      {"channel 2 without CHCD", "4410", R"({"drop": ["ECHN2/CHCD"]})", "EChunkMissing"},
      {"short CHCD", "4410", R"({"set": {"ECHN2/CHCD": "00"}})", "Invalid size"},
  };
  for (const CalibrationErrorCase& c : cases) {
    try {
      parse(c.model, c.changes);
      // A non-fatal failure, so the remaining cases still run when one tree is wrongly accepted.
      ADD_FAILURE() << c.name << ": parsed";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.error) << c.name;
    }
  }
}

TEST(KxcCalibration, InvalidRoot) {
  EepromIFF data;
  // The tree consists of this root chunk alone, and the tree object takes ownership of it.
  data.setRoot(std::make_unique<IffChunk>(IffChunk::kRiff, makeIffId("EINT")));
  KxcCalibration c;
  KxcIdentification id;
  EXPECT_THROW(parseDeviceDataKXC(data, c, id), std::logic_error);
}

struct KindCase {
  const char* name;
  // A std::string, unlike the neighbouring fields, because some changes are assembled at run time
  // from the hex constants.
  std::string changes;
  uint16_t kind;
};

// A kind is chosen only when both channels carry the same chunk: EOHM gives 1, EOH2 gives 2, and
// EOH3 gives 3 provided the scope also has its block of five words. Mixed or one-sided chunks give
// 0 and are not an error.
TEST(KxcCalibration, ResistanceKinds) {
  // The unmodified tree has EOH2 in both channels, so it must go before another kind can be
  // tested. This is a fragment without braces, to which the cases add their own "set" part.
  const std::string noSources = R"("drop": ["ECHN0/EOH2", "ECHN1/EOH2"])";
  const KindCase cases[] = {
      {"EOH2 twice", "{}", 2},
      {"none", "{" + noSources + "}", 0},
      {"EOHM twice", "{" + noSources + R"(, "set": {"ECHN0/EOHM": ")" + kEohm +
                         R"(", "ECHN1/EOHM": ")" + kEohm + "\"}}",
       1},
      {"EOHM then EOH2", R"({"drop": ["ECHN0/EOH2"], "set": {"ECHN0/EOHM": ")" + kEohm + "\"}}",
       0},
      {"EOH3 twice without the scope words",
       "{" + noSources + R"(, "set": {"ECHN0/EOH3": ")" + kEoh3 + R"(", "ECHN1/EOH3": ")" +
           kEoh3 + "\"}}",
       0},
      {"EOH3 twice with the scope words",
       "{" + noSources + R"(, "set": {"ECHN0/EOH3": ")" + kEoh3 + R"(", "ECHN1/EOH3": ")" +
           kEoh3 + R"(", "ESCP/EOH3": "0100020003000400050a"}})",
       3},
      {"EOH3 with a 9-byte scope word block",
       "{" + noSources + R"(, "set": {"ECHN0/EOH3": ")" + kEoh3 + R"(", "ECHN1/EOH3": ")" +
           kEoh3 + R"(", "ESCP/EOH3": "010002000300040005"}})",
       0},
      {"EOH2 in one channel only", R"({"drop": ["ECHN1/EOH2"]})", 0},
  };
  for (const KindCase& c : cases) {
    const Parsed p = parse("kxc", c.changes);
    EXPECT_EQ(p.calibration.resistanceKind, c.kind) << c.name;
    if (c.kind == 3) {
      ASSERT_TRUE(p.calibration.resistanceSourceWords) << c.name;
      // The words are stored low byte first, so the final bytes 05 0a become 0x0A05. Five words
      // need 10 bytes, which is why the 9-byte block above falls back to kind 0.
      EXPECT_EQ(*p.calibration.resistanceSourceWords,
                (std::array<uint16_t, 5>{1, 2, 3, 4, 0x0A05}));
      EXPECT_EQ(p.calibration.channels[1].resistanceSource.size(), 32u);
    }
  }
}

TEST(KxcCalibration, RawRanges) {
  KxcCalibration c;
  c.rawMinimum = {0, 12, 40, 160};
  c.rawMaximum = {255, 4001, 16000, 64000};
  struct Case {
    uint8_t resolution;
    uint32_t mode;
    uint64_t minimum, zero, maximum;
    bool reachable;
  };
  // Zero is half of full scale, for example 2048 for 12 bits. In mode 3 the 12-bit limits come
  // from the 16-bit entry divided by 16: 160 becomes 10 and 64000 becomes 4000, whereas mode 1
  // uses the 12-bit entry, 12 and 4001. A resolution of 10 gets the 16-bit entry.
  const Case cases[] = {{8, 0, 0, 128, 255, false},          {12, 1, 12, 2048, 4001, false},
                        {12, 3, 10, 2048, 4000, false},       {14, 3, 40, 8192, 16000, false},
                        {16, 3, 160, 32768, 64000, false},    {10, 0, 160, 32768, 64000, false}};
  for (const Case& k : cases) {
    const KxcRawRange r = rawRangeKXC(c, k.resolution, k.mode);
    EXPECT_EQ(r.minimum, k.minimum) << int(k.resolution) << " " << k.mode;
    EXPECT_EQ(r.zero, k.zero) << int(k.resolution) << " " << k.mode;
    EXPECT_EQ(r.maximum, k.maximum) << int(k.resolution) << " " << k.mode;
    EXPECT_EQ(r.maximumReachable, k.reachable);
  }
  // Raising only the 12-bit maximum from 4001 to 4084 is enough to turn the reachable flag on.
  c.rawMaximum[1] = 4084;
  EXPECT_TRUE(rawRangeKXC(c, 12, 0).maximumReachable);
}

}  // namespace
