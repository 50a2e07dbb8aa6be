/*
 * Reads the processor's CPUID answers, reduces them to one boolean per CpuFeature and serves those
 * booleans to C++ and C callers. refreshCpuFeatures ties the steps together: readCpuid gathers the
 * raw words, detectCpuFeatures turns them into flags in a local array, and the result is published
 * in g_flags. cpuHas and the exported C functions only read g_flags, so they answer false until a
 * refresh has run.
 */
#include "cpu_features.h"

#include <zorvan/core.h>

#include <atomic>
#include <cpuid.h>

namespace Zorvan::Core {
namespace {

// Indexed by the numeric value of CpuFeature. Static storage starts out false, and NEON stays
// false because neither bit table has an entry for it.
std::atomic<bool> g_flags[cpuFeatureCount];

// One table row: the flag to set, the CpuidWords member that holds its bit, and the position of
// the bit in that word.
struct FeatureBit {
  CpuFeature feature;
  uint32_t CpuidWords::*word;
  int bit;
};

constexpr FeatureBit leaf1Bits[] = {
  {CpuFeature::SSE, &CpuidWords::leaf1Edx, 25},
  {CpuFeature::SSE2, &CpuidWords::leaf1Edx, 26},
  {CpuFeature::SSE3, &CpuidWords::leaf1Ecx, 0},
  {CpuFeature::SSSE3, &CpuidWords::leaf1Ecx, 9},
  {CpuFeature::SSE41, &CpuidWords::leaf1Ecx, 19},
  {CpuFeature::SSE42, &CpuidWords::leaf1Ecx, 20},
  {CpuFeature::AVX, &CpuidWords::leaf1Ecx, 28},
  {CpuFeature::FMA3, &CpuidWords::leaf1Ecx, 12},
};

// Kept apart from the leaf 1 rows because these words are filled only when the processor reports
// leaf 7 or higher.
constexpr FeatureBit leaf7Bits[] = {
  {CpuFeature::AVX2, &CpuidWords::leaf7Ebx, 5},
  {CpuFeature::AVX512F, &CpuidWords::leaf7Ebx, 16},
  {CpuFeature::AVX512DQ, &CpuidWords::leaf7Ebx, 17},
  {CpuFeature::AVX512IFMA, &CpuidWords::leaf7Ebx, 21},
  {CpuFeature::AVX512PF, &CpuidWords::leaf7Ebx, 26},
  {CpuFeature::AVX512ER, &CpuidWords::leaf7Ebx, 27},
  {CpuFeature::AVX512CD, &CpuidWords::leaf7Ebx, 28},
  {CpuFeature::AVX512BW, &CpuidWords::leaf7Ebx, 30},
  {CpuFeature::AVX512VL, &CpuidWords::leaf7Ebx, 31},
  {CpuFeature::AVX5124NNIW, &CpuidWords::leaf7Edx, 2},
  {CpuFeature::AVX5124FMAPS, &CpuidWords::leaf7Edx, 3},
  {CpuFeature::AVX512FP16, &CpuidWords::leaf7Edx, 23},
  {CpuFeature::AVX512VBMI, &CpuidWords::leaf7Ecx, 1},
  {CpuFeature::AVX512VBMI2, &CpuidWords::leaf7Ecx, 6},
  {CpuFeature::AVX512VNNI, &CpuidWords::leaf7Ecx, 11},
  {CpuFeature::AVX512BITALG, &CpuidWords::leaf7Ecx, 12},
  {CpuFeature::AVX512VPOPCNTDQ, &CpuidWords::leaf7Ecx, 14},
  {CpuFeature::AVX512BF16, &CpuidWords::leaf7Sub1Eax, 5},
};

// Set when the operating system has enabled XGETBV; executing that instruction without it raises
// an invalid-opcode fault.
constexpr uint32_t osxsaveBit = 1u << 27;
// XCR0 bits 1 and 2: the operating system saves the XMM and the upper YMM registers.
constexpr uint64_t ymmStateMask = 0x6;
// The YMM bits plus bits 5, 6 and 7 for the AVX-512 mask and ZMM registers: 0x6 + 0xE0 = 0xE6.
constexpr uint64_t zmmStateMask = 0xE6;

void store(const FeatureBit& entry, const CpuidWords& words, bool flags[]) {
  // For AVX2 the leaf 7 EBX word is shifted right by 5 and its lowest bit kept. The flag is
  // written either way, so a 0 bit clears an earlier true.
  flags[static_cast<int>(entry.feature)] = ((words.*entry.word >> entry.bit) & 1) != 0;
}

void clear(bool flags[], std::initializer_list<CpuFeature> features) {
  for (CpuFeature feature : features)
    flags[static_cast<int>(feature)] = false;
}

}  // namespace

CpuidWords readCpuid() {
  CpuidWords words;
  unsigned eax, ebx, ecx, edx;
  __cpuid(0, eax, ebx, ecx, edx);
  words.maxLeaf = eax;
  if (words.maxLeaf == 0)
    return words;
  __cpuid_count(1, 0, eax, ebx, ecx, edx);
  words.leaf1Ecx = ecx;
  words.leaf1Edx = edx;
  if (words.leaf1Ecx & osxsaveBit) {
    uint32_t low, high;
    // ECX = 0 selects XCR0, which comes back split over EDX (high half) and EAX (low half).
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    words.xcr0 = (static_cast<uint64_t>(high) << 32) | low;
  }
  // Asking for a leaf above the maximum can return another leaf's data, so the words stay 0
  // instead.
  if (words.maxLeaf >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    words.leaf7Ebx = ebx;
    words.leaf7Ecx = ecx;
    words.leaf7Edx = edx;
    __cpuid_count(7, 1, eax, ebx, ecx, edx);
    words.leaf7Sub1Eax = eax;
  }
  return words;
}

void detectCpuFeatures(const CpuidWords& words, bool flags[cpuFeatureCount]) {
  if (words.maxLeaf == 0)
    return;
  for (const FeatureBit& entry : leaf1Bits)
    store(entry, words, flags);
  // A CPUID bit only says that the processor has the instructions; the system must also preserve
  // the wider registers. With XCR0 = 0x7 the YMM test passes (0x7 & 0x6 = 0x6) and the ZMM test
  // fails (0x7 & 0xE6 = 0x6).
  const bool osxsave = (words.leaf1Ecx & osxsaveBit) != 0;
  const bool ymmUsable = osxsave && (words.xcr0 & ymmStateMask) == ymmStateMask;
  const bool zmmUsable = osxsave && (words.xcr0 & zmmStateMask) == zmmStateMask;
  if (words.maxLeaf >= 7) {
    for (const FeatureBit& entry : leaf7Bits)
      store(entry, words, flags);
  }
  // Has to come after both table loops, which would set these flags again.
  if (!ymmUsable)
    clear(flags, {CpuFeature::AVX, CpuFeature::AVX2, CpuFeature::FMA3, CpuFeature::AVX512F,
                  CpuFeature::AVX512BW, CpuFeature::AVX512DQ});
  else if (!zmmUsable)
    clear(flags, {CpuFeature::AVX512F, CpuFeature::AVX512BW, CpuFeature::AVX512DQ});
}

void refreshCpuFeatures() {
  bool flags[cpuFeatureCount];
  // detectCpuFeatures leaves flags it does not reach untouched, so the array must start from the
  // published values rather than uninitialized memory.
  for (int i = 0; i < cpuFeatureCount; ++i)
    flags[i] = g_flags[i].load(std::memory_order_relaxed);
  detectCpuFeatures(readCpuid(), flags);
  for (int i = 0; i < cpuFeatureCount; ++i)
    g_flags[i].store(flags[i], std::memory_order_relaxed);
}

bool cpuHas(CpuFeature feature) {
  // Relaxed order is enough because each flag is an answer of its own and guards no other data.
  return g_flags[static_cast<int>(feature)].load(std::memory_order_relaxed);
}

}  // namespace Zorvan::Core

using Zorvan::Core::CpuFeature;
using Zorvan::Core::cpuHas;

// The first argument is pasted into the function name and the second picks the enumerator: (sse41,
// SSE41) defines zorvan_core_cpu_has_sse41.
#define ZORVAN_CPU_FEATURE_EXPORT(name, feature) \
  bool zorvan_core_cpu_has_##name(void) { return cpuHas(CpuFeature::feature); }

ZORVAN_CPU_FEATURE_EXPORT(sse, SSE)
ZORVAN_CPU_FEATURE_EXPORT(sse2, SSE2)
ZORVAN_CPU_FEATURE_EXPORT(sse3, SSE3)
ZORVAN_CPU_FEATURE_EXPORT(ssse3, SSSE3)
ZORVAN_CPU_FEATURE_EXPORT(sse41, SSE41)
ZORVAN_CPU_FEATURE_EXPORT(sse42, SSE42)
ZORVAN_CPU_FEATURE_EXPORT(avx, AVX)
ZORVAN_CPU_FEATURE_EXPORT(avx2, AVX2)
ZORVAN_CPU_FEATURE_EXPORT(avx512f, AVX512F)
ZORVAN_CPU_FEATURE_EXPORT(avx512dq, AVX512DQ)
ZORVAN_CPU_FEATURE_EXPORT(avx512ifma, AVX512IFMA)
ZORVAN_CPU_FEATURE_EXPORT(avx512pf, AVX512PF)
ZORVAN_CPU_FEATURE_EXPORT(avx512er, AVX512ER)
ZORVAN_CPU_FEATURE_EXPORT(avx512cd, AVX512CD)
ZORVAN_CPU_FEATURE_EXPORT(avx512bw, AVX512BW)
ZORVAN_CPU_FEATURE_EXPORT(avx512vl, AVX512VL)
ZORVAN_CPU_FEATURE_EXPORT(avx5124nniw, AVX5124NNIW)
ZORVAN_CPU_FEATURE_EXPORT(avx5124fmaps, AVX5124FMAPS)
ZORVAN_CPU_FEATURE_EXPORT(avx512fp16, AVX512FP16)
ZORVAN_CPU_FEATURE_EXPORT(avx512vbmi, AVX512VBMI)
ZORVAN_CPU_FEATURE_EXPORT(avx512vbmi2, AVX512VBMI2)
ZORVAN_CPU_FEATURE_EXPORT(avx512vnni, AVX512VNNI)
ZORVAN_CPU_FEATURE_EXPORT(avx512bitalg, AVX512BITALG)
ZORVAN_CPU_FEATURE_EXPORT(avx512vpopcntdq, AVX512VPOPCNTDQ)
ZORVAN_CPU_FEATURE_EXPORT(avx512bf16, AVX512BF16)
ZORVAN_CPU_FEATURE_EXPORT(fma3, FMA3)
ZORVAN_CPU_FEATURE_EXPORT(neon, NEON)
