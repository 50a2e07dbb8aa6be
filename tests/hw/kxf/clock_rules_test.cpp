/*
 * Checks the pure calculations behind the clock chip and the converter inputs, with no device
 * involved. A frequency correction becomes an integer part and a fraction, the fraction becomes
 * register records, and a mode with a channel mask becomes an input word. Expected values come
 * from fixed numbers, from the formula for the corrected frequency, or from a separate Python
 * calculation that has to give the same register bytes.
 */
#include "support/python.h"
#include "usb/kxf/kxf_clock_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace Zorvan;

namespace {

// The internal reference in Hz. The target of 4 GHz is 244 times this value plus a remainder of
// 5,964,000.
constexpr double kReference = 16369000.0;

// Source 1 with output 0 and an offset that applies, which is the combination that the corrections
// act on.
KxfClockFraction internalClock(double offset, double trim) {
  return kxfClockFraction(1, 0, false, offset, true, trim, kReference);
}

TEST(KxfClockRules, DefaultFractionIsScaledToTheRegisters) {
  // The remainder is 5964/16369 of the reference. Both terms are multiplied by 64, giving 381,696
  // and 1,047,616; a factor of 65 would take the denominator past the 20 bits of its register.
  const KxfClockFraction expected{244, 381696, 1047616};
  EXPECT_EQ(internalClock(0.0, 0.0), expected);
  EXPECT_EQ(internalClock(0.0, 1e-13), expected);
  // Non-finite inputs count as 0.
  EXPECT_EQ(internalClock(std::nan(""), std::numeric_limits<double>::infinity()), expected);
  // The external 10 MHz reference: 200 without fraction.
  EXPECT_EQ(kxfClockFraction(0, 0, false, 5.0, true, 5.0, kReference),
            (KxfClockFraction{200, 0, 1}));
  // An offset that does not apply, or a combination that drives the
  // trigger output, keeps the default.
  EXPECT_EQ(kxfClockFraction(1, 0, false, 30.0, false, 0.0, kReference), expected);
  EXPECT_EQ(kxfClockFraction(1, 0, true, 30.0, true, 0.0, kReference), expected);
  // A ratio beyond 8 bits of integer part is held at the chip's limit.
  EXPECT_LE(internalClock(1e12, 0.0).integerPart, 255);
}

TEST(KxfClockRules, FractionsHitTheCorrectedVcoAndMatchAnIndependentExpansion) {
  std::ostringstream input, expected;
  // Steps of 12.5 are exact in binary, so the loop does reach 100.0: 17 offsets with 6 trims each
  // make 102 cases.
  for (double offset = -100.0; offset <= 100.0; offset += 12.5) {
    for (double trim : {-100.0, -3.3, 0.0, 0.7, 55.5, 100.0}) {
      const auto f = internalClock(offset, trim);
      const double vco = (f.integerPart + double(f.numerator) / f.denominator) * kReference;
      // Offset and trim add up as parts per million, so 100 and 100 ask for 4,000,800,000 Hz.
      const double wanted = 4e9 * (1 + (offset + trim) * 1e-6);
      // The allowed error of 1e-9 is 4 Hz at 4 GHz.
      EXPECT_NEAR(vco / wanted, 1.0, 1e-9) << offset << " " << trim;
      input << offset << " " << trim << "\n";
      // The first seven records hold the integer part and the fraction; these are the bytes the
      // script works out again from the offset and trim of the same line.
      const auto records = kxfClockChipRecords(f, 0x26, 3, 1, 0, 0);
      for (int i = 0; i < 7; ++i)
        expected << int{records[i].second} << (i < 6 ? " " : "\n");
    }
  }
  EXPECT_EQ(Zorvan::Test::runPython("exec(open('" ZORVAN_SOURCE_DIR
                            "/tests/hw/kxf/kxf_clock_check.py').read())",
                            input.str()),
            expected.str());
}

TEST(KxfClockRules, DividerRecordsAndRouting) {
  struct Divider {
    uint32_t index;
    uint8_t code;
  } dividers[] = {{0, 0x08}, {1, 0x0C}, {2, 0x16}, {3, 0x26}, {5, 0x04}};
  // Index 4 is left out of the table because it has no divider and has to throw.
  for (const auto& d : dividers)
    EXPECT_EQ(kxfOutputDividerCode(d.index), d.code);
  try {
    kxfOutputDividerCode(4);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Should not happen!");
  }
  const auto records = kxfClockChipRecords(KxfClockFraction{244, 381696, 1047616}, 0x26, 3, 1, 0, 0);
  ASSERT_EQ(records.size(), 18u);
  EXPECT_EQ(records[0], (std::pair<uint16_t, uint8_t>{0x011, 244}));
  EXPECT_EQ(records[9], (std::pair<uint16_t, uint8_t>{0x01D, 0x01}));
  EXPECT_EQ(records[10], (std::pair<uint16_t, uint8_t>{0x032, 0xA1}));
  EXPECT_EQ(records[12], (std::pair<uint16_t, uint8_t>{0x034, 0xC9}));
  // For source 0 and output 1 the byte is 0x05 without a cable and 0x03 when it is cabled with a
  // trigger input.
  struct Routing {
    uint32_t source, output;
    bool cabled, triggerInput;
    uint8_t byte;
  } routings[] = {
    {1, 0, false, false, 0x09}, {1, 1, false, false, 0x08}, {0, 1, false, false, 0x05},
    {0, 1, true, true, 0x03},   {2, 0, false, false, 0x01},
  };
  for (const auto& r : routings)
    EXPECT_EQ(kxfClockRoutingByte(r.source, r.output, r.cabled, r.triggerInput), r.byte);
}

TEST(KxfClockRules, AdcInputWordForEveryModeAndMask) {
  const std::array<bool, 4> singleEnded{};
  const std::array<bool, 4> differential{true, true, true, true};
  // The code byte of each channel. An input word holds four of these codes.
  const uint32_t v[4] = {0x10, 0x08, 0x04, 0x02};
  for (uint32_t mode = 0; mode < 6; ++mode) {
    for (uint32_t mask = 0; mask < 16; ++mask) {
      SCOPED_TRACE(testing::Message() << mode << " " << mask);
      uint32_t channels[4], n = 0;
      for (uint32_t c = 0; c < 4; ++c)
        if (mask & (1u << c))
          channels[n++] = c;
      // Modes 2 and 5 keep this word for any mask, with channel 0 in the lowest byte and channel 3
      // in the highest.
      uint32_t single = 0x02040810, diff = 0x02040810;
      if (mode == 0 || mode == 3) {
        // Only the lowest enabled channel counts: mask 0x06 picks channel 1 and gives 0x08080808.
        // An empty mask gives 0.
        single = diff = n ? v[channels[0]] * 0x01010101u : 0;
      } else if (mode == 1 || mode == 4) {
        if (n == 0) {
          single = diff = 0;
        } else if (n == 1) {
          // Channel 3 wraps to channel 0; a differential input keeps its own.
          single = v[channels[0]] * 0x0101u | v[(channels[0] + 1) % 4] * 0x01010000u;
          diff = v[channels[0]] * 0x01010101u;
        } else {
          // The two lowest enabled channels share the word: mask 0x0A picks channels 1 and 3 and
          // gives 0x02020808. Further channels in the mask are ignored.
          single = diff = v[channels[0]] * 0x0101u | v[channels[1]] * 0x01010000u;
        }
      }
      EXPECT_EQ(kxfAdcInputWord(mode, static_cast<uint8_t>(mask), singleEnded), single);
      EXPECT_EQ(kxfAdcInputWord(mode, static_cast<uint8_t>(mask), differential), diff);
    }
  }
}

}  // namespace
