// The edge cases of the conversion, clamp, shift, fill and multiply-add
// kernels, through the exports, under every body the options can choose.
#include "body_choice.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using Zorvan::Test::UnderEachBody;

namespace {

// Calls the element-wise kernels on small arrays whose results were worked out by hand, and
// compares nearly all of them exactly, since the inputs were picked to make the answer
// representable or its rounding known. NaN results and the sign of zero go through isnan and
// signbit, because equality cannot show them. The tests share no data, so their order does not
// matter. Each one runs once per entry of bodyChoices, which the instantiation at the end feeds to
// the fixture, so one set of expected values holds for every body.
constexpr float nan32 = std::numeric_limits<float>::quiet_NaN();
constexpr double nan64 = std::numeric_limits<double>::quiet_NaN();

// Adds nothing to its base. It exists so that the suite has its own name, to which TEST_P and the
// instantiation below both refer.
class Kernels : public UnderEachBody {};

}  // namespace

TEST_P(Kernels, CountZeroTouchesNothing) {
  // Null pointers: any read or write would crash.
  EXPECT_EQ(zorvan_m_convert_u8f32(nullptr, nullptr, 0, 1, 0), 0);
  EXPECT_EQ(zorvan_m_convert_u16f32(nullptr, nullptr, 0, 1, 0), 0);
  EXPECT_EQ(zorvan_m_convert_u8f64(nullptr, nullptr, 0, 1, 0), 0);
  EXPECT_EQ(zorvan_m_convert_u16f64(nullptr, nullptr, 0, 1, 0), 0);
  EXPECT_EQ(zorvan_m_convert_i64f32(nullptr, nullptr, 0, 1, 0), 0);
  EXPECT_EQ(zorvan_m_convert_f64f32(nullptr, nullptr, 0, 1, 0), 0);
  EXPECT_EQ(zorvan_m_shr_clip_u8(nullptr, nullptr, 0, 2, 0, 255), 0);
  EXPECT_EQ(zorvan_m_shr_clip_u16(nullptr, nullptr, 0, 2, 0, 65535), 0);
  // No status is compared here, so this call can fail only by touching the null pointers.
  zorvan_m_clip_f64(nullptr, nullptr, 0, 0, 1);
  EXPECT_EQ(zorvan_m_shl_u64(nullptr, nullptr, 0, 3), 0);
  EXPECT_EQ(zorvan_m_shr_u8(nullptr, nullptr, 0, 3), 0);
  EXPECT_EQ(zorvan_m_set_u8(nullptr, 0, 1), 0);
  EXPECT_EQ(zorvan_m_set_f64(nullptr, 0, 1), 0);
  EXPECT_EQ(zorvan_m_mulc_addc_f32(nullptr, nullptr, 0, 2, 1), 0);
  EXPECT_EQ(zorvan_m_mulc_addc_f64(nullptr, nullptr, 0, 2, 1), 0);
}

TEST_P(Kernels, ConversionExamples) {
  // 40 samples: the examples sit in the vector part and in the remainder.
  std::vector<uint8_t> u8(40, 0);
  // With scale 0.5 and offset -1, a sample of 255 gives 255 * 0.5 - 1 = 126.5 and a 0 gives -1.
  // The 255s sit one place in from each end, so a result written one element off would show up as
  // a wrong neighbour.
  u8[1] = 255, u8[38] = 255;
  std::vector<float> f32(40);
  EXPECT_EQ(zorvan_m_convert_u8f32(u8.data(), f32.data(), u8.size(), 0.5f, -1.0f), 0);
  EXPECT_EQ(f32[0], -1.0f);
  EXPECT_EQ(f32[1], 126.5f);
  EXPECT_EQ(f32[38], 126.5f);
  EXPECT_EQ(f32[39], -1.0f);

  // 65535 * 2 + 0.5 = 131070.5. The half survives only if the offset is added in floating point,
  // after the scaling.
  std::vector<uint16_t> u16(40, 65535);
  std::vector<double> f64(40);
  EXPECT_EQ(zorvan_m_convert_u16f64(u16.data(), f64.data(), u16.size(), 2.0, 0.5), 0);
  for (double v : f64)
    EXPECT_EQ(v, 131070.5);
  // 65535 is below 2^24, so float holds the negated value exactly and equality is a fair check.
  EXPECT_EQ(zorvan_m_convert_u16f32(u16.data(), f32.data(), u16.size(), -1.0f, 0.0f), 0);
  for (float v : f32)
    EXPECT_EQ(v, -65535.0f);
  EXPECT_EQ(zorvan_m_convert_u8f64(u8.data(), f64.data(), u8.size(), 1.0, 0.0), 0);
  EXPECT_EQ(f64[1], 255.0);
  EXPECT_EQ(f64[2], 0.0);
}

TEST_P(Kernels, ConversionsOfTheTypeLimits) {
  const int8_t i8 = -128;
  float f = 0;
  zorvan_m_convert_i8f32(&i8, &f, 1, 1, 0);
  EXPECT_EQ(f, -128.0f);

  // All 64 bits are set, more than a float or a double can hold, so both round up to 2^64. Code
  // that read the sample as signed would give -1 instead.
  const uint64_t u64 = UINT64_MAX;
  zorvan_m_convert_u64f32(&u64, &f, 1, 1, 0);
  EXPECT_EQ(f, 18446744073709551616.0f);  // 2^64
  double d = 0;
  zorvan_m_convert_u64f64(&u64, &d, 1, 1, 0);
  EXPECT_EQ(d, 18446744073709551616.0);

  // 2^63 - 1 needs 63 bits and a double has 53, so the nearest value is 2^63 itself.
  const int64_t i64 = INT64_MAX;
  zorvan_m_convert_i64f64(&i64, &d, 1, 1, 0);
  EXPECT_EQ(d, 9223372036854775808.0);  // 2^63
  // -2^63 is a power of two, so even float holds it without rounding.
  const int64_t i64min = INT64_MIN;
  zorvan_m_convert_i64f32(&i64min, &f, 1, 1, 0);
  EXPECT_EQ(f, -9223372036854775808.0f);

  const int32_t i32 = 16777217;  // 2^24 + 1: rounds to nearest even
  zorvan_m_convert_i32f32(&i32, &f, 1, 1, 0);
  EXPECT_EQ(f, 16777216.0f);
  // A double holds all 32 bits exactly, so no rounding is allowed here; a signed reading would
  // give -1.
  const uint32_t u32 = UINT32_MAX;
  zorvan_m_convert_u32f64(&u32, &d, 1, 1, 0);
  EXPECT_EQ(d, 4294967295.0);
  // The scale of -1 gives 32768, which int16_t cannot hold. The sample therefore has to be widened
  // before it is multiplied.
  const int16_t i16 = -32768;
  zorvan_m_convert_i16f64(&i16, &d, 1, -1, 0);
  EXPECT_EQ(d, 32768.0);
}

TEST_P(Kernels, DoubleToFloatRoundsOnceAtTheStore) {
  const double src[] = {0.1, 1e300, -1e-300, nan64, 1.0 + 0x1p-24 + 0x1p-60, 100000001.0};
  float dst[6];
  // Only the first five samples run with scale 1 and offset 0; the sixth is kept for the call
  // below, which needs another offset.
  zorvan_m_convert_f64f32(src, dst, 5, 1.0f, 0.0f);
  for (int i = 0; i < 5; ++i) {
    // NaN is unequal to itself and needs its own branch. The other samples must match a plain
    // cast: 1e300 is beyond float's range and becomes infinity, and -1e-300 becomes a zero, whose
    // sign EXPECT_EQ does not see.
    if (std::isnan(src[i]))
      EXPECT_TRUE(std::isnan(dst[i]));
    else
      EXPECT_EQ(dst[i], static_cast<float>(src[i])) << i;
  }
  // In float the sample would round to 1e8 first and the result be 0.
  zorvan_m_convert_f64f32(src + 5, dst + 5, 1, 1.0f, -100000000.0f);
  // Floats near 1e8 are 8 apart, so the 1 survives only when the offset is subtracted in double:
  // 100000001 - 100000000 = 1.
  EXPECT_EQ(dst[5], 1.0f);

  const float f = 0.1f;
  double d = 0;
  // The sample is widened before it is scaled. 0.1f is slightly more than 0.1, so the double
  // product is about 1.000000015, while a product rounded to float would be exactly 1.
  zorvan_m_convert_f32f64(&f, &d, 1, 10.0, 0.0);
  EXPECT_EQ(d, static_cast<double>(0.1f) * 10.0);
}

TEST_P(Kernels, ClampExamples) {
  const uint8_t u8[] = {5, 15, 30};
  uint8_t out8[3];
  zorvan_m_clip_u8(u8, out8, 3, 10, 20);
  EXPECT_EQ(std::vector<uint8_t>(out8, out8 + 3), (std::vector<uint8_t>{10, 15, 20}));
  // With the bounds swapped, the upper one wins: 5 is first raised to 20 and then cut to 10.
  // Applying the bounds in the other order would give 20 for every sample.
  zorvan_m_clip_u8(u8, out8, 3, 20, 10);
  EXPECT_EQ(std::vector<uint8_t>(out8, out8 + 3), (std::vector<uint8_t>{10, 10, 10}));

  // 40000 has its top bit set, so a signed comparison would take it for -25536 and raise it to 100
  // instead of letting it pass.
  uint16_t u16[] = {0, 40000, 65535};
  zorvan_m_clip_u16(u16, u16, 3, 100, 50000);  // in place, unsigned comparisons
  EXPECT_EQ(std::vector<uint16_t>(u16, u16 + 3), (std::vector<uint16_t>{100, 40000, 50000}));

  // A NaN has to come through as NaN rather than turn into one of the bounds, while an infinity is
  // clamped like any other value.
  const float f32[] = {nan32, -std::numeric_limits<float>::infinity(), 0.5f, 7.0f};
  float o32[4];
  zorvan_m_clip_f32(f32, o32, 4, -1.0f, 1.0f);
  EXPECT_TRUE(std::isnan(o32[0]));
  EXPECT_EQ(o32[1], -1.0f);
  EXPECT_EQ(o32[2], 0.5f);
  EXPECT_EQ(o32[3], 1.0f);
  double f64[] = {nan64, 2.0};
  zorvan_m_clip_f64(f64, f64, 2, 3.0, 4.0);
  EXPECT_TRUE(std::isnan(f64[0]));
  EXPECT_EQ(f64[1], 3.0);
}

TEST_P(Kernels, ShiftExamples) {
  // Every width goes through uint64_t so that one table can hold all the cases. run is a plain
  // function pointer, which works because the lambdas below capture nothing.
  struct Case {
    const char* what;
    uint64_t (*run)(uint64_t value, uint32_t shift);
    uint64_t value;
    uint32_t shift;
    uint64_t expected;
  };
  // Each wrapper narrows the value to its element type, shifts that single element in place and
  // widens the result with zeros, so bits pushed out of the element cannot reappear in the
  // comparison.
  auto shl8 = [](uint64_t v, uint32_t s) { uint8_t x = uint8_t(v); zorvan_m_shl_u8(&x, &x, 1, s); return uint64_t(x); };
  auto shl16 = [](uint64_t v, uint32_t s) { uint16_t x = uint16_t(v); zorvan_m_shl_u16(&x, &x, 1, s); return uint64_t(x); };
  auto shl32 = [](uint64_t v, uint32_t s) { uint32_t x = uint32_t(v); zorvan_m_shl_u32(&x, &x, 1, s); return uint64_t(x); };
  auto shl64 = [](uint64_t v, uint32_t s) { uint64_t x = v; zorvan_m_shl_u64(&x, &x, 1, s); return x; };
  auto shr8 = [](uint64_t v, uint32_t s) { uint8_t x = uint8_t(v); zorvan_m_shr_u8(&x, &x, 1, s); return uint64_t(x); };
  auto shr16 = [](uint64_t v, uint32_t s) { uint16_t x = uint16_t(v); zorvan_m_shr_u16(&x, &x, 1, s); return uint64_t(x); };
  auto shr32 = [](uint64_t v, uint32_t s) { uint32_t x = uint32_t(v); zorvan_m_shr_u32(&x, &x, 1, s); return uint64_t(x); };
  auto shr64 = [](uint64_t v, uint32_t s) { uint64_t x = v; zorvan_m_shr_u64(&x, &x, 1, s); return x; };
  // Shifts as wide as the element or wider must give 0, although C++ itself leaves a shift by the
  // operand's width or more undefined. Right shifts bring in zeros: 0x80 >> 7 is 1. For a left
  // shift, 0x3C << 4 is 0x3C0, of which 8 bits keep 0xC0.
  const Case cases[] = {
      {"shl_u8 by 4", shl8, 0x3C, 4, 0xC0},
      {"shl_u8 by 8", shl8, 0x3C, 8, 0},
      {"shl_u8 by 31", shl8, 0xFF, 31, 0},
      {"shl_u16 by 15", shl16, 0xFFFF, 15, 0x8000},
      {"shl_u16 by 16", shl16, 0xFFFF, 16, 0},
      {"shl_u32 by 31", shl32, 3, 31, 0x80000000},
      {"shl_u64 by 63", shl64, 3, 63, 0x8000000000000000},
      {"shr_u8 by 7", shr8, 0x80, 7, 1},
      {"shr_u8 by 9", shr8, 0xFF, 9, 0},
      {"shr_u16 by 4", shr16, 0xFFF0, 4, 0x0FFF},
      {"shr_u16 by 31", shr16, 0xFFFF, 31, 0},
      {"shr_u32 by 31", shr32, 0x80000000, 31, 1},
      {"shr_u64 by 63", shr64, 0x8000000000000000, 63, 1},
      {"shr_u64 by 0", shr64, 0x123456789ABCDEF0, 0, 0x123456789ABCDEF0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.run(c.value, c.shift), c.expected) << c.what;
}

TEST_P(Kernels, ShiftAndClampExamples) {
  // 19 samples: 16 in the vector part of every body, 3 in the remainder.
  std::vector<uint16_t> u16(19, 0x1230);
  // The shift comes before the clamp. 0xFFF0 >> 4 = 0x0FFF is cut to 0x0800, 0x00F0 >> 4 = 0x000F
  // is raised to 0x0010, and the filler 0x1230 >> 4 = 0x0123 lies between the bounds.
  u16[0] = u16[16] = 0xFFF0;
  u16[1] = u16[17] = 0x00F0;
  EXPECT_EQ(zorvan_m_shr_clip_u16(u16.data(), u16.data(), u16.size(), 4, 0x0010, 0x0800), 0);
  for (size_t i = 0; i < u16.size(); ++i) {
    // i % 16 maps indices 16 and 17 onto 0 and 1, so the remainder must give the same three
    // outcomes as the vector part.
    const uint16_t expected = i % 16 == 0 ? 0x0800 : i % 16 == 1 ? 0x0010 : 0x0123;
    EXPECT_EQ(u16[i], expected) << i;
  }

  std::vector<uint8_t> u8(40);
  for (size_t i = 0; i < u8.size(); ++i)
    u8[i] = uint8_t(i * 7);
  // 99 is not an expected result, so an element that the kernel skips fails the comparison.
  std::vector<uint8_t> out(40, 99);
  // A shift by 8 empties every byte, and the lower bound then raises each 0 to 3.
  EXPECT_EQ(zorvan_m_shr_clip_u8(u8.data(), out.data(), u8.size(), 8, 3, 200), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(40, 3));
  // The bounds 0 and 255 let every byte through, which leaves the shift alone to be checked.
  EXPECT_EQ(zorvan_m_shr_clip_u8(u8.data(), out.data(), u8.size(), 1, 0, 255), 0);
  for (size_t i = 0; i < u8.size(); ++i)
    EXPECT_EQ(out[i], u8[i] >> 1) << i;
}

TEST_P(Kernels, FillWritesExactlyCountElements) {
  std::vector<uint8_t> bytes(8, 0);
  // Starts one byte into the buffer, so the fill also meets an odd address. The zeros at index 0,
  // 6 and 7 must survive.
  zorvan_m_set_u8(bytes.data() + 1, 5, 0xEE);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0, 0}));
  // One element more than the fill count: the last word stays 0 and would reveal a write past the
  // end.
  std::vector<uint16_t> words(37, 0);
  zorvan_m_set_u16(words.data(), 36, 0xABCD);
  EXPECT_EQ(std::vector<uint16_t>(words.begin(), words.end() - 1), std::vector<uint16_t>(36, 0xABCD));
  EXPECT_EQ(words.back(), 0);
  int16_t i16[3] = {};
  zorvan_m_set_i16(i16, 3, -2);
  EXPECT_EQ(i16[2], -2);
  uint32_t u32[3] = {};
  zorvan_m_set_u32(u32, 3, 0xDEADBEEF);
  EXPECT_EQ(u32[2], 0xDEADBEEF);
  float f32[3] = {};
  // -0.0f compares equal to 0.0f, so only the sign bit proves that the value was stored bit for
  // bit.
  zorvan_m_set_f32(f32, 3, -0.0f);
  EXPECT_TRUE(std::signbit(f32[2]));
  double f64[3] = {};
  zorvan_m_set_f64(f64, 3, nan64);
  EXPECT_TRUE(std::isnan(f64[2]));
}

TEST_P(Kernels, MultiplyAddExample) {
  // 3 * 2 + 1 = 7, in place. The lengths 11 and 7 are odd, so blocks of two, four or eight
  // elements leave a remainder.
  std::vector<float> f32(11, 3.0f);
  EXPECT_EQ(zorvan_m_mulc_addc_f32(f32.data(), f32.data(), f32.size(), 2.0f, 1.0f), 0);
  EXPECT_EQ(f32, std::vector<float>(11, 7.0f));
  std::vector<double> f64(7, 3.0);
  EXPECT_EQ(zorvan_m_mulc_addc_f64(f64.data(), f64.data(), f64.size(), 2.0, 1.0), 0);
  EXPECT_EQ(f64, std::vector<double>(7, 7.0));
  const float special[] = {nan32, std::numeric_limits<float>::infinity()};
  float out[2];
  zorvan_m_mulc_addc_f32(special, out, 2, 2.0f, 1.0f);
  EXPECT_TRUE(std::isnan(out[0]));
  EXPECT_EQ(out[1], std::numeric_limits<float>::infinity());
}

INSTANTIATE_TEST_SUITE_P(Bodies, Kernels, ::testing::ValuesIn(Zorvan::Test::bodyChoices()),
                         Zorvan::Test::bodyChoiceName);
