/*
 * Checks the programming of the clock generator chip against a model that logs its bus traffic and
 * plays back status bytes. For each configuration the logged transactions are compared with those
 * of a Python procedure, and the computed loop divider is verified with exact fractions. Further
 * tests cover the limits of the status polls, failing writes, the wait after the reset and masked
 * register updates. Tests open a controller on a fresh model world, so register contents, logs and
 * read counts do not carry over from one case to the next.
 */
#include "hw/kxc_world.h"
#include "support/child_process.h"
#include "support/python.h"
#include "usb/kxc/clock_generator_kxc.h"
#include "usb/kxc/clock_loop_divider_kxc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

constexpr double kCrystal = 16369000.0;
constexpr uint8_t kChip = Instruments::KxcModel::clockChip;

std::string readKxcScript(const std::string& name) {
  std::ifstream in(testDataPath("hw/" + name));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ClockCase {
  const char* name;
  uint32_t mode;
  KxcClockConfig config;
};

// Seventeen significant digits let a double survive the trip through decimal text unchanged, so
// the oracle computes with exactly the offset and adjustment the code received.
std::string caseJson(const ClockCase& c) {
  std::ostringstream out;
  out.precision(17);
  out << "{\"mode\": " << c.mode << ", \"source\": " << c.config.source
      << ", \"sourceFrequencyIndex\": " << c.config.sourceFrequencyIndex
      << ", \"outputFrequencyIndex\": " << c.config.outputFrequencyIndex
      << ", \"offset\": " << c.config.oscillatorOffset
      << ", \"offsetValid\": " << (c.config.oscillatorOffsetValid ? "true" : "false")
      << ", \"fineAdjust\": " << c.config.fineAdjust << "}";
  return out.str();
}

// Log entries are quoted without escaping, which suffices for their plain letters, digits and
// spaces. An empty log becomes "[]".
std::string transcriptJson(const std::vector<std::string>& log) {
  std::string out = "[";
  for (size_t i = 0; i < log.size(); ++i)
    out += (i ? ", \"" : "\"") + log[i] + "\"";
  return out + "]";
}

// The defaults describe a configuration without crystal offset or fine adjustment, so each case
// names only what it changes.
KxcClockConfig clockConfig(uint32_t source, uint64_t sourceIndex, uint64_t outputIndex,
                           double offset = 0, bool offsetValid = false, double fine = 0) {
  KxcClockConfig config;
  config.source = source;
  config.sourceFrequencyIndex = sourceIndex;
  config.outputFrequencyIndex = outputIndex;
  config.oscillatorOffset = offset;
  config.oscillatorOffsetValid = offsetValid;
  config.fineAdjust = fine;
  return config;
}

// The register lists, the computed loop divider and the fine adjustment,
// transaction by transaction, against the procedure written in Python.
TEST(KxcClock, TranscriptsMatchTheOracle) {
  // Several cases differ in one respect only: an offset of 0 marked valid must act like no offset,
  // and the fine adjustment of 0.25 is tried in modes 3 and 1 to compare the two.
  const ClockCase cases[] = {
      {"internal, mode 0", 0, clockConfig(1, 0, 0)},
      {"external 10 MHz, mode 1", 1, clockConfig(0, 0, 0)},
      {"external 16.369 MHz, mode 3", 3, clockConfig(0, 1, 1)},
      {"internal, 16.369 MHz output", 0, clockConfig(1, 0, 1)},
      {"offset 0 keeps the fixed list", 0, clockConfig(1, 0, 0, 0.0, true)},
      {"offset +10 ppm", 1, clockConfig(1, 0, 0, 10.0, true)},
      {"offset -3.7 ppm", 3, clockConfig(1, 1, 0, -3.7, true)},
      {"fine adjust 0.25, mode 3", 3, clockConfig(1, 0, 0, 0, false, 0.25)},
      {"fine adjust -0.25, mode 3", 3, clockConfig(1, 0, 0, 0, false, -0.25)},
      {"fine adjust 0.25, mode 1", 1, clockConfig(1, 0, 0, 0, false, 0.25)},
      {"fine adjust 1e-12 saturates", 3, clockConfig(1, 0, 0, 0, false, 1e-12)},
      {"NaN offset keeps the fixed list", 0,
       clockConfig(1, 0, 0, std::numeric_limits<double>::quiet_NaN(), true)},
  };
  std::string input = "[";
  std::string actual = "[";
  for (const ClockCase& c : cases) {
    KxcWorld world;
    auto controller = world.openController();
    // Opening the controller may already cause traffic, so the log is emptied to leave only the
    // programming itself.
    world.model.clearLog();
    programClockGenerator(*controller, c.mode, c.config, kCrystal);
    // A length of 1 means that only the opening bracket is there; it has to be checked before
    // anything is appended, and it decides the commas of both lists.
    const bool first = input.size() == 1;
    // NaN is not JSON; the oracle's rule for it is the fixed list.
    ClockCase sent = c;
    // Only the copy meant for the oracle is changed. The call above has already received the NaN,
    // so its transcript shows what the code makes of it.
    if (std::isnan(sent.config.oscillatorOffset)) {
      sent.config.oscillatorOffset = 0;
      sent.config.oscillatorOffsetValid = false;
    }
    if (!first) {
      input += ", ";
      actual += ", ";
    }
    input += caseJson(sent);
    actual += transcriptJson(world.model.log(kChip));
  }
  input += "]";
  actual += "]";
  const std::string expected = runPython(readKxcScript("kxc_clock_oracle.py"), input);
  // Compared case by case so that a failure names its case.
  const std::string check = runPython(R"(
import json, sys
names, expected, actual = json.loads(sys.stdin.read())
for name, e, a in zip(names, expected, actual):
    if e != a:
        first = next(i for i in range(min(len(e), len(a)) + 1) if i >= min(len(e), len(a)) or e[i] != a[i])
        print("%s: differs at %d: expected %s, got %s" % (name, first, e[first:first + 3], a[first:first + 3]))
print("compared %d" % len(names))
)",
                                      [&] {
                                        // The case names are joined into a JSON list. The oracle's
                                        // output is already JSON, so it can be spliced in
                                        // unchanged, and the script unpacks the three lists:
                                        // names, expected and actual.
                                        std::string names = "[";
                                        for (const ClockCase& c : cases)
                                          names += std::string(names.size() > 1 ? ", \"" : "\"") +
                                                   c.name + "\"";
                                        return "[" + names + "], " + expected + ", " + actual + "]";
                                      }());
  // Any difference prints a line ahead of the count, so the output equals "compared 12" only when
  // all cases agree. If one transcript is a prefix of the other, the reported place is the shorter
  // length: 5 matching entries against 7 report 5.
  EXPECT_EQ(check, "compared " + std::to_string(std::size(cases)) + "\n");
}

// The lookup of the divider list by mode is what throws, and the expected text is the one
// libstdc++ gives for std::map::at.
TEST(KxcClock, ModeWithoutDividerListIsOutOfRange) {
  KxcWorld world;
  auto controller = world.openController();
  try {
    programClockGenerator(*controller, 2, KxcClockConfig{}, kCrystal);
    FAIL() << "mode 2 was programmed";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "map::at");
  }
}

// The divider realises the crystal's offset: exact rational arithmetic in
// Python checks f (P1 + 512 + P2/P3) / 128 against 2e9 (1 + ppm 1e-6).
TEST(KxcClock, ComputedLoopDividerRealisesTheOffset) {
  // Without an offset, 2e9 * 128 / 16369000 is about 15639.318. Taking off 512 leaves P1 = 15127,
  // and P2/P3 has to supply the fraction of about 0.318. The offsets run from 0.001 to 200 ppm in
  // both directions, so they test fine steps of the fraction as well as changes of P1.
  const double ppms[] = {0.001, -0.001, 0.01, -0.5, 1, -1, 3.3, 10, -10, 47.25, 100, -100, 200, -200};
  std::ostringstream input;
  input.precision(17);
  for (double ppm : ppms) {
    const auto divider = loopDividerKXC(ppm, kCrystal);
    // Fatal, because the result is dereferenced on the next line.
    ASSERT_TRUE(divider) << ppm;
    input << ppm << " " << divider->p1 << " " << divider->p2 << " " << divider->p3 << "\n";
  }
  // Besides the accuracy of one part in 1e9, the script requires P1 to fit 18 bits and P2 and P3
  // to fit 30 bits. P2 must stay below P3, which keeps the fraction under one and leaves a single
  // possible P1 for each target.
  const std::string output = runPython(R"(
import sys
from fractions import Fraction
bad = 0
for line in sys.stdin:
    ppm, p1, p2, p3 = line.split()
    p1, p2, p3 = int(p1), int(p2), int(p3)
    realised = Fraction(16369000) * (p1 + 512 + Fraction(p2, p3)) / 128
    target = Fraction(2 * 10**9) * (1 + Fraction(ppm) * Fraction(1, 10**6))
    if abs(realised / target - 1) > Fraction(1, 10**9) or p1 >= 1 << 18 or p2 >= 1 << 30 \
            or not 0 < p3 < 1 << 30 or p2 >= p3:
        bad += 1
        print("bad", ppm, p1, p2, p3, float(realised - target))
print("bad", bad)
)",
                                       input.str());
  EXPECT_EQ(output, "bad 0\n");
}

TEST(KxcClock, UnusableOffsetsLeaveTheFixedList) {
  const double inf = std::numeric_limits<double>::infinity();
  // An offset of -1e6 ppm makes the target frequency zero and -2e6 makes it negative. At 1e12 ppm
  // the target is about 2e15, while an 18-bit P1 reaches only about 3.4e10.
  for (double ppm : {std::numeric_limits<double>::quiet_NaN(), inf, -inf, -1e6, -2e6, 1e12})
    EXPECT_FALSE(loopDividerKXC(ppm, kCrystal)) << ppm;
}

struct StatusCase {
  const char* name;
  // Status bytes are served in this order, one per read; once they run out, every further read
  // gives the value of then.
  std::vector<uint8_t> script;
  uint8_t then;
  const char* error;  // null: programmed
  size_t reads;
};

TEST(KxcClock, StatusPollsCountTheirReads) {
  // Builds n copies of value followed by tail. Calls can be nested, which the last case uses to
  // put one good reference status before 998 unlocked ones.
  const auto repeated = [](size_t n, uint8_t value, std::vector<uint8_t> tail) {
    std::vector<uint8_t> script(n + tail.size(), value);
    std::copy(tail.begin(), tail.end(), script.begin() + static_cast<std::ptrdiff_t>(n));
    return script;
  };
  // The reference poll and the lock poll each give up after 1000 reads, and a good status on the
  // 1000th comes too late. With 998 bad reads, read 999 succeeds and one lock read makes 1000 in
  // all. With no lock, one reference read and 1000 lock reads make 1001.
  const StatusCase cases[] = {
      {"no reference ever", {}, 0x0C, "Loss of signal!", 1000},
      {"valid on read 999", repeated(998, 0x0C, {0x08}), 0x00, nullptr, 1000},
      {"valid only on read 1000", repeated(999, 0x0C, {0x04}), 0x00, "Loss of signal!", 1000},
      {"no lock", {}, 0x11, "PLL loss of lock", 1001},
      {"lock on read 999 of its poll", repeated(1, 0x00, repeated(998, 0x11, {0x04})), 0x11,
       nullptr, 1000},
  };
  for (const StatusCase& c : cases) {
    KxcWorld world;
    auto controller = world.openController();
    world.model.scriptClockStatus(c.script, c.then);
    world.model.clearLog();
    try {
      programClockGenerator(*controller, 0, KxcClockConfig{}, kCrystal);
      // Reached only when programming returned normally, so a case that expects an error fails
      // here.
      EXPECT_EQ(c.error, nullptr) << c.name;
    } catch (const std::runtime_error& e) {
      ASSERT_NE(c.error, nullptr) << c.name << ": " << e.what();
      EXPECT_STREQ(e.what(), c.error) << c.name;
      // The outputs stay off.
      EXPECT_EQ(world.model.registerValue(kChip, 230), 0x10) << c.name;
    }
    // Checked after success and failure alike, since the number of reads is what pins down the
    // limit of each poll.
    EXPECT_EQ(world.model.clockStatusReads(), c.reads) << c.name;
  }
}

// A write that fails inside a register list leaves the chip half
// programmed: that is an error, not a programmed clock.
TEST(KxcClock, FailedListWriteFailsTheProgramming) {
  // The positions are spread over the programming sequence, so early, middle and late writes each
  // get to fail once.
  for (size_t failing : {3u, 20u, 60u, 95u}) {
    KxcWorld world;
    auto controller = world.openController();
    world.model.failWrite(kChip, failing);
    EXPECT_THROW(programClockGenerator(*controller, 1, KxcClockConfig{}, kCrystal),
                 std::runtime_error)
        << failing;
    // Register 230 must hold 0x10 wherever the failure struck, so an aborted sequence has not gone
    // on to switch the outputs on.
    EXPECT_EQ(world.model.registerValue(kChip, 230), 0x10) << failing;
  }
}

TEST(KxcClock, WaitsForTheLoopAfterTheReset) {
  KxcWorld world;
  auto controller = world.openController();
  programClockGenerator(*controller, 0, KxcClockConfig{}, kCrystal);
  const auto waits = world.waits.waits();
  ASSERT_EQ(waits.size(), 1u);
  // Exactly one wait of 25 ms is recorded; with a good status from the start, the polls add none
  // of their own.
  EXPECT_EQ(waits[0], std::chrono::milliseconds(25));
}

// The line is active low and uses the two lowest bits: false turns 0xA4 into 0xA7 and true clears
// them again. The upper six bits must survive both writes.
TEST(KxcClock, ClockLineKeepsTheOtherBits) {
  KxcWorld world;
  auto controller = world.openController();
  world.model.setRegisterValue(kChip, 34, 0xA4);
  setClockLineRegister(*controller, false);
  EXPECT_EQ(world.model.registerValue(kChip, 34), 0xA7);
  setClockLineRegister(*controller, true);
  EXPECT_EQ(world.model.registerValue(kChip, 34), 0xA4);
}

TEST(KxcClock, MaskedEntriesKeepTheRegistersOtherBits) {
  KxcWorld world;
  auto controller = world.openController();
  world.model.setRegisterValue(kChip, 48, 0xFF);
  world.model.setRegisterValue(kChip, 40, 0x0F, 1);
  // Each entry is register, value and mask, with the page in the bits above the low byte. For
  // register 48, 0xFF keeps only bit 7 outside mask 0x7F and gains 0x12, giving 0x92. Register 40
  // on page 1 keeps its low half, giving 0xAF. A mask of 0 leaves register 49 untouched.
  const ClockRegisterWrite list[] = {{48, 0x12, 0x7F}, {0x100 | 40, 0xA0, 0xF0}, {49, 0x55, 0}};
  ASSERT_TRUE(writeClockRegisterList(*controller, list));
  EXPECT_EQ(world.model.registerValue(kChip, 48), 0x92);
  EXPECT_EQ(world.model.registerValue(kChip, 40, 1), 0xAF);
  EXPECT_EQ(world.model.registerValue(kChip, 49), 0x00);
  // The masked-out entry still selects its page.
  EXPECT_EQ(world.model.registerValue(kChip, 255), 0);
}

}  // namespace
