// The KXF's acquisition image and its arithmetic, checked against an
// encoder written from the rules alone and against the mended edges.
#include "support/python.h"
#include "usb/kxf/kxf_acquisition_image.h"
#include "usb/kxf/kxf_resistance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace Zorvan;

namespace {

// Seventeen significant digits are enough for a double to survive the trip through text unchanged,
// so both encoders start from the same value. NaN and the infinities take the spellings that
// Python's json module reads, since a stream would write them as "nan" and "inf".
std::string jsonNumber(double v) {
  if (std::isnan(v))
    return "NaN";
  if (std::isinf(v))
    return v > 0 ? "Infinity" : "-Infinity";
  std::ostringstream out;
  out << std::setprecision(17) << v;
  return out.str();
}

// Writes one request as a JSON object without line breaks. The image test sends one request a line
// and pairs the answers by line, so a newline in here would shift every later case.
std::string toJson(const KxfAcquisitionRequest& q) {
  std::ostringstream o;
  o << "{\"mode\":" << q.measureMode << ",\"linkTest\":" << (q.linkTest ? "true" : "false")
    << ",\"record\":" << q.recordLength << ",\"ratio\":" << jsonNumber(q.preSampleRatio)
    << ",\"valid\":" << (q.presamplesValid ? "true" : "false")
    << ",\"delay\":" << jsonNumber(q.triggerDelay) << ",\"timeout\":" << jsonNumber(q.triggerTimeout)
    << ",\"rate\":" << jsonNumber(q.settingsRate) << ",\"effective\":" << jsonNumber(q.effectiveRate)
    << ",\"bits\":" << int{q.resolution} << ",\"adc\":" << q.adcMode
    << ",\"armed\":" << (q.triggerArmed ? "true" : "false")
    << ",\"sync\":" << (q.syncOutput ? "true" : "false") << ",\"unit\":" << q.transferUnit
    << ",\"channels\":[";
  for (size_t c = 0; c < 4; ++c) {
    const auto& ch = q.channels[c];
    o << (c ? "," : "") << "{\"enabled\":" << (ch.enabled ? "true" : "false")
      << ",\"trigger\":" << (ch.triggerEnabled ? "true" : "false") << ",\"kind\":" << ch.kind
      << ",\"cond\":" << ch.condition << ",\"levels\":[" << jsonNumber(ch.levels[0]) << ","
      << jsonNumber(ch.levels[1]) << "],\"hyst\":[" << jsonNumber(ch.hysteresis[0]) << ","
      << jsonNumber(ch.hysteresis[1]) << "],\"times\":[" << jsonNumber(ch.times[0]) << ","
      << jsonNumber(ch.times[1]) << "],\"span\":" << jsonNumber(ch.span)
      << ",\"zero\":" << jsonNumber(ch.zeroCode) << "}";
  }
  o << "],\"inputs\":[";
  for (size_t i = 0; i < q.inputs.size(); ++i)
    o << (i ? "," : "") << "{\"enabled\":" << (q.inputs[i].enabled ? "true" : "false")
      << ",\"kind\":" << q.inputs[i].kind << "}";
  o << "],\"outputs\":[";
  for (size_t i = 0; i < q.outputs.size(); ++i)
    o << (i ? "," : "") << "{\"enabled\":" << (q.outputs[i].enabled ? "true" : "false")
      << ",\"event\":" << q.outputs[i].event << "}";
  o << "]}";
  return o.str();
}

// Gives the planned image as two hex digits a byte, or the word "error" when the planner throws a
// std::runtime_error. A refused request thus still fills its line and is compared like the rest.
// Other exception types pass through and fail the test.
std::string planHex(const KxfAcquisitionRequest& q) {
  try {
    const auto plan = planKxfAcquisition(q);
    std::ostringstream o;
    // The width holds for one insertion only, so it is set again for each byte. The int keeps a
    // uint8_t from being written as a character.
    for (uint8_t b : plan.image)
      o << std::hex << std::setw(2) << std::setfill('0') << int{b};
    return o.str();
  } catch (const std::runtime_error&) {
    return "error";
  }
}

// One converter setting: the ADC mode, its resolution in bits and the sample rate in samples per
// second.
struct ModeRate {
  uint32_t mode;
  uint8_t bits;
  double rate;
};

// Builds a valid request with no trigger source chosen, for the tests to alter. Bit c of the mask
// enables channel c, so mask 5 enables channels 0 and 2. Measure mode 1 arms the trigger and has
// no transfer unit; mode 0 has a unit of 0x3000 and is not armed.
KxfAcquisitionRequest baseRequest(const ModeRate& m, unsigned mask, uint32_t measureMode) {
  KxfAcquisitionRequest q;
  q.measureMode = measureMode;
  q.adcMode = m.mode;
  q.resolution = m.bits;
  q.settingsRate = m.rate;
  q.effectiveRate = m.rate;
  q.recordLength = 1000;
  q.preSampleRatio = 0.2;
  q.presamplesValid = true;
  q.triggerTimeout = 0.001;
  q.triggerArmed = measureMode == 1;
  q.transferUnit = measureMode == 0 ? 0x3000 : 0;
  // Half of the code range: 128 at 8 bits, 8192 at 14 bits.
  const double zero = m.bits == 8 ? 128 : std::ldexp(1.0, m.bits - 1);
  for (unsigned c = 0; c < 4; ++c) {
    auto& ch = q.channels[c];
    ch.enabled = (mask >> c) & 1;
    // Span, first level and times differ by channel, so values taken from the wrong channel can
    // show in the image. At 8 bits the spans are 102.4, 108.8, 115.2 and 121.6.
    ch.span = zero * (0.8 + 0.05 * c);
    ch.zeroCode = zero;
    ch.levels = {0.3 + 0.1 * c, 0.7};
    ch.hysteresis = {0.05, 0.02};
    ch.times = {1e-6 * (c + 1), 3e-8};
  }
  return q;
}

TEST(KxfAcquisitionImage, MatchesAnEncoderWrittenFromTheRules) {
  const ModeRate modes[] = {{0, 8, 1e9}, {0, 8, 3e8}, {1, 8, 5e8}, {1, 8, 1.25e8}, {2, 8, 2e8},
                            {2, 8, 1e8}, {2, 8, 3.3e7}, {3, 12, 5e8}, {4, 12, 2e8},
                            {4, 12, 6e7}, {5, 14, 1e8}, {5, 16, 6.25e6}, {5, 12, 1e6}};
  std::ostringstream input, expected;
  size_t cases = 0;
  // Adds one line to both streams, which must stay in step. Here "expected" collects what the C++
  // planner gives, while the Python encoder's answer arrives later as "got".
  const auto add = [&](const KxfAcquisitionRequest& q) {
    input << toJson(q) << "\n";
    expected << planHex(q) << "\n";
    ++cases;
  };
  // Layouts: every mode, 0 to 4 channels in several placements, both
  // measure modes.
  for (const auto& m : modes)
    for (unsigned mask : {0u, 1u, 4u, 3u, 5u, 12u, 7u, 11u, 14u, 15u})
      for (uint32_t measure : {0u, 1u})
        add(baseRequest(m, mask, measure));
  // Each trigger kind and condition at each samples-per-clock count.
  const ModeRate block = {2, 8, 1e8};
  for (unsigned mask : {1u, 3u, 15u})
    for (uint32_t kind : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 10u, 13u, 14u, 15u})
      for (uint32_t condition : {0u, 1u, 2u, 3u, 4u, 5u})
        for (bool triggerOnSecond : {false, true}) {
          auto q = baseRequest(block, mask, 1);
          // Mask 1 enables channel 0 alone, so the trigger stays there in both passes. With masks
          // 3 and 15 the second pass moves it to channel 1.
          q.channels[triggerOnSecond && mask != 1 ? 1 : 0].triggerEnabled = true;
          q.channels[triggerOnSecond && mask != 1 ? 1 : 0].kind = kind;
          q.channels[triggerOnSecond && mask != 1 ? 1 : 0].condition = condition;
          add(q);
        }
  // Inputs, outputs, delays, time-outs, pre-samples, LinkTest, sync.
  for (double timeout : {-1.0, 0.001, std::numeric_limits<double>::infinity(), 0.0, 1e-13,
                         std::nan(""), 1e12})
    for (double delay : {0.0, 2e-6, 1e-3}) {
      auto q = baseRequest(block, 3, 1);
      q.triggerTimeout = timeout;
      // Time-outs of 0, 1e-13 and NaN leave the trigger unarmed, NaN because its comparison is
      // false. The values -1, 0.001, 1e12 and infinity arm it.
      q.triggerArmed = std::fabs(timeout) >= 1e-12;
      q.triggerDelay = delay;
      q.channels[0].triggerEnabled = true;
      q.channels[0].kind = 0;
      q.inputs = {{true, 0}, {true, 3}};
      q.outputs = {{true, 4}, {true, 1}};
      add(q);
      // The second case keeps the time-out, delay and trigger set above and changes only what
      // follows. LinkTest is on just for the delay of 1e-3.
      q.inputs = {{false, 0}, {true, 0}};
      q.outputs = {{false, 4}, {true, 4}};
      q.presamplesValid = false;
      q.linkTest = delay > 1e-4;
      q.syncOutput = true;
      add(q);
    }
  // Levels past either end of the comparator's scale.
  for (double level : {0.0, 1.0, 1.5, -0.5, std::nan("")}) {
    auto q = baseRequest(block, 1, 1);
    q.channels[0].triggerEnabled = true;
    q.channels[0].kind = 1;
    q.channels[0].levels = {level, 0.5};
    // With the span equal to the zero code, levels 0 and 1 fall on the two ends of the scale. The
    // base request's span of 0.8 times the zero code would leave room beyond them.
    q.channels[0].span = q.channels[0].zeroCode;
    add(q);
  }
  // The loops add 260 layouts, 468 trigger cases, 42 time-out cases and 5 levels, 775 in all. The
  // bound catches a loop that has lost its values.
  EXPECT_GT(cases, 700u);
  // All requests go through a single Python run, which is far quicker than starting the
  // interpreter for each case.
  const std::string got = Zorvan::Test::runPython(
    "exec(open('" ZORVAN_SOURCE_DIR "/tests/hw/kxf/kxf_image_check.py').read())", input.str());
  std::istringstream a(got), b(expected.str()), in(input.str());
  std::string x, y, request;
  size_t line = 0;
  // The three streams advance together, so that a mismatch can be reported with the request that
  // caused it.
  while (std::getline(b, y)) {
    std::getline(a, x);
    std::getline(in, request);
    ++line;
    EXPECT_EQ(y, x) << "case " << line << ": " << request;
    // Stops at the first mismatch, as one wrong rule could otherwise print hundreds of long hex
    // lines.
    if (x != y)
      break;
  }
}

// Pins single bytes to values worked out by hand. An index such as 58 - 20 is an offset less 20,
// here byte 38 of the image.
TEST(KxfAcquisitionImage, EdgeCases) {
  // 8 bits at 1e8 S/s in mode 2: divider 2, factor 2, steps all 1.
  auto q = baseRequest({2, 8, 1e8}, 1, 1);
  auto plan = planKxfAcquisition(q);
  EXPECT_EQ(plan.minimumStep, 1u);
  EXPECT_EQ(plan.image[36 - 20], 0);
  EXPECT_EQ(plan.samplesPerClock, 8u);
  // 1,000 samples, 20 % before the trigger: ceil(800 / 8) + 26.
  EXPECT_EQ(plan.image[58 - 20], 126);
  // Time-out -1 at one channel: mode 0x09, no clocks; 0.001 s at 1 MS/s: 125.
  q.triggerTimeout = -1;
  EXPECT_EQ(planKxfAcquisition(q).image[71 - 20], 0x09);
  // A fresh request brings the time-out back to 0.001 s. That is 1,000 samples at 1 MS/s, and
  // 1,000 / 8 gives the 125 expected below.
  q = baseRequest({5, 14, 1e6}, 1, 1);
  plan = planKxfAcquisition(q);
  EXPECT_EQ(plan.image[71 - 20], 0x0D);
  EXPECT_EQ(plan.image[67 - 20], 125);
  // An endless or huge time-out saturates rather than wrapping.
  for (double timeout : {std::numeric_limits<double>::infinity(), 1e300}) {
    q.triggerTimeout = timeout;
    plan = planKxfAcquisition(q);
    // Joins four bytes, lowest first, into one 32-bit count. The top byte is widened to unsigned
    // before the shift, because 0xFF << 24 does not fit a signed int.
    EXPECT_EQ(plan.image[67 - 20] | plan.image[68 - 20] << 8 | plan.image[69 - 20] << 16 |
                uint32_t{plan.image[70 - 20]} << 24,
              0xFFFFFFFFu);
  }
  // Pulse width of 10 ns at 1e8 S/s is raised to 40 samples.
  q = baseRequest({2, 8, 1e8}, 1, 1);
  q.channels[0].triggerEnabled = true;
  q.channels[0].kind = 7;
  q.channels[0].condition = 1;
  // 10 ns at 1e8 S/s is a single sample, far below the 40 expected.
  q.channels[0].times = {1e-8, 1e-8};
  plan = planKxfAcquisition(q);
  EXPECT_EQ(plan.image[119 - 20], 40);
  // The comparison with Python sees a refusal only as "error", so the message itself is checked
  // here. A planner that does not throw reaches FAIL.
  q.channels[0].kind = 10;
  try {
    planKxfAcquisition(q);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Trigger kind not supported!");
  }
}

TEST(KxfAcquisitionImage, LevelCodesStayOnTheScale) {
  // A full-scale level, or one past it, used to wrap to code 0.
  EXPECT_EQ(kxfLevelCode(1.0, 128, 128), 0xFFFF);
  EXPECT_EQ(kxfLevelCode(1.3, 128, 128), 0xFFFF);
  EXPECT_EQ(kxfLevelCode(-0.2, 128, 128), 0);
  // NaN takes the middle code, the same one that level 0.5 gives below with a span of 100.
  EXPECT_EQ(kxfLevelCode(std::nan(""), 128, 128), 0x8000);
  EXPECT_EQ(kxfLevelCode(0.5, 100, 128), 0x8000);
}

// A made-up calibration with round values, whose codes run from 100 to 4000. Tests take their own
// copy and spoil one field at a time.
KxfResistanceRecord sampleResistanceRecord() {
  KxfResistanceRecord r;
  r.a = 1e4f;
  r.b = {1e4f, 2e4f};
  r.codeLow = 100;
  r.codeHigh = 4000;
  r.atCodeLow = 0.1f;
  r.atCodeHigh = 2.0f;
  r.c = 5e3f;
  r.d = {1e4f, 2e4f};
  r.e = 3e3f;
  r.codeLow2 = 200;
  r.codeHigh2 = 3900;
  r.atCodeLow2 = 0.05f;
  r.atCodeHigh2 = 1.0f;
  return r;
}

TEST(KxfResistance, CurrentCodeStaysWithinTheCalibratedCodes) {
  auto r = sampleResistanceRecord();
  // 1.0 is half of atCodeHigh, so the code lies midway: 100 + 3900 * 1.0 / 2.0 = 2050. Requests of
  // 10.0 and -1.0 would pass the ends and stop at 4000 and 100.
  EXPECT_EQ(kxfResistanceCurrentCode(r, 1.0), 2050);
  EXPECT_EQ(kxfResistanceCurrentCode(r, 10.0), 4000);
  EXPECT_EQ(kxfResistanceCurrentCode(r, -1.0), 100);
  EXPECT_EQ(kxfResistanceCurrentCode(r, std::nan("")), 100);
  // Equal codes: an infinite step count.
  r.codeHigh = r.codeLow;
  EXPECT_EQ(kxfResistanceCurrentCode(r, 1.0), 100);
  // A zero calibration value: 0 / 0.
  r = sampleResistanceRecord();
  r.atCodeHigh = 0;
  EXPECT_EQ(kxfResistanceCurrentCode(r, 0.0), 100);
  // Crossed codes: the higher one.
  r = sampleResistanceRecord();
  r.codeLow = 3000;
  r.codeHigh = 1000;
  EXPECT_EQ(kxfResistanceCurrentCode(r, 1.0), 3000);
}

TEST(KxfResistance, OhmsInvertTheLevelsAndNeverDecrease) {
  const auto r = sampleResistanceRecord();
  const double volts = 2.0;
  const double rangeOhms = 1e5;
  for (auto circuit : {KxfResistanceCircuit::SingleEnded, KxfResistanceCircuit::Differential,
                       KxfResistanceCircuit::DifferentialEarthLock}) {
    SCOPED_TRACE(static_cast<int>(circuit));
    const uint16_t code = 1500;
    // The inverse pair: a resistance as a raw value of a 16-bit scale, back
    // to ohms within one raw step.
    const double zero = 32768, top = 65535;
    for (double fraction : {0.05, 0.2, 0.5, 0.9}) {
      const double level = kxfResistanceLevel(r, circuit, code, 0, rangeOhms, volts, fraction);
      // Level 0.5 is 0 V and level 1 is the full 2 V, so 0.75 becomes 1 V and, after rounding, raw
      // value 49152.
      const double v = (level - 0.5) * 2 * volts;
      const double raw = std::round(zero + v / volts * (top - zero));
      const double x = (raw - zero) * volts / (top - zero);
      const double back = kxfResistanceOhms(r, circuit, code, 0, x, rangeOhms);
      // What one raw step is worth in ohms varies along the curve, so it is measured at this very
      // point. The tolerance adds 0.1 % of the range, 100 ohms.
      const double stepOhms =
        std::fabs(kxfResistanceOhms(r, circuit, code, 0, x + volts / (top - zero), rangeOhms) -
                  back);
      EXPECT_NEAR(back, fraction * rangeOhms, stepOhms + 1e-3 * rangeOhms) << fraction;
    }
    // A full sweep: never decreasing, within [0, Rmax], 0 at zero, Rmax at
    // and past the pole.
    double previous = -1;
    bool pastPole = false;
    for (int raw = 0; raw <= 4096; ++raw) {
      const double x = volts * raw / 4096.0;
      const float ohms = kxfResistanceOhms(r, circuit, code, 0, x, rangeOhms);
      EXPECT_GE(ohms, previous) << raw;
      EXPECT_GE(ohms, 0.0f);
      EXPECT_LE(ohms, rangeOhms);
      if (raw == 0) {
        EXPECT_EQ(ohms, 0.0f);
      }
      if (pastPole) {
        EXPECT_EQ(ohms, static_cast<float>(rangeOhms)) << raw;
      }
      // Set after the check, so the first reading at the maximum only raises the flag. Each later
      // one must then stay at the maximum, and a fall back beyond the pole would fail.
      pastPole = pastPole || ohms == static_cast<float>(rangeOhms);
      previous = ohms;
    }
  }
  // A NaN voltage must come out as 0 ohms rather than spread into the result.
  EXPECT_EQ(kxfResistanceOhms(r, KxfResistanceCircuit::SingleEnded, 1500, 0, std::nan(""), 1e5),
            0.0f);
}

}  // namespace
