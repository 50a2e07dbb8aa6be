/*
 * Checks what starting a measurement on a KXC-family scope writes to the hardware, by running the
 * driver against a simulated device and reading back its logs. StartRig opens a scope on the
 * simulated bus; a test then changes a settings object made by kxcBlockSettings, calls start and
 * inspects the start block, FPGA registers, bus logs or converter messages that resulted. Where
 * the expected bytes are computed rather than written out, requests go as lines of text to a
 * Python script, and its output is compared in the same order. Several tests run their rows on one
 * rig, so the result of a row can depend on the rows before it, because the scope skips writes
 * whose values it has already made.
 */
#include "devices/io_arguments.h"
#include "hw/kxc_world.h"
#include "hw/non_finite.h"
#include "support/child_process.h"
#include "support/python.h"
#include "usb/kxc/acquisition_kxc.h"
#include "usb/kxc/combi_detect_qmb_kxc.h"
#include "usb/kxc/device_model_kxc.h"
#include "usb/kxc/hardware_oscilloscope_kxc.h"
#include "usb/kxc/open_kxc.h"
#include "usb/kxc/trigger_record_kxc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using Model = Zorvan::Test::Instruments::KxcModel;

namespace {

// Reads the whole file in one go. A file that does not open yields an empty string, not an error,
// so a wrong name shows up later as a script that prints nothing.
std::string testScriptText(const std::string& name) {
  std::ifstream in(testDataPath(name));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string startOracleScript() { return testScriptText("hw/kxc_start_oracle.py"); }

// Builds device data by handing Python the model name on the first input line and the JSON changes
// on the rest; the script prints the resulting EEPROM as hex, which is turned back into bytes
// here.
std::vector<uint8_t> startDeviceData(const std::string& model, const std::string& changes) {
  const std::string hex = runPython(
    "import json, sys\nsys.path.insert(0, '" + testDataPath("instruments/fixtures") +
      "')\nimport kxc\nprint(kxc.eeprom(kxc.tree(sys.stdin.readline().strip(), "
      "changes=json.loads(sys.stdin.read()))).hex())\n",
    model + "\n" + changes);
  std::vector<uint8_t> bytes;
  // Stopping at i + 1 < size drops the newline that print adds: for "0aff" and a newline, size 5,
  // the pairs at 0 and 2 are read and the lone character at 4 is left.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Gives two lower-case digits a byte without separators, the same form as Python's bytes.hex(), so
// that the texts can be compared directly with script output.
std::string kxcHex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// An opened KXC-family scope on the model, with the device data given.
struct StartRig {
  explicit StartRig(uint16_t usbProductId = 27, const std::string& changes = "")
      : world(usbProductId, changes.empty() ? (usbProductId == 68 ? "device_data_4410"
                                                                  : usbProductId == 70
                                                                      ? "device_data_avc"
                                                                      : "device_data_kxc")
                                            : "") {
    // The tests read what a start wrote; no measurement events follow, so
    // no event handler holds the scope while a test lets it go.
    world.model.firmware()->setMeasurementScript(Instruments::Fx2FirmwareModel::MeasurementScript::silent());
    // Changed data replace the EEPROM before openKXC runs, so that the scope is opened on them.
    // The base tree is "4410" for product 68 and "kxc" for all others, product 70 included.
    if (!changes.empty())
      world.model.firmware()->setEeprom(
        startDeviceData(usbProductId == 68 ? "4410" : "kxc", changes));
    const DeviceInfo& info = usbProductId == 68 ? getUSBDeviceModel4410_60()
                             : usbProductId == 70 ? getUSBDeviceModelAVC()
                                                  : getUSBDeviceModelKXC();
    openKXC(world.openUsbio(), info, hardware);
    // The opened hardware hands out a general oscilloscope; the tests need the KXC class for calls
    // such as getAdcMode and getCalibration, so a failed cast ends the rig's construction at once.
    scope = std::dynamic_pointer_cast<HardwareOscilloscopeKXC>(hardware.oscilloscope);
    if (!scope)
      throw std::runtime_error("no KXC scope");
  }

  // Returns an empty vector when no start block has been sent. Tests that index with at() then
  // fail with an exception instead of reading past the end.
  std::vector<uint8_t> lastBlock() const {
    const auto blocks = world.model.firmware()->startBlocks();
    return blocks.empty() ? std::vector<uint8_t>{} : blocks.back();
  }
  size_t blockCount() const { return world.model.firmware()->startBlocks().size(); }
  uint64_t reg(uint16_t r, size_t length = 1) const { return world.model.fpgaRegister(r, length); }
  // Looks through the writes recorded since the last clearRegisterWrites, whatever value they
  // carried. A test about one particular start has to clear the record first, or the writes made
  // while opening count too.
  bool wroteRegister(uint16_t r) const {
    const auto writes = world.model.registerWrites();
    return std::any_of(writes.begin(), writes.end(), [r](const auto& w) { return w.reg == r; });
  }

  // Members are destroyed in reverse order, so the scope and the hardware go before the simulated
  // world they talk to. Keep the world first.
  KxcWorld world;
  AbstractDeviceListItem::Hardware hardware;
  std::shared_ptr<HardwareOscilloscopeKXC> scope;
};

// A 12-bit block measurement of channel 0 (4 V, DC) and, when asked,
// channel 1, on the internal clock, without trigger.
OscilloscopeSettings kxcBlockSettings(double rate = 1e8, bool channel1 = true, uint8_t bits = 12) {
  OscilloscopeSettings s;
  s.measureMode = MeasureMode::Block;
  s.resolution = bits;
  s.clockSource = 1;
  s.recordLength = 1000;
  s.sampleRate = rate;
  s.segmentCount = 1;
  s.presamplesValid = true;
  s.preSampleRatio = 0.5;
  s.triggerTimeout = 1.0;
  s.channels.resize(2);
  // Channel 1 gets its coupling and range even when it is disabled, so switching it on changes
  // nothing but the enabled flag.
  for (size_t c = 0; c < 2; ++c) {
    s.channels[c].coupling = 0;
    s.channels[c].rangeIndex = 4;
    s.channels[c].enabled = c == 0 || channel1;
  }
  return s;
}

// Assembles four bytes, lowest first. The top byte is widened to uint32_t before its shift,
// because as a promoted int a value of 0x80 or more would be shifted into the sign bit.
uint32_t kxcLE32(const std::vector<uint8_t>& b, size_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | uint32_t{b.at(at + 3)} << 24;
}

// The first start fills the scope's caches and the second must find them all current. Both logs
// are cleared in between, so whatever they show afterwards belongs to the second start.
TEST(KxcStart, IdenticalSecondStartSendsOnlyThePerStartCommands) {
  StartRig rig;
  ASSERT_TRUE(rig.scope->start(kxcBlockSettings(), false));
  rig.world.model.clearLog();
  rig.world.model.clearRegisterWrites();
  // Converter messages are judged by how many were added, so the count is taken after the clearing
  // and just before the second start.
  const size_t converterMessages = rig.world.model.converterWrites().size();
  ASSERT_TRUE(rig.scope->start(kxcBlockSettings(), false));
  for (uint8_t device : {Model::clockChip, uint8_t{0x21}, uint8_t{0x22}, uint8_t{9}, uint8_t{10}})
    EXPECT_TRUE(rig.world.model.log(device).empty()) << int(device);
  EXPECT_FALSE(rig.wroteRegister(4));
  EXPECT_FALSE(rig.wroteRegister(1));
  // Only the gain message reached the converter.
  const auto messages = rig.world.model.converterWrites();
  ASSERT_EQ(messages.size(), converterMessages + 1);
  EXPECT_EQ(messages.back().front().reg, 0x55);
  EXPECT_EQ(rig.blockCount(), 2u);
}

TEST(KxcStart, ChoosesTheAdcMode) {
  struct Row {
    double rate;
    uint8_t bits;
    bool channel1;
    uint32_t mode;
  };
  // With two channels at 12 bits the mode changes between 4e7 and 5e7. At 5e8 and 8 bits one
  // channel gives mode 0 and two give mode 1, while 14 bits gives mode 3 even at the low rate of
  // 1e6.
  const Row rows[] = {{4e7, 12, true, 1}, {5e7, 12, true, 3}, {5e8, 8, false, 0},
                      {5e8, 8, true, 1},  {1e6, 14, true, 3}};
  StartRig rig;
  for (const Row& row : rows) {
    ASSERT_TRUE(rig.scope->start(kxcBlockSettings(row.rate, row.channel1, row.bits), false));
    EXPECT_EQ(rig.scope->getAdcMode(), row.mode) << row.rate << " " << int(row.bits);
    // The low two bits of byte 62 of the start block carry the same mode to the device, so the
    // scope's own answer and the block must agree.
    EXPECT_EQ(rig.lastBlock().at(62) & 3, row.mode);
  }
}

TEST(KxcStart, RelayChangesPassThroughOpenAttenuators) {
  StartRig rig;
  struct Row {
    uint32_t coupling;
    uint64_t range;
    std::vector<std::string> writes;
    // The offset converter hears its word (EOFF of mode 3) shifted down by
    // four bits.
    std::vector<std::string> offsetWrites;
  };
  // The rows build on one another. A new attenuator takes two writes: first a value with bits 0x20
  // and 0x40 both clear, then one with the wanted bit set, as 84 then a4, or 80 then c0. The third
  // row changes the coupling alone, c0 to 40, and needs one write and no new offset; the fourth
  // repeats it and needs none.
  const Row rows[] = {{0, 4, {"w 02 84", "w 02 a4"}, {"w 08 1f"}},
                      {0, 6, {"w 02 80", "w 02 c0"}, {"w 08 21"}},
                      {1, 6, {"w 02 40"}, {}},
                      {1, 6, {}, {}}};
  for (const Row& row : rows) {
    // Cleared for each row, so that the logs hold this start's writes and an empty list really
    // means that nothing was sent.
    rig.world.model.clearLog();
    OscilloscopeSettings s = kxcBlockSettings(1e8, false);
    s.channels[0].coupling = row.coupling;
    s.channels[0].rangeIndex = row.range;
    ASSERT_TRUE(rig.scope->start(s, false));
    EXPECT_EQ(rig.world.model.log(0x21), row.writes) << row.coupling << "/" << row.range;
    EXPECT_EQ(rig.world.model.log(9), row.offsetWrites) << row.coupling << "/" << row.range;
  }
}

TEST(KxcStart, LeavingTheResistanceSourceWaitsForTheInputToSettle) {
  StartRig rig;
  OscilloscopeSettings s = kxcBlockSettings(1e8, false);
  s.channels[0].coupling = kUnipolarCoupling;
  s.channels[0].rangeIndex = 0;
  ASSERT_TRUE(rig.scope->start(s, false));
  EXPECT_EQ(rig.world.model.log(0x21).back(), "w 02 95");  // 0.4 V, source on, DC
  // The waits so far are counted here, after the start with the source on, so that the check below
  // sees just those of the start that leaves it.
  const size_t before = rig.world.waits.waits().size();
  s.channels[0].coupling = 0;
  s.channels[0].rangeIndex = 0;
  ASSERT_TRUE(rig.scope->start(s, false));
  const auto waits = rig.world.waits.waits();
  // Going from the unipolar coupling to coupling 0 at the same range index adds exactly one wait,
  // of 50 ms. A further wait anywhere in this start would fail here too.
  ASSERT_EQ(waits.size(), before + 1);
  EXPECT_EQ(waits.back(), std::chrono::milliseconds(50));
}

TEST(KxcStart, TemperatureLowersTheGainCodes) {
  // Calibrated at 25 degrees with 1e-4 per degree in mode 1; measured at 35.
  const std::string coefficients = kxcHex([] {
    // The 32 bytes hold four doubles, one for each mode number from 0 to 3. The one at byte 8
    // belongs to mode 1 and the others stay zero, so a coefficient taken from the wrong place
    // would leave the gains uncorrected.
    std::vector<uint8_t> bytes(32, 0);
    const double c = 1e-4;
    std::memcpy(bytes.data() + 8, &c, 8);
    return bytes;
  }());
  StartRig rig(27, R"({"set": {"ECHN0/EETC": ")" + coefficients + R"(", "ECHN1/EETC": ")" +
                     coefficients + R"("}})");
  rig.world.model.setTemperature(35.0);
  ASSERT_TRUE(rig.scope->start(kxcBlockSettings(4e7), false));
  // The coefficient is set for mode 1 alone, so the comparison means something only if 4e7
  // samples/s really selected that mode.
  ASSERT_EQ(rig.scope->getAdcMode(), 1u);
  const auto message = rig.world.model.converterWrites().back();
  ASSERT_EQ(message.size(), 5u);
  // EBGD entry 4 of channel c holds (3 i + c) mod 127 for i = 16..19.
  const std::string expected = runPython(R"(
def enc(v):
    v = max(-63, min(63, v))
    return v if v >= 0 else 0x40 | ((v - 1) & 0x3F)
def dec(c):
    return -((~c) & 0x3F) if c & 0x40 else c & 0x3F
codes = [(3 * i + c) % 127 for c in (0, 1) for i in range(16, 20)]
d = round((1 - 1e-4 * 10) * 16384 - 16384)
print(' '.join('%04x' % (enc(dec(codes[2 * w + 1]) + d) << 8 | enc(dec(codes[2 * w]) + d)) for w in range(4)))
)");
  // Ten degrees at 1e-4 give a factor of 0.999, and 16384 * 0.999 - 16384 rounds to -16. Channel
  // 0's codes 48 and 51 become 32 and 35, and with the second code in the upper byte the first
  // word is 2320. Words 1 and 2 belong to channel 0, words 3 and 4 to channel 1.
  std::string actual;
  for (size_t w = 1; w < 5; ++w) {
    char text[8];
    std::snprintf(text, sizeof text, "%s%04x", w == 1 ? "" : " ", message[w].value);
    actual += text;
  }
  EXPECT_EQ(actual + "\n", expected);
  EXPECT_EQ(message[0].value, 0x11);  // the mode-1 full scale, unchanged
}

TEST(KxcStart, BlockMatchesTheOracle) {
  struct Row {
    const char* name;
    double rate;
    bool channel1;
    std::vector<size_t> inputs;
    double timeout;
    uint32_t pre;
    uint32_t post;
  };
  // The record length is 1000 throughout. Enabling input 0 raises the post count from 520 to 524,
  // and input 4 as well raises it to 529, while the pre count stays at 524. The divider-5 row has
  // to stay last, because the register checks at the end read what the last start left behind.
  const Row rows[] = {{"no inputs", 1e8, true, {}, 1.0, 524, 520},
                      {"external input", 1e8, true, {0}, 1.0, 524, 524},
                      {"generator input", 1e8, true, {0, 4}, 1.0, 524, 529},
                      {"time-out 0", 1e8, true, {}, 0.0, 524, 520},
                      {"mode 0 copies the record", 5e8, false, {}, 1.0, 65, 83},
                      {"mode 1, divider 5", 4e7, false, {}, 1.0, 131, 145}};
  StartRig rig;
  // Requests are collected over all rows and answered by a single Python run, so the order of
  // blocks, requests and output lines must stay the same.
  std::string requests;
  std::vector<std::vector<uint8_t>> blocks;
  for (const Row& row : rows) {
    OscilloscopeSettings s = kxcBlockSettings(row.rate, row.channel1);
    s.triggerTimeout = row.timeout;
    // Six inputs are needed before indexing, since the rows enable inputs up to number 4.
    s.triggerInputs.resize(6);
    for (size_t i : row.inputs)
      s.triggerInputs[i].enabled = true;
    s.channels[0].triggerEnabled = true;
    s.channels[0].triggerKind = 0;
    s.channels[0].triggerLevels[0] = 0.5;
    s.channels[0].triggerHysteresis[0] = 0.05;
    ASSERT_TRUE(rig.scope->start(s, false)) << row.name;
    blocks.push_back(rig.lastBlock());
    const auto& b = blocks.back();
    EXPECT_EQ(kxcLE32(b, 6), row.pre) << row.name;
    EXPECT_EQ(kxcLE32(b, 10), row.post) << row.name;
    std::string inputs;
    for (size_t i : row.inputs) {
      if (!inputs.empty())
        inputs += ',';
      inputs += std::to_string(i);
    }
    char line[512];
    // The mode sent to the oracle is the one the scope chose. This test therefore checks the block
    // for that mode, not the choice itself, which ChoosesTheAdcMode covers. Numbers are printed
    // with 17 significant digits so that Python reads back the identical double.
    std::snprintf(line, sizeof line,
                  R"({"block": {"mode": %u, "rate": %.17g, "recordLength": 1000, "preRatio": 0.5, )"
                  R"("presamplesValid": true, "delay": 0, "timeout": %.17g, "segments": 1, )"
                  R"("inputs": [%s], "resolution": 12, "enabled": [true, %s], )"
                  R"("channels": [{"kind": 0, "condition": 5, "levels": [0.5, 0], )"
                  R"("hysteresis": [0.05, 0], "time": 0}, null]}})"
                  "\n",
                  rig.scope->getAdcMode(), row.rate, row.timeout, inputs.c_str(),
                  row.channel1 ? "true" : "false");
    requests += line;
  }
  std::istringstream expected(runPython(startOracleScript(), requests));
  for (size_t i = 0; i < blocks.size(); ++i) {
    // Each answer has two words. The qualifiers are not compared here, but they must be read so
    // that the next turn starts at the next block.
    std::string block, qualifiers;
    expected >> block >> qualifiers;
    EXPECT_EQ(kxcHex(blocks[i]), block) << rows[i].name;
  }
  // Time-out 0: an immediate trigger, no records, no waiting.
  EXPECT_EQ(blocks[3][1] & 0x02, 0);
  EXPECT_EQ(blocks[3][19], 0);
  EXPECT_EQ(blocks[0][1] & 0x02, 0x02);
  // Rising edge at 0.5 with hysteresis 0.05 in mode 1.
  const auto& mode1 = blocks[5];
  EXPECT_EQ(mode1[19], 0x0D);
  // The lower threshold is the level less the hysteresis, 0.5 - 0.05 = 0.45 of the 16-bit span,
  // and the upper one is the level itself at half the span.
  EXPECT_EQ(mode1[22] | mode1[23] << 8, 29491);
  EXPECT_EQ(mode1[26] | mode1[27] << 8, 32768);
  // Divider 5 in mode 1: no divider field, phase 3 and the lane word.
  EXPECT_EQ(kxcLE32(mode1, 2), 0u);
  EXPECT_EQ(mode1[53], 3);
  EXPECT_EQ(kxcLE32(mode1, 54), 0x88442211u);
  // These are the values LaneTable lists for mode 1 with channel 0 alone and divider 5: phase 8,
  // mask 1, enables 0x000F and select 0xF00F.
  EXPECT_EQ(rig.reg(0x6D), 8u);
  EXPECT_EQ(rig.reg(0x8A), 1u);
  EXPECT_EQ(rig.reg(0x84, 2), 0x000Fu);
  EXPECT_EQ(rig.reg(0x8B, 8), 0xF00Fu);
}

// The time-out register for every kind of time-out, infinities included:
// only a finite -1 waits for ever.
TEST(KxcStart, TimeoutRegisterFollowsTheOracle) {
  struct Row {
    bool armed;
    double timeout;
  };
  // The last row is not a separate value: 1e-17 is far below the spacing of doubles near 1, so -1
  // - 1e-17 is exactly -1 and must wait for ever as well. The unarmed rows check that arming takes
  // part in the result.
  const Row rows[] = {{true, -1},   {true, kInf},  {true, -kInf}, {true, kNaN},  {true, 0},
                      {true, -0.5}, {true, 1e-3},  {true, 1},     {true, 42.95}, {false, -1},
                      {false, kInf}, {true, -1 - 1e-17}};
  std::string requests;
  std::vector<uint32_t> ours;
  for (const Row& row : rows) {
    // Three results come from each row, one for each number of samples per clock, so a result's
    // row is its index divided by 3 in the message below.
    for (const uint32_t spc : {1u, 4u, 8u}) {
      requests += std::string(R"({"timeout": {"armed": )") + (row.armed ? "true" : "false") +
                  R"(, "timeout": )" + jsonNumber(row.timeout) + R"(, "rate": 1e8, "spc": )" +
                  std::to_string(spc) + "}}\n";
      ours.push_back(triggerTimeoutRegisterKXC(row.armed, row.timeout, 1e8, spc));
    }
  }
  std::istringstream expected(runPython(startOracleScript(), requests));
  for (size_t i = 0; i < ours.size(); ++i) {
    // Read into 64 bits, so that an oracle answer too large for the register shows as a mismatch
    // instead of failing to parse.
    uint64_t want = 0;
    ASSERT_TRUE(expected >> want);
    EXPECT_EQ(ours[i], want) << "row " << i / 3 << ", timeout " << rows[i / 3].timeout;
  }
}

TEST(KxcStart, TimingRegisters) {
  StartRig rig;
  OscilloscopeSettings s = kxcBlockSettings(1e8, true);
  s.recordLength = 10000;
  ASSERT_TRUE(rig.scope->start(s, false));
  EXPECT_EQ(rig.reg(0x5D, 4), 5512u);
  // Four times the value in register 0x5D: 4 * 5512 = 22048. The stream start keeps the same
  // ratio.
  EXPECT_EQ(rig.reg(0x93, 4), 22048u);
  EXPECT_EQ(rig.reg(0x5B, 2), 1u);
  EXPECT_EQ(rig.reg(0x78), 6u);
  // One second at 1e8 per second is 100000000. Below, a time-out of 0 becomes 2 rather than 0, and
  // -1 becomes the top bit alone, which means waiting without end.
  EXPECT_EQ(rig.reg(0x61, 4), 100000000u);
  s.triggerTimeout = 0;
  ASSERT_TRUE(rig.scope->start(s, false));
  EXPECT_EQ(rig.reg(0x61, 4), 2u);
  s.triggerTimeout = -1;
  ASSERT_TRUE(rig.scope->start(s, false));
  EXPECT_EQ(rig.reg(0x61, 4), 0x80000000u);
  // A time-out past the register's reach waits the longest it can, not a
  // wrapped-around short time.
  s.triggerTimeout = 42.95;
  ASSERT_TRUE(rig.scope->start(s, false));
  // 42.95 s would be 4295000000 counts, which wrapped to 32 bits is about 32704, a fraction of a
  // millisecond. The limit is 0x7FFFFFFF, one below the value that waits for ever.
  EXPECT_EQ(rig.reg(0x61, 4), 0x7FFFFFFFu);
}

TEST(KxcStart, InitialiseOnlyEndsAfterTheTimingValues) {
  StartRig rig;
  rig.world.model.clearRegisterWrites();
  // With the second argument true, start still reports success but stops early: neither a start
  // block nor writes to registers 0x44 and 0x61 may follow.
  ASSERT_TRUE(rig.scope->start(kxcBlockSettings(), true));
  EXPECT_EQ(rig.blockCount(), 0u);
  EXPECT_FALSE(rig.wroteRegister(0x44));
  EXPECT_FALSE(rig.wroteRegister(0x61));
}

TEST(KxcStart, TriggerRecordsMatchTheOracle) {
  std::string requests;
  struct Case {
    ChannelSettings channel;
    uint32_t mode;
  };
  std::vector<Case> cases;
  // Runs 3 modes, 10 kinds and 6 conditions, 180 cases in all, including combinations that the
  // driver refuses.
  for (uint32_t mode : {0u, 1u, 3u})
    for (uint32_t kind = 0; kind <= 9; ++kind)
      for (uint32_t condition = 0; condition <= 5; ++condition) {
        Case c{{}, mode};
        c.channel.triggerKind = kind;
        c.channel.triggerCondition = condition;
        // The levels move with kind and condition, so that a record built from the wrong case or
        // with its levels swapped does not match by chance.
        c.channel.triggerLevels[0] = 0.25 + 0.01 * kind;
        c.channel.triggerLevels[1] = 0.75 - 0.02 * condition;
        // The request text below repeats these two numbers as literals; change both places
        // together.
        c.channel.triggerHysteresis = {0.05, 0.5};
        // At 1e8 samples/s the time is 250 samples for condition 1 and 500 for condition 2, zero
        // for condition 0, and a full 1e9 samples for condition 4.
        c.channel.triggerTimes[0] = condition == 4 ? 10.0 : 2.5e-6 * condition;
        cases.push_back(c);
        char line[400];
        std::snprintf(line, sizeof line,
                      R"({"record": {"kind": %u, "condition": %u, "levels": [%.17g, %.17g], )"
                      R"("hysteresis": [0.05, 0.5], "time": %.17g, "mode": %u, "rate": 1e8}})"
                      "\n",
                      kind, condition, c.channel.triggerLevels[0].load(),
                      c.channel.triggerLevels[1].load(), c.channel.triggerTimes[0], mode);
        requests += line;
      }
  std::istringstream expected(runPython(startOracleScript(), requests));
  for (const Case& c : cases) {
    std::string first, second;
    expected >> first;
    // The stream extraction stops before the blank, so getline returns the rest of the line with
    // that blank in front, and first + second is the whole line again. This also keeps error
    // messages of several words intact.
    std::getline(expected, second);
    std::string actual;
    try {
      const KxcTriggerRecord record = triggerRecordKXC(c.channel, c.mode, 1e8);
      const auto bytes = record.bytes();
      char qualifier[4];
      std::snprintf(qualifier, sizeof qualifier, "%02x", record.qualifier);
      actual = kxcHex({bytes.begin(), bytes.end()}) + " " + qualifier;
    } catch (const std::runtime_error& error) {
      // A refused combination is a result like any other: the oracle prints "error" and the
      // message, and the driver's exception text must be the same.
      actual = std::string("error ") + error.what();
    }
    EXPECT_EQ(actual, first + second) << "kind " << c.channel.triggerKind << " condition "
                                      << c.channel.triggerCondition << " mode " << c.mode;
  }
}

TEST(KxcStart, WindowWithAnUnknownConditionFailsBeforeTheStartCommand) {
  StartRig rig;
  OscilloscopeSettings s = kxcBlockSettings();
  s.channels[0].triggerEnabled = true;
  s.channels[0].triggerKind = 5;
  // Kind 5 has no record for condition 3, so start must throw while it prepares the trigger,
  // before any block is sent.
  s.channels[0].triggerCondition = 3;
  try {
    rig.scope->start(s, false);
    FAIL() << "started";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Should not happen!");
  }
  EXPECT_EQ(rig.blockCount(), 0u);
  // The caches hold what was written: the next start rewrites nothing of
  // the front ends and starts.
  rig.world.model.clearLog();
  s.channels[0].triggerCondition = 1;
  ASSERT_TRUE(rig.scope->start(s, false));
  EXPECT_TRUE(rig.world.model.log(0x21).empty());
  EXPECT_EQ(rig.blockCount(), 1u);
}

TEST(KxcStart, ThirdChannelQualifierGoesToTheSecondRegister) {
  StartRig rig(68);
  OscilloscopeSettings s = kxcBlockSettings(1e8, false);
  s.channels.resize(3);
  s.channels[2].enabled = true;
  s.channels[2].coupling = 0;
  s.channels[2].rangeIndex = 2;
  s.channels[2].triggerEnabled = true;
  s.channels[2].triggerKind = 5;
  s.channels[2].triggerCondition = 1;
  s.channels[2].triggerLevels[0] = 0.4;
  s.channels[2].triggerLevels[1] = 0.6;
  ASSERT_TRUE(rig.scope->start(s, false));
  // Channel 2 alone is set to trigger; its qualifier appears in register 0x70, while 0x6F stays at
  // zero.
  EXPECT_EQ(rig.reg(0x70), 0x45u);
  EXPECT_EQ(rig.reg(0x6F), 0u);
  EXPECT_EQ(rig.lastBlock().at(36), 0x09);
}

TEST(KxcStart, ThirdChannelWordsComeFromItsCalibrationBlock) {
  StartRig rig(68);
  const std::vector<uint8_t>& block = rig.scope->getCalibration().thirdChannel;
  // The size follows from the three tables used below, each with one section for each of four
  // modes: 2 + 4 * 66 = 266, then 266 + 4 * 30 = 386, then 386 + 4 * 60 = 626.
  ASSERT_EQ(block.size(), 626u);
  struct Row {
    uint32_t coupling;
    bool enabled;
    uint64_t range;
    uint16_t word;
    size_t offsets, trims, stride;
  };
  // Couplings 0 and 1 share the first table, 2 and 3 the second, and 4 has the third. The last row
  // is a disabled channel with coupling 2, which takes its words from the first table and not from
  // the second.
  const Row rows[] = {{0, true, 3, 0x90, 2, 46, 66},       {1, true, 3, 0x80, 2, 46, 66},
                      {2, true, 4, 0x854, 266, 286, 30},   {3, true, 1, 0x884, 266, 286, 30},
                      {4, true, 5, 0x495, 386, 426, 60},   {2, false, 1, 0x20, 2, 46, 66}};
  for (const Row& row : rows) {
    OscilloscopeSettings s = kxcBlockSettings(1e8, false);
    s.channels.resize(3);
    s.channels[2].enabled = row.enabled;
    s.channels[2].coupling = row.coupling;
    s.channels[2].rangeIndex = row.range;
    ASSERT_TRUE(rig.scope->start(s, false)) << row.coupling;
    const uint32_t m = rig.scope->getAdcMode();
    // A mode's section holds four bytes of offsets for each range, followed by two bytes of trim
    // for each range. In mode 3, coupling 0 at range 3 finds its offsets at 2 + 66 * 3 + 4 * 3 =
    // 212 and its trim at 46 + 66 * 3 + 2 * 3 = 250.
    const size_t o = row.offsets + row.stride * m + 4 * row.range;
    const size_t t = row.trims + row.stride * m + 2 * row.range;
    EXPECT_EQ(rig.world.model.registerValue(0x23, 2) | rig.world.model.registerValue(0x23, 3) << 8,
              row.word)
        << row.coupling;
    // Two big-endian words from registers 0 and 1 on: the low word's write
    // leaves the high word's high byte in register 0.
    EXPECT_EQ(rig.world.model.registerValue(0x0C, 0), block[o + 3]) << row.coupling;
    EXPECT_EQ(rig.world.model.registerValue(0x0C, 1), block[o + 1]) << row.coupling;
    EXPECT_EQ(rig.world.model.registerValue(0x0C, 2), block[o]) << row.coupling;
    EXPECT_EQ(rig.world.model.registerValue(0x2C, 0), block[t + 1]) << row.coupling;
    EXPECT_EQ(rig.world.model.registerValue(0x2C, 0x80), block[t]) << row.coupling;
  }
}

TEST(KxcStart, ZeroResistanceDataStayWithinTheConverterAndTheWords) {
  const std::string zeros(64, '0');
  StartRig rig(27, R"({"drop": ["ECHN0/EOH2", "ECHN1/EOH2"], "set": {"ECHN0/EOH3": ")" + zeros +
                     R"(", "ECHN1/EOH3": ")" + zeros +
                     R"(", "ESCP/EOH3": "01000200030004000500"}})");
  // Dropping EOH2 leaves EOH3 as the source of the resistance data. If the scope fell back to
  // another kind, the all-zero values would not be used and the checks below would prove nothing.
  ASSERT_EQ(rig.scope->getCalibration().resistanceKind, 3);
  OscilloscopeSettings s = kxcBlockSettings(1e8, false);
  s.channels[0].coupling = kUnipolarCoupling;
  s.channels[0].rangeIndex = 0;
  s.channels[0].triggerEnabled = true;
  s.channels[0].triggerKind = 2;
  s.channels[0].triggerCondition = 0;
  s.channels[0].triggerLevels[0] = 0.3;
  s.channels[0].triggerLevels[1] = 0.6;
  ASSERT_TRUE(rig.scope->start(s, false));
  EXPECT_EQ(rig.world.model.log(0x0F).back(), "w 31 00 00");
  // Bytes 22 to 29 are the four 16-bit threshold words. Series and parallel values of zero invite
  // divisions by zero, and the words must still come out as plain zeros.
  const auto block = rig.lastBlock();
  for (size_t i = 22; i < 30; ++i)
    EXPECT_EQ(block.at(i), 0) << i;
}

TEST(KxcStart, NotANumberOscillatorOffsetStillStarts) {
  // The eight bytes are a little-endian double that is not a number. Both starts below must
  // succeed, the second with the caches already filled.
  StartRig rig(27, R"({"set": {"ESCP/FOPP": "000000000000f87f"}})");
  OscilloscopeSettings s = kxcBlockSettings(4e7);
  ASSERT_TRUE(rig.scope->start(s, false));
  ASSERT_TRUE(rig.scope->start(s, false));
  EXPECT_EQ(rig.blockCount(), 2u);
}

TEST(KxcStart, LaneTable) {
  struct Row {
    uint32_t mode;
    bool two;
    bool channel0;
    uint32_t divider;
    uint16_t enables;  // 0x85 << 8 | 0x84
    uint32_t order;
    uint8_t mask;
    uint64_t select;
    uint64_t lanes;
    uint8_t phase;
    uint8_t blockPhase;
  };
  // The bits set in the enables show how many lanes work: with one channel eight in mode 0, four
  // in mode 1 and one in mode 3. Channel 0 uses the low byte and channel 1 the high byte, except
  // that mode 0 spreads its single channel over both. Divider 5 in mode 1 differs from divider 2
  // only in lanes, phase and block phase.
  const Row rows[] = {
    {0, false, true, 1, 0x0F0F, 0x76543210, 0, 0xFF, 0xFF, 0, 0},
    {1, true, true, 2, 0x0F0F, 0x76543210, 0, 0xFF, 0xFF, 0, 0},
    {1, false, true, 2, 0x000F, 0x32103210, 1, 0xF00F, 0xFF, 0, 0},
    {1, false, false, 2, 0x0F00, 0x76547654, 1, 0xF00F, 0xFF, 0, 0},
    {1, false, true, 5, 0x000F, 0x32103210, 1, 0xF00F, 0x88442211, 8, 3},
    {1, true, true, 5, 0x0F0F, 0x76543210, 0, 0xFF, 0x88442211, 8, 3},
    {3, true, true, 1, 0x0101, 0x44440000, 3, 0x88442211, 0xFF, 0, 0},
    {3, false, true, 1, 0x0001, 0x00000000, 7, 0x8040201008040201, 0xFF, 0, 0},
    {3, false, false, 1, 0x0100, 0x44444444, 7, 0x8040201008040201, 0xFF, 0, 0},
  };
  for (const Row& row : rows) {
    const KxcLaneSetting l = laneSettingKXC(row.mode, row.two, row.channel0, row.divider);
    const std::string name = std::to_string(row.mode) + (row.two ? " two" : " one") +
                             (row.channel0 ? " ch0 /" : " ch1 /") + std::to_string(row.divider);
    EXPECT_EQ(l.enable1 << 8 | l.enable0, row.enables) << name;
    EXPECT_EQ(kxcLE32({l.order.begin(), l.order.end()}, 0), row.order) << name;
    EXPECT_EQ(l.mask, row.mask) << name;
    EXPECT_EQ(l.select, row.select) << name;
    EXPECT_EQ(l.lanes, row.lanes) << name;
    EXPECT_EQ(l.phase, row.phase) << name;
    EXPECT_EQ(l.blockPhase, row.blockPhase) << name;
    EXPECT_EQ(l.dividerBypassed, row.mode == 1 && row.divider == 5) << name;
  }
  // Modes 2 and 4 have no lane setting and must be refused, not given some default.
  for (uint32_t mode : {2u, 4u})
    EXPECT_THROW(laneSettingKXC(mode, true, true, 1), std::runtime_error);
}

TEST(KxcStart, FailedWritesLeaveCachesAsWrittenAndTheNextStartWorks) {
  struct Row {
    const char* name;
    uint8_t device;
    size_t failingWrite;
    // What the next start writes to channel 0's front end.
    std::vector<std::string> retry;
  };
  const Row rows[] = {
    // The clock chip's register list breaks off: nothing further is set.
    {"clock chip", Model::clockChip, 5, {"w 02 84", "w 02 a4"}},
    // The relay change's second step fails: the scope knows the attenuators
    // are open, and the next start makes the change from there.
    {"relay", 0x21, 1, {"w 02 84", "w 02 a4"}},
  };
  for (const Row& row : rows) {
    // A fresh rig for each row, so that no earlier start has filled the caches and the failing
    // write is counted from a known state.
    StartRig rig;
    // Writes are counted from 0: index 1 for the relay device is the second step of its change,
    // after 84 has been written and before a4.
    rig.world.model.failWrite(row.device, row.failingWrite);
    EXPECT_ANY_THROW(rig.scope->start(kxcBlockSettings(), false)) << row.name;
    EXPECT_EQ(rig.blockCount(), 0u) << row.name;
    rig.world.model.clearLog();
    ASSERT_TRUE(rig.scope->start(kxcBlockSettings(), false)) << row.name;
    // The retry makes the full two-step change in both rows. In the relay row this means that 84
    // is sent again although it got through, since the first start did not finish the change.
    EXPECT_EQ(rig.world.model.log(0x21), row.retry) << row.name;
    EXPECT_EQ(rig.blockCount(), 1u) << row.name;
  }
}

TEST(KxcStart, ConverterSetUpFollowsTheModeAndTheThirdChannel) {
  StartRig rig(68);
  struct Row {
    double rate;
    bool third;
  };
  // Each row differs from the one before in mode or in the third channel, so each start has to
  // send a new set-up. Two equal rows in succession would send the gains alone and break the count
  // below.
  const Row rows[] = {{1e8, false}, {4e7, false}, {1e8, true}, {5e8, false}};
  std::string requests;
  std::vector<std::string> actual;
  for (const Row& row : rows) {
    OscilloscopeSettings s = kxcBlockSettings(row.rate, false, row.rate > 2e8 ? 8 : 12);
    s.channels.resize(3);
    s.channels[2].enabled = row.third;
    s.channels[2].coupling = 0;
    s.channels[2].rangeIndex = 1;
    const size_t before = rig.world.model.firmware()->spiWrites(2).size();
    ASSERT_TRUE(rig.scope->start(s, false));
    const auto messages = rig.world.model.firmware()->spiWrites(2);
    // The set-up, then the gains.
    ASSERT_EQ(messages.size(), before + 2);
    actual.push_back(kxcHex(messages[before]));
    // The second number is a bit mask of the enabled channels: 5 is channels 0 and 2, 1 is channel
    // 0 alone.
    requests += std::to_string(rig.scope->getAdcMode()) + (row.third ? " 5\n" : " 1\n");
  }
  std::istringstream lines(runPython(testScriptText("hw/kxc_adc_setup_oracle.py"), requests));
  for (size_t i = 0; i < actual.size(); ++i) {
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(actual[i], line) << i;
  }
}

TEST(KxcStart, LinkTestRunsAtTheirOwnRateAndLength) {
  StartRig rig;
  // These settings would give mode 1 in an ordinary start, as in ChoosesTheAdcMode. The link test
  // must override rate, resolution and trigger, so none of them may reach the block.
  OscilloscopeSettings s = kxcBlockSettings(5e8, true, 8);
  s.linkTest = true;
  s.channels[0].triggerEnabled = true;
  s.channels[0].triggerKind = 0;
  ASSERT_TRUE(rig.scope->start(s, false));
  EXPECT_EQ(rig.scope->getLinkTestState(), 1u);
  // Not in mode 1 before: the precise mode at 1e7 samples/s, 1000 samples.
  EXPECT_EQ(rig.scope->getAdcMode(), 3u);
  EXPECT_EQ(rig.scope->getSampleRate(), 1e7);
  const auto block = rig.lastBlock();
  EXPECT_EQ(block.at(1), 0);  // a block, without trigger logic
  EXPECT_EQ(kxcLE32(block, 2), 9u);
  // 24 and 1020 add up to 1044, just like the 524 and 520 of an ordinary block of 1000 samples.
  // The 500 samples that a ratio of 0.5 places before the trigger are moved behind it.
  EXPECT_EQ(kxcLE32(block, 6), 24u);
  EXPECT_EQ(kxcLE32(block, 10), 1020u);
  EXPECT_EQ(block.at(19), 0);
  EXPECT_EQ(block.at(62) & 0x10, 0);  // measured at 12 bits, not 8
  EXPECT_EQ(rig.scope->getDataRawType(0), DataRawType::UInt16);
  // The 4 V range with the source's second setting (resistance kind 2).
  EXPECT_EQ(rig.world.model.log(0x21).back(), "w 02 a6");
}

TEST(KxcStart, StreamStartsUseTheWholeMemoryAndTheStream) {
  StartRig rig;
  OscilloscopeSettings s = kxcBlockSettings(1e6, true);
  s.measureMode = MeasureMode::Stream;
  ASSERT_TRUE(rig.scope->start(s, false));
  const auto block = rig.lastBlock();
  EXPECT_EQ(block.at(1) & 0x03, 0x01);  // stream, never armed
  EXPECT_NE(block.at(16) | block.at(17) << 8, 0);
  EXPECT_EQ(rig.reg(0x5B, 2), 1u);
  // The record length of 1000 plays no part here. Register 0x93 is again four times 0x5D, and the
  // time-out register holds 2, as for a time-out of 0, although the settings ask for one second.
  EXPECT_EQ(rig.reg(0x5D, 4), 0x1000000u);
  EXPECT_EQ(rig.reg(0x93, 4), 0x4000000u);
  EXPECT_EQ(rig.reg(0x61, 4), 2u);
  EXPECT_EQ(rig.reg(0x7B), 1u);
  EXPECT_EQ(rig.reg(0x7F), 0u);
  // The stream is running at this point, so it is stopped before the rig is taken down.
  EXPECT_TRUE(rig.scope->stop());
}

TEST(KxcStart, RecordLengthBeyondThirtyTwoBitsIsRefusedNotWrapped) {
  StartRig rig;
  OscilloscopeSettings s = kxcBlockSettings();
  // Cut to 32 bits this would be 1000, a perfectly ordinary length, so a wrapped value would start
  // a short measurement without any sign of trouble.
  s.recordLength = (uint64_t{1} << 32) + 1000;
  rig.world.model.clearRegisterWrites();
  try {
    rig.scope->start(s, false);
    FAIL() << "started";
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "");
  }
  EXPECT_EQ(rig.blockCount(), 0u);
  EXPECT_FALSE(rig.wroteRegister(0x44));
}

TEST(KxcStart, ResistanceLevelsBecomeTheVoltagesTheSourceMakes) {
  // Series resistors 100 and 1000 ohm, 1 Mohm in parallel, a 2 V source.
  StartRig rig(27, R"({"set": {"ECHN0/EOH2": "0000c84200007a440024744900000040"}})");
  ASSERT_EQ(rig.scope->getCalibration().resistanceKind, 2);
  const auto& ranges = rig.scope->getCapabilities().channels[0].ranges;
  std::string requests;
  std::vector<std::string> actual;
  // Range 2 uses the first series resistor and range 7 the second, so both branches of the
  // conversion are covered.
  for (uint64_t r : {2u, 7u}) {
    OscilloscopeSettings s = kxcBlockSettings(1e8, false);
    s.channels[0].coupling = kUnipolarCoupling;
    s.channels[0].rangeIndex = r;
    s.channels[0].triggerEnabled = true;
    s.channels[0].triggerKind = 2;
    s.channels[0].triggerCondition = 0;
    s.channels[0].triggerLevels[0] = 0.25;
    s.channels[0].triggerLevels[1] = 0.0;
    ASSERT_TRUE(rig.scope->start(s, false));
    const auto block = rig.lastBlock();
    // These eight bytes are the four threshold words. The low level is 0 ohm and so 0 V, which
    // lies in the middle of the voltage span: 0.5 * 65535 cut to a whole number is 32767, or ff7f
    // in the block.
    actual.push_back(kxcHex({block.begin() + 22, block.begin() + 30}));
    // Picks the voltage range that is measured with for a resistance range: 3 for range 2 and 2
    // for range 7. The oracle needs its full scale to turn volts into words.
    const uint64_t k = r < 5 ? std::vector<uint64_t>{1, 2, 3, 3, 3}[r] : r == 7 ? 2 : 0;
    char line[200];
    std::snprintf(line, sizeof line, "%u %.17g %.17g\n", r >= 5 ? 1u : 0u,
                  ranges[kUnipolarCoupling].at(r), ranges[0].at(k));
    requests += line;
  }
  // lo = 0, hi = a quarter of the range: words lo, hi, lo, hi.
  std::istringstream expected(runPython(R"(
import struct, sys
rs0, rs1, rp, vs = struct.unpack('<4f', bytes.fromhex('0000c84200007a440024744900000040'))
def word(w, rr, vr, rs):
    r = w / 65535 * rr
    v = 0.0 if r <= 0 else vs - vs * rs / (1 / (1 / r + 1 / rp) + rs)
    return min(max(int((v * 0.5 / vr + 0.5) * 65535), 0), 0xFFFF)
for line in sys.stdin:
    second, rr, vr = line.split()
    rs = rs1 if second == '1' else rs0
    lo, hi = 0, 16384
    print(struct.pack('<4H', *[word(w, float(rr), float(vr), rs) for w in (lo, hi, lo, hi)]).hex())
)", requests));
  for (const std::string& words : actual) {
    std::string line;
    expected >> line;
    EXPECT_EQ(words, line);
  }
}

TEST(KxcStart, MasterOfACabledCombinationDrivesItsLinesAndMarksTheBlock) {
  StartRig rig;
  // Combination mode and clock output are properties of the scope, not of the settings, and must
  // be set before the start that is to use them.
  rig.scope->setCombineMode(1);
  rig.scope->setCombineClockOutput(true);
  OscilloscopeSettings s = kxcBlockSettings();
  s.clockOutput = 2;
  ASSERT_TRUE(rig.scope->start(s, false));
  EXPECT_TRUE(rig.scope->getClockConfig().combined);
  CombiDetectQMBKXC* detector = rig.scope->getDetectorKXC();
  ASSERT_NE(detector, nullptr);
  EXPECT_TRUE(detector->isClockLineActive());
  EXPECT_TRUE(detector->isMasterLineActive());
  const auto block = rig.lastBlock();
  // Compared with the 0x12 of the last check, the master's byte has bit 0x20 set as well; the
  // other bits are the same for both members.
  EXPECT_EQ(block.at(1), 0x32);
  EXPECT_EQ(block.at(18), 0x10);
  EXPECT_EQ(kxcLE32(block, 6), 644u);  // 524 and the combination's 120
  EXPECT_EQ(rig.reg(0x6E), 1u);
  // A member that is not the master leaves the master line alone.
  rig.scope->setCombineClockOutput(false);
  // With clockOutput back at 0 the clock line must be released too, so a start has to undo what
  // the previous one switched on.
  s.clockOutput = 0;
  ASSERT_TRUE(rig.scope->start(s, false));
  EXPECT_FALSE(detector->isClockLineActive());
  EXPECT_FALSE(detector->isMasterLineActive());
  EXPECT_EQ(rig.lastBlock().at(1), 0x12);
}

}  // namespace
