/*
 * Checks the correction of offset and gain differences between interleaved ADC phases, where
 * sample i belongs to phase i modulo the number of phases. Small blocks with results worked out by
 * hand come first, then longer ones are compared bit for bit with the same steps written in
 * Python. One test covers calls with nothing to do and the rule that the correction leaves the
 * library's last status alone.
 */
#include <zorvan/hw.h>

#include "support/bytes.h"
#include "support/python.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Samples = std::vector<double>;

// Takes the samples by value because the library changes them in place; the caller's block stays
// as the input for comparison.
Samples compensated(Samples data, uint16_t offsetPhases, uint16_t gainPhases) {
  zorvan_hw_do_adc_spur_compensation(data.data(), data.size(), offsetPhases, gainPhases);
  return data;
}

TEST(AdcSpurCompensation, SmallExamples) {
  struct {
    const char* name;
    Samples data;
    uint16_t offsetPhases;
    uint16_t gainPhases;
    // For "second phase halved" the mean of {1, 2, 4, 8} is 3.75. The distances from it add up to
    // 3 in phase 0 and 6 in phase 1, so phase 1 is scaled by 0.5: -1.75 becomes -0.875 and 4.25
    // becomes 2.125. Adding the mean back gives 2.875 and 5.875.
    Samples expected;
  } const cases[] = {
      {"offsets removed", {1, 3, 1, 3}, 2, 0, {2, 2, 2, 2}},
      {"equal gains unchanged", {1, -2, 1, -2}, 0, 2, {1, -2, 1, -2}},
      {"phase without amplitude unchanged", {2, 0, -2, 0}, 0, 2, {2, 0, -2, 0}},
      {"one phase is only the reference", {1, 5, -3, 8}, 0, 1, {1, 5, -3, 8}},
      {"second phase halved", {1, 2, 4, 8}, 0, 2, {1, 2.875, 4, 5.875}},
      // Phase 0 holds indices 0, 2, 4 (mean 2), phase 1 indices 1 and 3
      // (mean 7); the block's mean is 4.
      {"odd count", {0, 5, 2, 9, 4}, 2, 0, {2, 2, 4, 6, 6}},
      {"more phases than samples", {1, 5, 9}, 8, 0, {5, 5, 5}},
      {"both steps off", {1.25, -7, 3}, 0, 0, {1.25, -7, 3}},
  };
  for (const auto& c : cases) {
    const Samples result = compensated(c.data, c.offsetPhases, c.gainPhases);
    ASSERT_EQ(result.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < result.size(); ++i)
      EXPECT_NEAR(result[i], c.expected[i], 1e-12) << c.name << " sample " << i;
  }
}

TEST(AdcSpurCompensation, NothingToWorkOnTouchesNothingAndSetsNoStatus) {
  // Without an initialised library any status-setting call leaves
  // LIBRARY_NOT_INITIALIZED; the compensation must not replace it.
  zorvan_hw_object_close(1);
  // A precondition: it holds only while nothing in this process has initialised the library.
  ASSERT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);

  zorvan_hw_do_adc_spur_compensation(nullptr, 100, 4, 4);
  double untouched = std::nan("");
  zorvan_hw_do_adc_spur_compensation(&untouched, 0, 3, 3);
  EXPECT_TRUE(std::isnan(untouched));
  // A call with real work. Removing the offsets leaves zeros in both phases, so the gain step has
  // no amplitude to scale by and skips them.
  EXPECT_EQ(compensated({1, 3, 1, 3}, 2, 2), (Samples{2, 2, 2, 2}));
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
}

// The steps written out in plain Python floats (doubles), summing in index
// order like the library, over interleaved blocks with offset and gain
// errors.
const char* const kCompensationOracle = R"(
import sys
offsets, gains = (int(v) for v in sys.stdin.readline().split())
data = [float(v) for v in sys.stdin.readline().split()]
n = len(data)
mean = 0.0
for v in data:
    mean += v
mean /= n
data = [v - mean for v in data]
for p in range(offsets):
    idx = range(p, n, offsets)
    if len(idx) == 0:
        continue
    s = 0.0
    for i in idx:
        s += data[i]
    m = s / len(idx)
    for i in idx:
        data[i] -= m
reference = None
for p in range(gains):
    s = 0.0
    for i in range(p, n, gains):
        s += abs(data[i])
    if abs(s) < 1e-12:
        continue
    if reference is None:
        reference = s
        continue
    for i in range(p, n, gains):
        data[i] *= reference / s
print(' '.join(repr(v + mean) for v in data))
)";

TEST(AdcSpurCompensation, MatchesAPlainOracleOnInterleavedBlocks) {
  // The blocks include counts that the phases don't divide, such as 997 by 3, a step switched off
  // with 0, more phases than samples and a single sample.
  const struct {
    size_t count;
    uint16_t offsetPhases;
    uint16_t gainPhases;
  } blocks[] = {{1000, 4, 4}, {1001, 2, 8}, {997, 3, 0}, {512, 0, 5}, {64, 100, 100}, {1, 1, 1}};
  unsigned seed = 1;
  for (const auto& block : blocks) {
    const std::vector<uint8_t> noise = Zorvan::Test::randomBytes(block.count, seed++);
    Samples data(block.count);
    for (size_t i = 0; i < data.size(); ++i) {
      const size_t adc = i % 4;
      // Imitates four interleaved converters with errors of their own: converter 3 has an offset
      // of 0.9 and a gain of 1.15. The noise stays below 0.1.
      data[i] = 0.3 * adc + (1.0 + 0.05 * adc) * std::sin(0.01 * double(i)) + noise[i] / 2560.0;
    }
    std::ostringstream input;
    // Seventeen significant digits carry a double through text without loss, and Python's repr
    // does the same on the way back.
    input.precision(17);
    input << block.offsetPhases << ' ' << block.gainPhases << '\n';
    for (double value : data)
      input << value << ' ';
    input << '\n';
    std::istringstream output(Zorvan::Test::runPython(kCompensationOracle, input.str()));
    const Samples result = compensated(data, block.offsetPhases, block.gainPhases);
    for (size_t i = 0; i < result.size(); ++i) {
      double expected = 0;
      ASSERT_TRUE(output >> expected);
      // Exact equality works only while both sides add in the same order; summing in another order
      // could change the last bits and fail here.
      ASSERT_EQ(result[i], expected) << block.count << " samples, index " << i;
    }
  }
}

}  // namespace
