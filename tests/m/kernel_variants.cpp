/*
 * Lists the kernel variants this processor can run and turns a chosen one into the library's
 * option flags.
 */
#include "kernel_variants.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

namespace Zorvan::Test {
namespace {

// A failed ASSERT_EQ leaves only this function, so useVariant still goes on to the remaining
// options.
void setOption(int id, bool on) {
  ASSERT_EQ(zorvan_m_setopt(id, on ? 1 : 0), 0) << "option " << id;
}

}  // namespace

std::vector<KernelVariant> kernelVariants() {
  std::vector<KernelVariant> variants{{"generic", false, false, false}};
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse4.2"))
    variants.push_back({"sse42", true, false, false});
  if (__builtin_cpu_supports("avx"))
    variants.push_back({"avx", true, true, false});
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
    variants.push_back({"avx2", true, true, true});
  return variants;
}

// Writes all four flags, off as well as on, so that nothing of the previous variant stays enabled.
// FMA3 follows avx2 because kernelVariants lists that entry only where both are supported.
void useVariant(const KernelVariant& variant) {
  setOption(ZORVAN_M_OPTION_SSE42, variant.sse42);
  setOption(ZORVAN_M_OPTION_AVX, variant.avx);
  setOption(ZORVAN_M_OPTION_AVX2, variant.avx2);
  setOption(ZORVAN_M_OPTION_FMA3, variant.avx2);
}

}  // namespace Zorvan::Test
