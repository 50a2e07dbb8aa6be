/*
 * Checks the KXA start command byte by byte against two sources. Each text case is parsed into
 * settings plus a context, built into the command and printed as hex, and a Python script that
 * reads the same text gives the expected hex. The remaining tests pin single values by hand:
 * trigger levels, time-outs, clamping and the refusal of an unknown trigger kind. Because both
 * sides start from the same line, a new key has to be understood by the parser here and by the
 * script.
 */
#include "support/child_process.h"
#include "support/python.h"
#include "usb/kxa/start_command_kxa.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Zorvan;

namespace {

// One case in the oracle's "key=value" words.
const std::vector<std::string> kStartCases = {
  // Block: trigger time-outs 1.234 s, 0 and for ever; the four kinds.
  "mode=1 resolution=12 length=1000 rate=1e7 ratio=0.25 timeout=1.234 ch0=1:1:0:0.5:0:0.1",
  "mode=1 resolution=12 length=1000 rate=1e7 ratio=0.25 timeout=0 ch0=1:1:1:0.5:0:0.1",
  "mode=1 resolution=12 length=1000 rate=1e7 ratio=0.25 timeout=-1 ch1=1:1:2:0.2:0.7:0.1",
  "mode=1 resolution=14 length=5000 rate=3e5 ratio=0.5 timeout=2 ch0=1:1:3:0.8:0.3:0 "
  "ch1=1:1:0:1.0:0:0",
  // A level of 1.0 gives the top code, a hysteresis beyond 0 the bottom.
  "mode=1 resolution=16 length=100 rate=1000 ratio=0 timeout=10 ch0=1:1:1:1.0:0:0.5 "
  "ch1=1:1:0:0.05:0:0.5",
  // Resolution 8, clock source 1, all the pre-samples.
  "mode=1 resolution=8 length=2000 rate=1e8 ratio=1 timeout=0.5 clocksource=1 ch0=1:1:0:0.5:0:0",
  // EXT 1 either kind, the generator inputs; combine mode 1 drops EXT 1.
  "mode=1 resolution=12 length=1000 rate=5e7 ratio=0 timeout=-1 inputs=1:1,1:0,0:0,1:0",
  "mode=1 resolution=12 length=1000 rate=5e7 ratio=0 timeout=-1 inputs=1:0,0:0,1:0,0:0",
  "mode=1 resolution=12 length=1000 rate=5e7 ratio=0 timeout=-1 combine=1 inputs=1:0,0:0,0:0,0:0",
  // A disabled channel's trigger does not count.
  "mode=1 resolution=12 length=1000 rate=9e6 ratio=0.1 timeout=1 ch0=0:1:0:0.5:0:0",
  // Stream at both packet sizes and at 8 bits.
  "mode=0 resolution=12 length=100000 rate=1e6 timeout=1 packet=512 ch0=1:1:0:0.5:0:0",
  "mode=0 resolution=12 length=100000 rate=1e6 timeout=-1 packet=64",
  "mode=0 resolution=8 length=100000 rate=2e6 timeout=-1 packet=512",
  "mode=0 resolution=8 length=100000 rate=2e6 timeout=-1 packet=64",
  // LinkTest in block mode and in stream mode.
  "mode=1 linktest=1 resolution=12 length=1000 rate=1e7 ratio=0.5 timeout=-1 ch0=1:1:0:0.5:0:0",
  "mode=0 linktest=1 resolution=12 length=1000 rate=1e7 timeout=3",
};

// Splits on white space and then at the first '='. A repeated key keeps its last value, and a word
// without '=' maps to itself, because npos + 1 wraps round to 0.
std::map<std::string, std::string> kxaWords(const std::string& line) {
  std::map<std::string, std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) {
    const auto equals = word.find('=');
    words[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return words;
}

// Empty fields between separators are kept, but an empty text gives no parts and an empty field
// after a last separator is lost. Callers index the result directly, so their texts must hold all
// the fields.
std::vector<std::string> kxaSplit(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);)
    parts.push_back(part);
  return parts;
}

// Settings and context travel together because the builder takes both, and link test makes them
// differ on purpose.
struct StartCaseKXA {
  OscilloscopeSettings settings;
  StartContextKXA context;
};

// A missing key takes a fallback, so a case names only what matters to it. A malformed number
// throws out of the std::sto* calls and fails the test.
StartCaseKXA parseStartCase(const std::string& line) {
  auto words = kxaWords(line);
  const auto get = [&](const char* key, const char* fallback) {
    return words.count(key) ? words[key] : std::string(fallback);
  };
  StartCaseKXA c;
  OscilloscopeSettings& s = c.settings;
  s.measureMode = std::stoul(get("mode", "1"));
  c.context.linkTest = get("linktest", "0") == "1";
  s.linkTest = c.context.linkTest;
  s.resolution = static_cast<uint8_t>(std::stoul(get("resolution", "12")));
  s.clockSource = std::stoul(get("clocksource", "0"));
  s.recordLength = std::stoull(get("length", "1000"));
  s.sampleRate = std::stod(get("rate", "1e7"));
  s.preSampleRatio = std::stod(get("ratio", "0"));
  s.triggerTimeout = std::stod(get("timeout", "-1"));
  c.context.combineMode = std::stoul(get("combine", "0"));
  c.context.maxPacketSize = std::stoul(get("packet", "512"));
  // In link test the context holds a fixed 5e7 and 1000, while the settings keep what the case
  // asked for. A case with rate=1e7 therefore shows which of the two the builder reads.
  c.context.sampleRate = c.context.linkTest ? 5e7 : s.sampleRate;
  c.context.recordLength = c.context.linkTest ? 1000 : s.recordLength;
  // Pairs are enabled:kind, in the order of the trigger inputs. The fallback still gives four
  // disabled inputs, so the list has four entries unless a case says otherwise.
  for (const auto& input : kxaSplit(get("inputs", "0:0,0:0,0:0,0:0"), ',')) {
    const auto pair = kxaSplit(input, ':');
    s.triggerInputs.push_back({pair[0] == "1", static_cast<uint32_t>(std::stoul(pair[1]))});
  }
  s.channels.resize(2);
  for (int channel = 0; channel < 2; ++channel) {
    // The fields are enabled : trigger enabled : kind : first level : second level : first
    // hysteresis. The second hysteresis stays 0, as the case text has no field for it. A channel
    // that is not named is all zeros, hence disabled.
    const auto fields = kxaSplit(get(channel == 0 ? "ch0" : "ch1", "0:0:0:0:0:0"), ':');
    ChannelSettings& ch = s.channels[channel];
    ch.enabled = fields[0] == "1";
    ch.triggerEnabled = fields[1] == "1";
    ch.triggerKind = std::stoul(fields[2]);
    ch.triggerLevels = {std::stod(fields[3]), std::stod(fields[4])};
    ch.triggerHysteresis = {std::stod(fields[5]), 0};
  }
  return c;
}

std::string kxaStartHex(const StartCommandBytesKXA& bytes) {
  std::string text;
  // Room for two hex digits and the terminating zero.
  char digits[3];
  for (uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

std::string readStartScript() {
  std::ifstream in(Zorvan::Test::testDataPath("hw/kxa_start_command_check.py"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The script runs once for all the cases and must answer with one line for each, in the same
// order. The input is therefore joined first, and the two sequences are then walked in step.
TEST(KxaStartCommand, EveryFieldAsTheTableSays) {
  std::string input;
  for (const auto& line : kStartCases)
    input += line + "\n";
  std::istringstream expected(Zorvan::Test::runPython(readStartScript(), input));
  for (const auto& line : kStartCases) {
    SCOPED_TRACE(line);
    std::string want;
    // A script that stops early fails here, rather than leaving an empty text to be compared.
    ASSERT_TRUE(std::getline(expected, want));
    const StartCaseKXA c = parseStartCase(line);
    EXPECT_EQ(kxaStartHex(buildStartCommandKXA(c.settings, c.context).bytes), want);
  }
}

TEST(KxaStartCommand, EdgeValuesOfTheTriggerBlock) {
  StartCaseKXA c = parseStartCase(
    "mode=1 resolution=12 length=1000 rate=1e7 ratio=0 timeout=1.234 ch0=1:1:0:0.5:0:0.1");
  auto bytes = buildStartCommandKXA(c.settings, c.context).bytes;
  // The lower code is level minus hysteresis, low byte first: (0.5 - 0.1) x 65535 = 26214. The
  // upper code is the level itself: 0.5 x 65535 = 32767.5, which rounds to 32768.
  EXPECT_EQ(bytes[17] | bytes[18] << 8, 26214);
  EXPECT_EQ(bytes[19] | bytes[20] << 8, 32768);
  EXPECT_EQ(bytes[32], 0x00);
  // The time-out counts in steps of 10 ms: 1.234 s is 123.4 steps, sent as 123 = 0x7B.
  EXPECT_EQ(bytes[33], 0x7B);
  c.settings.channels[0].triggerLevels[0] = 1.0;
  bytes = buildStartCommandKXA(c.settings, c.context).bytes;
  EXPECT_EQ(bytes[19] | bytes[20] << 8, 65535);
  // A time-out of 0 triggers at once.
  c.settings.triggerTimeout = 0;
  bytes = buildStartCommandKXA(c.settings, c.context).bytes;
  EXPECT_EQ(bytes[15] & 0x80, 0x80);
  EXPECT_EQ(bytes[1] & 0x08, 0x08);
}

// Resistance levels on a blank unit are 0/0, and converted levels may lie
// far outside 0..1: the code is the nearest one the FPGA has.
TEST(KxaStartCommand, LevelCodesAreClamped) {
  struct Row {
    double level;
    uint16_t code;
  };
  // NaN compares false with everything, so a plain clamp would let it through to the integer
  // conversion; it has to come out as 0. The huge and infinite rows need the clamp before that
  // conversion too, since a double out of range for the integer type is undefined there.
  for (const Row& row : {Row{NAN, 0}, Row{-1e300, 0}, Row{1e300, 65535}, Row{INFINITY, 65535},
                         Row{-INFINITY, 0}, Row{0.5, 32768}, Row{2.0, 65535}, Row{-0.25, 0}})
    EXPECT_EQ(triggerLevelCodeKXA(row.level), row.code) << row.level;
}

TEST(KxaStartCommand, AnUnknownTriggerKindIsRefused) {
  // Kind 4 is the first one past the four kinds 0 to 3, and it sits on the second channel, so the
  // check has to reach beyond channel 0.
  StartCaseKXA c = parseStartCase(
    "mode=1 resolution=12 length=1000 rate=1e7 ratio=0 timeout=1 ch1=1:1:4:0.5:0:0.1");
  try {
    buildStartCommandKXA(c.settings, c.context);
    // Reached only if the builder returned; without it a missing exception would pass unnoticed.
    ADD_FAILURE() << "built";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Trigger kind not supported!");
  }
}

}  // namespace
