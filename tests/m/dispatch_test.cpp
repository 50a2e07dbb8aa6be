// Which body the kernel table and the inline tests choose for which options.
#include "kernels/abs.h"
#include "kernels/convert.h"
#include "kernels/kernel_table.h"
#include "kernels/shift_clip.h"
#include "options.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace Zorvan::M;

namespace {

// All 22 slots, in slot order.
std::array<void*, 22> slots() {
  // Each slot has its own function pointer type, so the addresses are cast to void* to fit one
  // array that compares with ==.
  const KernelTable& t = g_kernelTable;
  auto p = [](auto& slot) { return reinterpret_cast<void*>(slot.load()); };
  // Tests pick entries by number: 0 and 1 are the absolute values, 2 to 9 convert to float, 10 to
  // 17 integers to double, 18 and 19 between float and double, 20 and 21 shift and clip. Moving an
  // entry here means changing those numbers too.
  return {p(t.absF32),        p(t.absF64),        p(t.convertI8F32),  p(t.convertI16F32),
          p(t.convertI32F32), p(t.convertI64F32), p(t.convertU8F32),  p(t.convertU16F32),
          p(t.convertU32F32), p(t.convertU64F32), p(t.convertI8F64),  p(t.convertI16F64),
          p(t.convertI32F64), p(t.convertI64F64), p(t.convertU8F64),  p(t.convertU16F64),
          p(t.convertU32F64), p(t.convertU64F64), p(t.convertF32F64), p(t.convertF64F32),
          p(t.shrClipU8),     p(t.shrClipU16)};
}

// Filled by position in both bodies() and dispatchedConversions(), so the field order must match
// the argument order there.
struct ConversionBodies {
  void* u8f32;
  void* u16f32;
  void* u8f64;
  void* u16f64;
};

// Expands the pack into the fields in order. Passing fewer than four bodies would still compile
// and leave the remaining fields null.
template <class... Bodies>
ConversionBodies bodies(Bodies... b) {
  return {reinterpret_cast<void*>(b)...};
}

// Takes the u8 and u16 sources from slots(): 6 and 7 convert to float, 14 and 15 to double.
ConversionBodies dispatchedConversions() {
  const auto s = slots();
  return {s[6], s[7], s[14], s[15]};
}

bool operator==(const ConversionBodies& a, const ConversionBodies& b) {
  return a.u8f32 == b.u8f32 && a.u16f32 == b.u16f32 && a.u8f64 == b.u8f64 && a.u16f64 == b.u16f64;
}

// These sets only take addresses, so building them runs no vector instruction and works on any
// processor the test starts on.
const ConversionBodies genericBodies =
    bodies(convertGeneric<uint8_t, float>, convertGeneric<uint16_t, float>,
           convertGeneric<uint8_t, double>, convertGeneric<uint16_t, double>);
const ConversionBodies sse42Bodies =
    bodies(convertU8F32Sse42, convertU16F32Sse42, convertU8F64Sse42, convertU16F64Sse42);
const ConversionBodies avxBodies = bodies(convertU8F32Avx, convertU16F32Avx, convertU8F64Avx, convertU16F64Avx);
const ConversionBodies avx2Bodies =
    bodies(convertU8F32Avx2Fma3, convertU16F32Avx2Fma3, convertU8F64Avx2Fma3, convertU16F64Avx2Fma3);
const ConversionBodies avx512Bodies =
    bodies(convertU8F32Avx512, convertU16F32Avx512, convertU8F64Avx512, convertU16F64Avx512);

// Asks about the processor, not the options, so the answer stays the same after a test has
// switched options off.
bool hasEverything() {
  for (Isa isa : {Isa::SSE42, Isa::AVX, Isa::AVX2FMA3, Isa::AVX512FCD}) {
    if (!processorHasIsa(isa))
      return false;
  }
  return true;
}

// The tests switch options off without restoring them. The fini after each one lets the next SetUp
// count as a first init again, so no test inherits another's options.
class Dispatch : public ::testing::Test {
protected:
  // Each test starts from a first init, which refreshes the options.
  void SetUp() override { zorvan_m_init(); }
  void TearDown() override { zorvan_m_fini(); }
};

}  // namespace

// A plain TEST rather than the fixture, whose SetUp would call init and fill the slots before they
// could be checked.
TEST(DispatchBeforeInit, SlotsHoldTheGenericBodies) {
  // No init has run in this process yet (this suite runs first).
  EXPECT_EQ(dispatchedConversions(), genericBodies);
  float out = 0;
  const uint8_t in = 255;
  // 255 * 0.5 - 1 = 126.5. Every step is exact in float, so the result can be compared with ==.
  EXPECT_EQ(zorvan_m_convert_u8f32(&in, &out, 1, 0.5f, -1.0f), 0);
  EXPECT_EQ(out, 126.5f);
}

// The steps are cumulative: each row is checked with the options of all earlier rows still off, so
// their order matters.
TEST_F(Dispatch, LastVariantWhoseOptionsAreOnWins) {
  if (!hasEverything())
    GTEST_SKIP() << "needs SSE4.2, AVX, AVX2, FMA3, AVX-512F and AVX-512CD";
  struct Step {
    int switchOff;  // 0: nothing, just after init
    ConversionBodies expected;
    void* shrClipU8;
  };
  // The conversions step down one level per row, while shift and clip moves only twice: it keeps
  // the AVX2 body when AVX512CD goes off, drops to SSE4.2 with FMA3, and stays there when AVX goes
  // off. Losing one option of a pair is enough to lose the body.
  const Step steps[] = {
      {0, avx512Bodies, reinterpret_cast<void*>(shrClipU8Avx2Fma3)},
      {ZORVAN_M_OPTION_AVX512CD, avx2Bodies, reinterpret_cast<void*>(shrClipU8Avx2Fma3)},
      {ZORVAN_M_OPTION_FMA3, avxBodies, reinterpret_cast<void*>(shrClipU8Sse42)},
      {ZORVAN_M_OPTION_AVX, sse42Bodies, reinterpret_cast<void*>(shrClipU8Sse42)},
      {ZORVAN_M_OPTION_SSE42, genericBodies, reinterpret_cast<void*>(shrClipGeneric<uint8_t>)},
  };
  for (const Step& step : steps) {
    if (step.switchOff != 0) {
      ASSERT_EQ(zorvan_m_setopt(step.switchOff, 0), 0);
    }
    EXPECT_EQ(dispatchedConversions(), step.expected) << "after switching off " << step.switchOff;
    EXPECT_EQ(slots()[20], step.shrClipU8) << "after switching off " << step.switchOff;
  }
}

TEST_F(Dispatch, Avx2WithoutAvxStillPicksTheAvx2BodiesButNotTheAvxAbsoluteValue) {
  if (!hasEverything())
    GTEST_SKIP() << "needs AVX2 and FMA3";
  // With everything on the table holds the AVX-512 conversions, so these have to be out of the way
  // before the AVX2 choice can show.
  ASSERT_EQ(zorvan_m_setopt(ZORVAN_M_OPTION_AVX512F, 0), 0);
  ASSERT_EQ(zorvan_m_setopt(ZORVAN_M_OPTION_AVX, 0), 0);
  EXPECT_EQ(dispatchedConversions(), avx2Bodies);
  // The absolute value follows the AVX option and has fallen back to generic, although AVX2 is
  // still on.
  EXPECT_EQ(slots()[0], reinterpret_cast<void*>(absF32Generic));
  EXPECT_EQ(slots()[1], reinterpret_cast<void*>(absF64Generic));
  EXPECT_EQ(slots()[21], reinterpret_cast<void*>(shrClipU16Avx2Fma3));
}

TEST_F(Dispatch, OptionsThatSelectNothingChangeNoSlot) {
  // Taken once, before the loop. The options stay off as the loop goes on, so each pass also
  // checks the combined effect of all earlier ones.
  const auto before = slots();
  for (int id : {ZORVAN_M_OPTION_SSE, ZORVAN_M_OPTION_SSE2, ZORVAN_M_OPTION_SSE3, ZORVAN_M_OPTION_SSSE3,
                 ZORVAN_M_OPTION_SSE41, ZORVAN_M_OPTION_AVX512BW, ZORVAN_M_OPTION_AVX512DQ,
                 ZORVAN_M_OPTION_NEON, ZORVAN_M_OPTION_IPP}) {
    // Switching off succeeds even for NEON and IPP, which the next test shows cannot be switched
    // on.
    EXPECT_EQ(zorvan_m_setopt(id, 0), 0) << id;
    EXPECT_EQ(slots(), before) << id;
  }
}

TEST_F(Dispatch, FailedSetoptLeavesEverySlot) {
  // Moves the options away from their state after init, so a failing call that reset them or chose
  // the slots afresh would be noticed.
  ASSERT_EQ(zorvan_m_setopt(ZORVAN_M_OPTION_SSE42, 0), 0);
  const auto before = slots();
  EXPECT_EQ(zorvan_m_setopt(ZORVAN_M_OPTION_NEON, 1), -1);
  EXPECT_EQ(zorvan_m_setopt(ZORVAN_M_OPTION_IPP, 1), -1);
  EXPECT_EQ(zorvan_m_setopt(13, 1), -1);
  EXPECT_EQ(slots(), before);
}

TEST_F(Dispatch, MultiplyAddFusesOnlyWithAvx2AndFma3) {
  if (!processorHasIsa(Isa::AVX2FMA3))
    GTEST_SKIP() << "needs AVX2 and FMA3";
  // 1/3 * 3 - 1 is 0 when the product is rounded first, not when fused.
  const float src32[9] = {1.0f / 3, 1.0f / 3, 1.0f / 3, 1.0f / 3, 1.0f / 3, 1.0f / 3, 1.0f / 3, 1.0f / 3, 1.0f / 3};
  // Nine floats and five doubles are one more than a 256-bit vector holds (8 and 4), so both the
  // vector loop and the remainder have work to do.
  const double src64[5] = {1.0 / 3, 1.0 / 3, 1.0 / 3, 1.0 / 3, 1.0 / 3};
  // In float, 1/3 is stored slightly high and the exact product with 3 is 1 + 2^-25. Rounding it
  // gives 1 and the result 0, while fusing keeps 2^-25. In double the fused result is -2^-54.
  auto run = [&](bool fused) {
    float out32[9];
    double out64[5];
    zorvan_m_mulc_addc_f32(src32, out32, 9, 3.0f, -1.0f);
    zorvan_m_mulc_addc_f64(src64, out64, 5, 3.0, -1.0);
    for (float v : out32)  // vector part and remainder alike
      EXPECT_EQ(v, fused ? std::fma(1.0f / 3, 3.0f, -1.0f) : 0.0f);
    for (double v : out64)
      EXPECT_EQ(v, fused ? std::fma(1.0 / 3, 3.0, -1.0) : 0.0);
  };
  // Guards the test itself: if the fused value were 0 too, the two outcomes could not be told
  // apart.
  ASSERT_NE(std::fma(1.0f / 3, 3.0f, -1.0f), 0.0f);
  run(true);
  ASSERT_EQ(zorvan_m_setopt(ZORVAN_M_OPTION_FMA3, 0), 0);
  run(false);  // SSE4.2 body
  // FMA3 comes back on before AVX2 goes off, so this run shows that FMA3 without AVX2 does not
  // fuse either.
  ASSERT_EQ(zorvan_m_setopt(ZORVAN_M_OPTION_FMA3, 1), 0);
  ASSERT_EQ(zorvan_m_setopt(ZORVAN_M_OPTION_AVX2, 0), 0);
  run(false);
  ASSERT_EQ(zorvan_m_setopt(ZORVAN_M_OPTION_SSE42, 0), 0);
  run(false);  // generic body
}
