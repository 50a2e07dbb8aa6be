// Every absolute-value body clears the sign bit and nothing else.
#include "kernels/abs.h"
#include "kernels/kernel_table.h"

#include <zorvan/core.h>
#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace Zorvan::M;

namespace {

// Source, destination and element count. The bodies return nothing, unlike the exported functions,
// which return a status.
template <typename T>
using AbsFunction = void (*)(const T*, T*, uint64_t);

template <typename T>
struct AbsBody {
  const char* name;
  AbsFunction<T> body;
  // False when the processor lacks the instructions. The tests must then skip the body, since
  // calling it would raise an illegal instruction.
  bool available;
};

// Asks the processor directly, so the result does not depend on init or on the AVX option.
bool hasAvx() {
  return __builtin_cpu_supports("avx");
}

const AbsBody<float> floatBodies[] = {{"generic", absF32Generic, true},
                                      {"avx", absF32Avx, hasAvx()}};
const AbsBody<double> doubleBodies[] = {{"generic", absF64Generic, true},
                                        {"avx", absF64Avx, hasAvx()}};

// For 32 bits this is 1 << 31 = 0x80000000. Bits{1} keeps the shift in the full width, which a
// plain int could not do for 64 bits.
template <typename Bits>
constexpr Bits signBit = Bits{1} << (8 * sizeof(Bits) - 1);

// Signed zeros, NaNs with payloads and either sign, infinities, subnormals
// and the limits, repeated with varying values so every lane sees each.
template <typename T, typename Bits>
std::vector<Bits> specialBits(size_t n) {
  using L = std::numeric_limits<T>;
  // The values are built and kept as integers, because passing NaNs through floating-point code
  // may change their bits.
  const Bits quietNaN = std::bit_cast<Bits>(L::quiet_NaN());
  const Bits pattern[] = {std::bit_cast<Bits>(T(0)),
                          std::bit_cast<Bits>(T(-0.0)),
                          quietNaN | 0x1234,
                          (quietNaN | 0x55) | signBit<Bits>,
                          std::bit_cast<Bits>(L::signaling_NaN()) | signBit<Bits>,
                          std::bit_cast<Bits>(L::infinity()),
                          std::bit_cast<Bits>(-L::infinity()),
                          std::bit_cast<Bits>(-L::denorm_min()),
                          std::bit_cast<Bits>(L::max()),
                          std::bit_cast<Bits>(L::lowest()),
                          std::bit_cast<Bits>(T(-1.5)),
                          std::bit_cast<Bits>(T(2.25))};
  std::vector<Bits> bits(n);
  // 7 shares no factor with the 12 patterns, so any 12 consecutive elements use each pattern once,
  // in the order 0, 7, 2, 9 and so on. The XOR varies the low bits and leaves the sign alone:
  // element 1 is 0x80000001 ^ 2 = 0x80000003 in float.
  for (size_t i = 0; i < n; ++i)
    bits[i] = pattern[(i * 7) % std::size(pattern)] ^ static_cast<Bits>(i << 1);
  return bits;
}

// Compares bit patterns rather than numbers: as numbers a NaN differs from itself and -0.0 equals
// 0.0, which would hide exactly what is tested. Bits must have the same size as T.
template <typename T, typename Bits>
void checkBodies(const AbsBody<T>* bodies, size_t bodyCount) {
  constexpr size_t guard = 8;
  for (size_t b = 0; b < bodyCount; ++b) {
    if (!bodies[b].available)
      continue;
    // Counts up to 41 cover empty input, lengths below one vector, and several vectors with every
    // possible remainder.
    for (size_t offset = 0; offset < 4; ++offset)
      for (size_t count = 0; count <= 41; ++count) {
        // The source and destination start off any vector boundary and the
        // destination has guard elements on both sides.
        const auto src = specialBits<T, Bits>(offset + count);
        // The destination holds a guard, the offset, the written range and another guard. With
        // offset 3 and count 5 it has 24 elements, of which 11 to 15 are written.
        std::vector<Bits> dst(offset + count + 2 * guard, 0xA5);
        bodies[b].body(reinterpret_cast<const T*>(src.data() + offset),
                       reinterpret_cast<T*>(dst.data() + guard + offset), count);
        for (size_t i = 0; i < dst.size(); ++i) {
          // Everything outside this range, including the skipped offset, must still hold the fill
          // value. Source and destination share the offset, so element i comes from src[i -
          // guard].
          const bool written = i >= guard + offset && i < guard + offset + count;
          const Bits expected =
              written ? src[i - guard] & static_cast<Bits>(~signBit<Bits>) : Bits{0xA5};
          ASSERT_EQ(dst[i], expected)
              << bodies[b].name << " count " << count << " offset " << offset << " element " << i;
        }
      }
  }
}

}  // namespace

TEST(ElementwiseAbs, EveryBodyClearsOnlyTheSignBitF32) {
  // Bits appears in no parameter, so it cannot be deduced and both types are named.
  checkBodies<float, uint32_t>(floatBodies, std::size(floatBodies));
}

TEST(ElementwiseAbs, EveryBodyClearsOnlyTheSignBitF64) {
  checkBodies<double, uint64_t>(doubleBodies, std::size(doubleBodies));
}

TEST(ElementwiseAbs, InPlace) {
  for (const auto& body : doubleBodies) {
    if (!body.available)
      continue;
    // Five doubles are one 256-bit vector and a remainder of one, so both paths read and write the
    // same memory.
    std::vector<double> data = {-0.0, -3.5, 2.0, -1e300, 7.0};
    body.body(data.data(), data.data(), data.size());
    EXPECT_EQ(data, (std::vector<double>{0.0, 3.5, 2.0, 1e300, 7.0})) << body.name;
    // The vector comparison above treats -0.0 and 0.0 as equal, so the sign of the first element
    // needs its own check.
    EXPECT_FALSE(std::signbit(data[0])) << body.name;
  }
}

TEST(ElementwiseAbs, ExportClearsTheSignWithEitherBody) {
  zorvan_m_init();
  // The pass with the option off runs on every processor, the other only where AVX exists.
  for (int avx : {1, 0}) {
    if (avx == 1 && !hasAvx())
      continue;
    ASSERT_EQ(zorvan_m_setopt(ZORVAN_M_OPTION_AVX, avx), 0);
    EXPECT_EQ(g_kernelTable.absF32.load(), avx ? absF32Avx : absF32Generic);
    EXPECT_EQ(g_kernelTable.absF64.load(), avx ? absF64Avx : absF64Generic);

    const float negativeZero = -0.0f;
    // Starts at a value that is not the answer, so a call that wrote nothing would fail.
    float f = -1;
    EXPECT_EQ(zorvan_m_abs_f32(&negativeZero, &f, 1), 0);
    EXPECT_EQ(std::bit_cast<uint32_t>(f), 0u);  // +0.0

    // Only the top bit may change: the leading 0xFFF8 becomes 0x7FF8 and the payload 0x1234 stays.
    const double payloadNaN = std::bit_cast<double>(0xFFF8000000001234ull);
    double d = 0;
    EXPECT_EQ(zorvan_m_abs_f64(&payloadNaN, &d, 1), 0);
    EXPECT_EQ(std::bit_cast<uint64_t>(d), 0x7FF8000000001234ull);
    // With a count of zero the pointers are not used, so null is accepted and reported as success.
    EXPECT_EQ(zorvan_m_abs_f64(nullptr, nullptr, 0), 0);
  }
  zorvan_m_fini();
}

TEST(ElementwiseAbs, AvxOptionAloneChoosesTheBody) {
  if (!hasAvx())
    GTEST_SKIP() << "no AVX";
  zorvan_m_init();
  // The vector options of the conversions leave the absolute value alone.
  ASSERT_EQ(zorvan_m_setopt(ZORVAN_M_OPTION_AVX, 0), 0);
  // The results are not checked, because a processor with AVX may lack AVX2 or FMA3. The
  // expectation below holds whether or not these options come on.
  zorvan_m_setopt(ZORVAN_M_OPTION_AVX2, 1);
  zorvan_m_setopt(ZORVAN_M_OPTION_FMA3, 1);
  EXPECT_EQ(g_kernelTable.absF32.load(), absF32Generic);
  ASSERT_EQ(zorvan_m_setopt(ZORVAN_M_OPTION_AVX, 1), 0);
  EXPECT_EQ(g_kernelTable.absF64.load(), absF64Avx);
  zorvan_m_fini();
}
