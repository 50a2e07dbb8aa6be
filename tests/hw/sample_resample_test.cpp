/*
 * Checks linear resampling of sample blocks, then two small helpers that choose a signal's sample
 * count and count true entries. Output sample i is taken at source position i times source count
 * over destination count, between the two samples around it. Hand-worked cases fix the rounding
 * and the edges, and random blocks are compared with numpy in a single Python run. That comparison
 * depends on order: questions are written and answers read in the same sequence, words before
 * floats for each pair of sizes.
 */
#include "core/sample_helpers.h"

#include "support/bytes.h"
#include "support/python.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace Zorvan;

namespace {

// The destination has exactly the requested length, and type must describe T. A refused call fails
// the test here but still returns the vector, so the caller's comparison runs as well.
template <typename T>
std::vector<T> resampled(DataRawType type, const std::vector<T>& source, size_t length) {
  std::vector<T> destination(length);
  EXPECT_TRUE(resampleLinear(type, source.data(), source.size(), destination.data(), length));
  return destination;
}

TEST(ResampleLinear, SmallExamples) {
  // The step is 4 / 2 = 2, so the positions are 0 and 2 and no interpolation is needed.
  EXPECT_EQ(resampled<float>(DataRawType::Float32, {0, 10, 20, 30}, 2),
            (std::vector<float>{0, 20}));
  // The step is 3 / 2 = 1.5, so the second value lies half way between 10 and 20.
  EXPECT_EQ(resampled<float>(DataRawType::Float32, {0, 10, 20}, 2), (std::vector<float>{0, 15}));
  // 1.5 x 3 = 4.5 rounds away from zero to 5.
  EXPECT_EQ(resampled<uint16_t>(DataRawType::UInt16, {100, 103, 106}, 2),
            (std::vector<uint16_t>{100, 105}));
  // Falling slopes round away from zero too: 1.5 x -3 = -4.5 gives -5.
  EXPECT_EQ(resampled<uint16_t>(DataRawType::UInt16, {106, 103, 100}, 2),
            (std::vector<uint16_t>{106, 101}));
}

// Stretching reaches positions behind the last source sample; the last
// sample stands in for the missing neighbour (the source vectors are sized
// exactly, so the address sanitizer sees any read behind them).
TEST(ResampleLinear, LongerDestinationStaysInsideTheSource) {
  // The step is 2 / 4 = 0.5. Position 1.5 has no right neighbour, so the last value is 10 again.
  EXPECT_EQ(resampled<float>(DataRawType::Float32, {0, 10}, 4), (std::vector<float>{0, 5, 10, 10}));
  EXPECT_EQ(resampled<float>(DataRawType::Float32, {7}, 3), (std::vector<float>{7, 7, 7}));
  // Position 2/3 gives 65535 x 2/3 = 43690, so the full 16-bit span must not overflow on the way.
  EXPECT_EQ(resampled<uint16_t>(DataRawType::UInt16, {0, 65535}, 3),
            (std::vector<uint16_t>{0, 43690, 65535}));
  // The step is 3/7: position 0.43 gives 1.43, rounded to 1, and position 0.86 gives 1.86, rounded
  // to 2.
  EXPECT_EQ(resampled<uint16_t>(DataRawType::UInt16, {1, 2, 3}, 7),
            (std::vector<uint16_t>{1, 1, 2, 2, 3, 3, 3}));
}

// Equal counts need no interpolation, so types that are refused for unequal counts can pass here.
TEST(ResampleLinear, EqualCountsCopyAnyType) {
  const std::vector<int64_t> source = {-1, 2, 1LL << 40};
  std::vector<int64_t> destination(3);
  EXPECT_TRUE(
      resampleLinear(DataRawType::Int64, source.data(), 3, destination.data(), destination.size()));
  EXPECT_EQ(destination, source);

  const std::vector<uint8_t> bytes = {1, 2, 3};
  std::vector<uint8_t> copy(3);
  EXPECT_TRUE(resampleLinear(DataRawType::UInt8, bytes.data(), 3, copy.data(), 3));
  EXPECT_EQ(copy, bytes);
}

TEST(ResampleLinear, RefusesWhatItCannotDo) {
  const std::vector<int16_t> source = {1, 2, 3, 4};
  // The marker 99 is not among the source values, so a refused call that wrote anything would show
  // at the end.
  std::vector<int16_t> destination(4, 99);
  EXPECT_FALSE(resampleLinear(DataRawType::Int16, source.data(), 4, destination.data(), 2));
  // The refusal has to come before any sample is touched, as these 16-bit buffers are too small
  // for the Float64 counts named here.
  EXPECT_FALSE(resampleLinear(DataRawType::Float64, source.data(), 2, destination.data(), 4));
  // An empty source has no value to hold, and an empty destination is refused as well instead of
  // counting as done.
  EXPECT_FALSE(resampleLinear(DataRawType::Float32, source.data(), 0, destination.data(), 4));
  EXPECT_FALSE(resampleLinear(DataRawType::Float32, source.data(), 2, destination.data(), 0));
  // An unknown type has no sample size to copy by.
  EXPECT_FALSE(resampleLinear(DataRawType(0), source.data(), 4, destination.data(), 4));
  EXPECT_FALSE(resampleLinear(DataRawType(11), source.data(), 4, destination.data(), 4));
  EXPECT_EQ(destination, std::vector<int16_t>(4, 99));
}

// numpy's interp computes the same line through both neighbours and holds
// the last value beyond the end; halves of the 16-bit offsets round away
// from zero, exactly, through Decimal. Each block is three lines: kind and
// counts, then the source samples; one answer line per block.
const char* const kResampleOracle = R"(
import sys
import numpy as np
from decimal import Decimal, ROUND_HALF_UP

def resample(kind, n, m, source):
    step = n / m
    xs = [i * step for i in range(m)]
    if kind == 'f':
        source = source.astype(np.float32).astype(np.float64)
        out = np.interp(xs, np.arange(n), source).astype(np.float32)
        return ' '.join(repr(float(v)) for v in out)
    out = []
    for x in xs:
        lo = min(int(np.floor(x)), n - 1)
        hi = min(int(np.ceil(x)), n - 1)
        if lo == hi:
            out.append(int(source[lo]))
            continue
        offset = (x - np.floor(x)) * (source[hi] - source[lo])
        out.append(int(source[lo]) + int(Decimal(offset).to_integral_value(rounding=ROUND_HALF_UP)))
    return ' '.join(str(v) for v in out)

lines = sys.stdin.read().splitlines()
for header, samples in zip(lines[0::2], lines[1::2]):
    kind, n, m = header.split()
    print(resample(kind, int(n), int(m), np.array([float(v) for v in samples.split()])))
)";

// Reads until the text ends or something is not a number. A cut or garbled answer gives a shorter
// vector, which then fails the comparison.
template <typename T>
std::vector<T> parseNumbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<T> numbers;
  double value;
  while (in >> value)
    numbers.push_back(static_cast<T>(value));
  return numbers;
}

template <typename T>
std::string numbersText(const std::vector<T>& numbers) {
  std::ostringstream out;
  // 17 significant digits bring a double back exactly, so Python starts from the same float
  // samples as the library.
  out.precision(17);
  for (T value : numbers)
    out << +value << ' ';
  return out.str();
}

// The pairs shrink and stretch, by large factors and by a single sample, where the step is almost
// 1.
TEST(ResampleLinear, MatchesNumpyOnRandomBlocks) {
  const std::pair<size_t, size_t> sizes[] = {{100, 37}, {37, 100}, {1000, 999}, {999, 1000},
                                             {5, 64},   {64, 5},   {3, 1024},   {1024, 3}};
  // The sources are kept because the library runs on them only in the second loop, after Python
  // has answered.
  std::vector<std::vector<uint16_t>> words;
  std::vector<std::vector<float>> floats;
  std::string input;
  unsigned seed = 11;
  for (const auto& [n, m] : sizes) {
    const std::vector<uint8_t> noise = Zorvan::Test::randomBytes(2 * n, seed++);
    // This reference holds only for the current round, since the next emplace_back may move the
    // outer vector's elements.
    std::vector<uint16_t>& w = words.emplace_back(n);
    std::memcpy(w.data(), noise.data(), 2 * n);
    std::vector<float>& f = floats.emplace_back(n);
    // Spreads the words over about -4000 to 5362, so the floats have fractions and both signs.
    for (size_t i = 0; i < n; ++i)
      f[i] = static_cast<float>(w[i]) / 7.0f - 4000.0f;
    const std::string counts = std::to_string(n) + " " + std::to_string(m) + "\n";
    // Two blocks go out for each size pair, and the second loop reads their answers in this order.
    input += "u " + counts + numbersText(w) + "\n" + "f " + counts + numbersText(f) + "\n";
  }
  std::istringstream answers(Zorvan::Test::runPython(kResampleOracle, input));
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const auto [n, m] = sizes[i];
    std::string line;
    // A missing line stops the test, since no later answer could be matched to its block.
    ASSERT_TRUE(std::getline(answers, line));
    EXPECT_EQ(resampled(DataRawType::UInt16, words[i], m), parseNumbers<uint16_t>(line))
        << n << " to " << m;
    ASSERT_TRUE(std::getline(answers, line));
    // The comparison is exact, without a tolerance: numpy works in double and rounds to float once
    // at the end, and the library must reach the same float.
    EXPECT_EQ(resampled(DataRawType::Float32, floats[i], m), parseNumbers<float>(line))
        << n << " to " << m;
  }
}

// Symmetry changes the length for types 0 and 1: type 0 takes 65536 at 0.5, 131072 at 0.25 and
// 262144 at 0.1. At 0, at 1 and at the out-of-range -0.5, the listed cases give 262144. Types 2
// and 3 keep one length at both symmetries listed, and the high code 99 gets 1024.
TEST(GeneratorSignalSampleCount, DefaultLengths) {
  struct {
    uint32_t signalType;
    double symmetry;
    uint32_t length;
  } const cases[] = {
      {3, 0.5, 2},        {3, 0.1, 2},        {0, 0.5, 65536},   {1, 0.5, 32768},
      {2, 0.5, 1024},     {2, 0.0, 1024},     {5, 0.5, 1024},    {99, 0.5, 1024},
      {4, 0.5, 262144},   {0, 0.0, 262144},   {1, 0.0, 262144},  {0, 1.0, 262144},
      {1, 1.0, 262144},   {0, 0.25, 131072},  {1, 0.25, 65536},  {1, 0.75, 65536},
      {0, 0.1, 262144},   {1, 0.2, 131072},   {1, -0.5, 262144}, {0, 0.4, 65536},
  };
  for (const auto& c : cases)
    EXPECT_EQ(generatorSignalSampleCount(c.signalType, c.symmetry), c.length)
        << c.signalType << " at " << c.symmetry;
}

TEST(CountTrueBits, CountsTrueEntries) {
  EXPECT_EQ(countTrueBits({}), 0u);
  EXPECT_EQ(countTrueBits({false, false}), 0u);
  EXPECT_EQ(countTrueBits({true, false, true, true}), 3u);
  // 1000 is not a multiple of 32 or 64, so a count that works on whole packed words must also
  // handle a partly filled last one.
  EXPECT_EQ(countTrueBits(std::vector<bool>(1000, true)), 1000u);
}

}  // namespace
