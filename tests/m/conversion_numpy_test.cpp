// The generic conversion bodies against numpy's arithmetic, which rounds the
// product and the sum separately in the destination's precision.
#include "support/python.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads one line per conversion: source dtype, destination dtype, scale and
// offset as hex floats, the samples; prints the result bits.
const char* const script = R"(
import sys
import numpy as np
for line in sys.stdin:
    source, destination, scale, offset, *values = line.split()
    scale, offset = float.fromhex(scale), float.fromhex(offset)
    if source in ('float32', 'float64'):
        src = np.array([float.fromhex(v) for v in values], dtype=source)
    else:
        src = np.array([int(v) for v in values], dtype=source)
    if source == 'float64' and destination == 'float32':
        result = (src * np.float64(scale) + np.float64(offset)).astype(np.float32)
    else:
        t = np.dtype(destination).type
        result = src.astype(destination) * t(scale) + t(offset)
    bits = result.view(np.uint32 if destination == 'float32' else np.uint64)
    print(' '.join(str(b) for b in bits))
)";

// Hex floats carry the value exactly, so Python works on the same number, with no decimal rounding
// between. For 8-bit integers to_string prints digits, where a stream would print a character.
template <class T>
std::string hexFloatOrInteger(T value) {
  if constexpr (std::is_floating_point_v<T>) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%a", static_cast<double>(value));
    return buffer;
  } else {
    return std::to_string(value);
  }
}

// The two names go into the script's input and must be numpy dtype names that match S and D. The
// function takes source, destination, count, scale and offset.
template <class S, class D>
struct Conversion {
  const char* source;
  const char* destination;
  int (*convert)(const S*, D*, uint64_t, D, D);
};

// Each add runs one conversion and stores its input line, expected bits and label. The test then
// sends all the lines to Python at once and compares the answers by index, so the three must grow
// together.
class NumpyConversions : public ::testing::Test {
protected:
  void SetUp() override {
    zorvan_m_init();
    // The generic bodies: numpy never fuses.
    for (int id : {ZORVAN_M_OPTION_SSE42, ZORVAN_M_OPTION_AVX, ZORVAN_M_OPTION_AVX2, ZORVAN_M_OPTION_AVX512F})
      zorvan_m_setopt(id, 0);
  }
  void TearDown() override { zorvan_m_fini(); }

  template <class S, class D>
  void add(const Conversion<S, D>& conversion, std::mt19937_64& random) {
    // An odd length leaves a remainder for a body that works in blocks of two or more.
    std::vector<S> src(257);
    for (S& value : src) {
      if constexpr (std::is_floating_point_v<S>)
        value = static_cast<S>(std::uniform_real_distribution<double>(-1e6, 1e6)(random));
      else
        value = static_cast<S>(random());
    }
    // Overwrites two random samples with the extremes. For floating types lowest is needed, as min
    // would be the smallest positive normal value.
    src[0] = std::numeric_limits<S>::lowest();
    src[1] = std::numeric_limits<S>::max();
    // Scale and offset are rounded to D before use, so the conversion and the script receive the
    // same values.
    const D scale = static_cast<D>(std::uniform_real_distribution<double>(-3, 3)(random));
    const D offset = static_cast<D>(std::uniform_real_distribution<double>(-1000, 1000)(random));
    std::vector<D> dst(src.size());
    conversion.convert(src.data(), dst.data(), src.size(), scale, offset);

    input << conversion.source << ' ' << conversion.destination << ' ' << hexFloatOrInteger(scale) << ' ' << hexFloatOrInteger(offset);
    for (S value : src)
      input << ' ' << hexFloatOrInteger(value);
    input << '\n';
    std::ostringstream bits;
    for (size_t i = 0; i < dst.size(); ++i) {
      using Bits = std::conditional_t<sizeof(D) == 4, uint32_t, uint64_t>;
      // Comparing bits demands an exact match: a difference in the last place fails, and so does 0
      // against -0. The single spaces match the script's join.
      bits << (i ? " " : "") << std::bit_cast<Bits>(dst[i]);
    }
    expected.push_back(std::string(conversion.source) + "->" + conversion.destination + ": " + bits.str());
    // The label goes before Python's line in the comparison, so that a failure names its
    // conversion.
    labels.push_back(std::string(conversion.source) + "->" + conversion.destination + ": ");
  }

  std::ostringstream input;
  std::vector<std::string> expected, labels;
};

}  // namespace

TEST_F(NumpyConversions, GenericBodiesMatchNumpy) {
  // The fixed seed repeats the same engine sequence on each run. The calls share it, so adding or
  // moving one changes the values of those after it.
  std::mt19937_64 random(20240601);
  add(Conversion<int8_t, float>{"int8", "float32", zorvan_m_convert_i8f32}, random);
  add(Conversion<int16_t, float>{"int16", "float32", zorvan_m_convert_i16f32}, random);
  add(Conversion<int32_t, float>{"int32", "float32", zorvan_m_convert_i32f32}, random);
  // The script rounds the integer to float32 before the product: 16777217 becomes 16777216. The
  // body has to round at the same point to match.
  add(Conversion<int64_t, float>{"int64", "float32", zorvan_m_convert_i64f32}, random);
  add(Conversion<uint8_t, float>{"uint8", "float32", zorvan_m_convert_u8f32}, random);
  add(Conversion<uint16_t, float>{"uint16", "float32", zorvan_m_convert_u16f32}, random);
  add(Conversion<uint32_t, float>{"uint32", "float32", zorvan_m_convert_u32f32}, random);
  add(Conversion<uint64_t, float>{"uint64", "float32", zorvan_m_convert_u64f32}, random);
  add(Conversion<int8_t, double>{"int8", "float64", zorvan_m_convert_i8f64}, random);
  add(Conversion<int16_t, double>{"int16", "float64", zorvan_m_convert_i16f64}, random);
  add(Conversion<int32_t, double>{"int32", "float64", zorvan_m_convert_i32f64}, random);
  add(Conversion<int64_t, double>{"int64", "float64", zorvan_m_convert_i64f64}, random);
  add(Conversion<uint8_t, double>{"uint8", "float64", zorvan_m_convert_u8f64}, random);
  add(Conversion<uint16_t, double>{"uint16", "float64", zorvan_m_convert_u16f64}, random);
  add(Conversion<uint32_t, double>{"uint32", "float64", zorvan_m_convert_u32f64}, random);
  add(Conversion<uint64_t, double>{"uint64", "float64", zorvan_m_convert_u64f64}, random);
  add(Conversion<float, double>{"float32", "float64", zorvan_m_convert_f32f64}, random);
  // Takes the script's other branch: product and sum are formed in double and rounded to float32
  // once at the end.
  add(Conversion<double, float>{"float64", "float32", zorvan_m_convert_f64f32}, random);

  std::istringstream output(Zorvan::Test::runPython(script, input.str()));
  std::string line;
  for (size_t i = 0; i < expected.size(); ++i) {
    // Stops at a missing line, as the comparison below would have no answer to use.
    ASSERT_TRUE(std::getline(output, line)) << "numpy gave fewer lines than conversions";
    EXPECT_EQ(labels[i] + line, expected[i]);
  }
}
