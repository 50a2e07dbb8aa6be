#pragma once

#include <cstdint>

namespace Zorvan::Core {

// Feature flags in the order in which they are stored.
enum class CpuFeature : uint8_t {
  SSE, SSE2, SSE3, SSSE3, SSE41, SSE42, AVX, AVX2,
  AVX512F, AVX512DQ, AVX512IFMA, AVX512PF, AVX512ER, AVX512CD, AVX512BW, AVX512VL,
  AVX5124NNIW, AVX5124FMAPS, AVX512FP16, AVX512VBMI, AVX512VBMI2, AVX512VNNI,
  AVX512BITALG, AVX512VPOPCNTDQ, AVX512BF16, FMA3, NEON,
  Count
};
constexpr int cpuFeatureCount = static_cast<int>(CpuFeature::Count);

// The processor's answers that the detection reads. xcr0 is only consulted
// when leaf 1 reports OSXSAVE.
struct CpuidWords {
  uint32_t maxLeaf = 0;
  uint32_t leaf1Ecx = 0, leaf1Edx = 0;
  uint32_t leaf7Ebx = 0, leaf7Ecx = 0, leaf7Edx = 0;
  uint32_t leaf7Sub1Eax = 0;
  uint64_t xcr0 = 0;
};

CpuidWords readCpuid();

// Writes into flags what the detection writes for these words; flags it does
// not reach (all of them when maxLeaf is 0, the leaf-7 ones when maxLeaf < 7)
// keep their previous values.
void detectCpuFeatures(const CpuidWords& words, bool flags[cpuFeatureCount]);

// Runs the detection on this processor and publishes the flags.
void refreshCpuFeatures();
bool cpuHas(CpuFeature feature);

}  // namespace Zorvan::Core
