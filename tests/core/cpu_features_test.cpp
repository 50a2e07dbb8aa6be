/*
 * Checks CPU feature detection from two sides. The exported queries are compared with the flags
 * that the kernel lists, which ties the results to the real machine. The pure step,
 * detectCpuFeatures, is fed hand-made CPUID words, so its rules are tested whatever processor runs
 * the tests. The query tests share the library's global state: the first one needs it
 * uninitialised, and the later ones pair init with fini.
 */
#include "cpu_features.h"

#include <zorvan/core.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

using namespace Zorvan::Core;

namespace {

// Ties one feature to its exported query and to the name that the kernel prints, so that one loop
// can compare all three views.
struct ExportedFlag {
  CpuFeature feature;
  bool (*query)();
  const char* procName;  // the kernel's /proc/cpuinfo name
};

// The kernel's spelling differs from the enum in places: SSE3 is listed as "pni" and FMA3 as
// "fma". The x86 flags line has no "neon" entry, so that row expects false there.
const ExportedFlag exportedFlags[] = {
  {CpuFeature::SSE, zorvan_core_cpu_has_sse, "sse"},
  {CpuFeature::SSE2, zorvan_core_cpu_has_sse2, "sse2"},
  {CpuFeature::SSE3, zorvan_core_cpu_has_sse3, "pni"},
  {CpuFeature::SSSE3, zorvan_core_cpu_has_ssse3, "ssse3"},
  {CpuFeature::SSE41, zorvan_core_cpu_has_sse41, "sse4_1"},
  {CpuFeature::SSE42, zorvan_core_cpu_has_sse42, "sse4_2"},
  {CpuFeature::AVX, zorvan_core_cpu_has_avx, "avx"},
  {CpuFeature::AVX2, zorvan_core_cpu_has_avx2, "avx2"},
  {CpuFeature::AVX512F, zorvan_core_cpu_has_avx512f, "avx512f"},
  {CpuFeature::AVX512DQ, zorvan_core_cpu_has_avx512dq, "avx512dq"},
  {CpuFeature::AVX512IFMA, zorvan_core_cpu_has_avx512ifma, "avx512ifma"},
  {CpuFeature::AVX512PF, zorvan_core_cpu_has_avx512pf, "avx512pf"},
  {CpuFeature::AVX512ER, zorvan_core_cpu_has_avx512er, "avx512er"},
  {CpuFeature::AVX512CD, zorvan_core_cpu_has_avx512cd, "avx512cd"},
  {CpuFeature::AVX512BW, zorvan_core_cpu_has_avx512bw, "avx512bw"},
  {CpuFeature::AVX512VL, zorvan_core_cpu_has_avx512vl, "avx512vl"},
  {CpuFeature::AVX5124NNIW, zorvan_core_cpu_has_avx5124nniw, "avx512_4vnniw"},
  {CpuFeature::AVX5124FMAPS, zorvan_core_cpu_has_avx5124fmaps, "avx512_4fmaps"},
  {CpuFeature::AVX512FP16, zorvan_core_cpu_has_avx512fp16, "avx512_fp16"},
  {CpuFeature::AVX512VBMI, zorvan_core_cpu_has_avx512vbmi, "avx512vbmi"},
  {CpuFeature::AVX512VBMI2, zorvan_core_cpu_has_avx512vbmi2, "avx512_vbmi2"},
  {CpuFeature::AVX512VNNI, zorvan_core_cpu_has_avx512vnni, "avx512_vnni"},
  {CpuFeature::AVX512BITALG, zorvan_core_cpu_has_avx512bitalg, "avx512_bitalg"},
  {CpuFeature::AVX512VPOPCNTDQ, zorvan_core_cpu_has_avx512vpopcntdq, "avx512_vpopcntdq"},
  {CpuFeature::AVX512BF16, zorvan_core_cpu_has_avx512bf16, "avx512_bf16"},
  {CpuFeature::FMA3, zorvan_core_cpu_has_fma3, "fma"},
  {CpuFeature::NEON, zorvan_core_cpu_has_neon, "neon"},
};

// The enum value is the index into the array, so flags must have cpuFeatureCount elements.
bool flagOf(const bool flags[], CpuFeature feature) { return flags[static_cast<int>(feature)]; }

// A processor that reports every feature of the table.
CpuidWords everything(uint64_t xcr0) {
  // The CPUID bits are all set here and xcr0 is left to the caller, so a test can vary the
  // operating system's part alone.
  CpuidWords words;
  // The leaf 7 words count only if the highest leaf reaches 7; with 1 they are ignored, as the
  // last test in this group shows.
  words.maxLeaf = 7;
  words.leaf1Ecx = ~0u;
  words.leaf1Edx = ~0u;
  words.leaf7Ebx = ~0u;
  words.leaf7Ecx = ~0u;
  words.leaf7Edx = ~0u;
  words.leaf7Sub1Eax = ~0u;
  words.xcr0 = xcr0;
  return words;
}

// Returns the flags of the first processor listed, as a set of whole words. Whole words matter
// because "avx" is also the start of "avx2". The result is empty if the file can't be read or has
// no such line.
std::set<std::string> procCpuFlags() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    // rfind with position 0 tests only for a prefix, so "flags" later in a line doesn't match.
    if (line.rfind("flags", 0) == 0) {
      std::istringstream words(line.substr(line.find(':') + 1));
      return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    }
  }
  return {};
}

}  // namespace

// Must stay the first test of this program: nothing has initialised the
// library yet.
TEST(CpuFeatures, AllFalseBeforeInit) {
  for (const ExportedFlag& flag : exportedFlags)
    EXPECT_FALSE(flag.query()) << flag.procName;
}

TEST(CpuFeatures, MatchTheKernelsView) {
  zorvan_core_init();
  const std::set<std::string> proc = procCpuFlags();
  // With an empty set the loop would expect false for every row, so stop here with a clearer
  // failure.
  ASSERT_FALSE(proc.empty());
  for (const ExportedFlag& flag : exportedFlags)
    EXPECT_EQ(flag.query(), proc.count(flag.procName) == 1) << flag.procName;
  zorvan_core_fini();
}

TEST(CpuFeatures, ReinitGivesTheSameFlags) {
  zorvan_core_init();
  // Left uninitialised: both loops walk the same table, so only elements written by the first are
  // read by the second.
  bool before[cpuFeatureCount];
  for (const ExportedFlag& flag : exportedFlags)
    before[static_cast<int>(flag.feature)] = flag.query();
  // Brings the reference count back to zero, so the next init is a first init again and not just a
  // nested one.
  zorvan_core_fini();
  zorvan_core_init();
  for (const ExportedFlag& flag : exportedFlags)
    EXPECT_EQ(flag.query(), before[static_cast<int>(flag.feature)]) << flag.procName;
  zorvan_core_fini();
}

// Sets a single bit in otherwise zero words and expects exactly one flag. AVX, AVX2, FMA3,
// AVX512F, AVX512DQ and AVX512BW are absent because one bit can't turn them on: they also need
// operating system state, which the next test covers.
TEST(CpuFeatures, EachTableBitSetsOnlyItsFlag) {
  struct Case {
    // A pointer to member picks the register word, so one loop can serve all the leaves.
    uint32_t CpuidWords::*word;
    int bit;
    CpuFeature feature;
  };
  const Case cases[] = {
    {&CpuidWords::leaf1Edx, 25, CpuFeature::SSE}, {&CpuidWords::leaf1Edx, 26, CpuFeature::SSE2},
    {&CpuidWords::leaf1Ecx, 0, CpuFeature::SSE3}, {&CpuidWords::leaf1Ecx, 9, CpuFeature::SSSE3},
    {&CpuidWords::leaf1Ecx, 19, CpuFeature::SSE41}, {&CpuidWords::leaf1Ecx, 20, CpuFeature::SSE42},
    {&CpuidWords::leaf7Ebx, 21, CpuFeature::AVX512IFMA}, {&CpuidWords::leaf7Ebx, 26, CpuFeature::AVX512PF},
    {&CpuidWords::leaf7Ebx, 27, CpuFeature::AVX512ER}, {&CpuidWords::leaf7Ebx, 28, CpuFeature::AVX512CD},
    {&CpuidWords::leaf7Ebx, 31, CpuFeature::AVX512VL}, {&CpuidWords::leaf7Edx, 2, CpuFeature::AVX5124NNIW},
    {&CpuidWords::leaf7Edx, 3, CpuFeature::AVX5124FMAPS}, {&CpuidWords::leaf7Edx, 23, CpuFeature::AVX512FP16},
    {&CpuidWords::leaf7Ecx, 1, CpuFeature::AVX512VBMI}, {&CpuidWords::leaf7Ecx, 6, CpuFeature::AVX512VBMI2},
    {&CpuidWords::leaf7Ecx, 11, CpuFeature::AVX512VNNI}, {&CpuidWords::leaf7Ecx, 12, CpuFeature::AVX512BITALG},
    {&CpuidWords::leaf7Ecx, 14, CpuFeature::AVX512VPOPCNTDQ},
    {&CpuidWords::leaf7Sub1Eax, 5, CpuFeature::AVX512BF16},
  };
  for (const Case& c : cases) {
    CpuidWords words;
    words.maxLeaf = 7;
    // The constant is unsigned because bit 31, used for AVX512VL, doesn't fit a signed int.
    words.*c.word = 1u << c.bit;
    bool flags[cpuFeatureCount] = {};
    detectCpuFeatures(words, flags);
    // Looks at the whole array, so a bit that also sets a neighbouring flag is caught.
    for (int i = 0; i < cpuFeatureCount; ++i)
      EXPECT_EQ(flags[i], i == static_cast<int>(c.feature)) << "bit " << c.bit << " flag " << i;
  }
}

// Keeps the CPUID bits set and varies what the operating system saves. 0xE7 has bits 0 to 2 and 5
// to 7 set; 0x07 lacks the upper three, which costs AVX512F, DQ and BW; 0xE1 lacks bits 1 and 2,
// which costs AVX as well. VL and CD follow their CPUID bits alone and stay true in all four
// cases.
TEST(CpuFeatures, OperatingSystemStateRules) {
  struct Case {
    const char* name;
    CpuidWords words;
    bool avx, avx2, fma3, avx512f, avx512dq, avx512bw, avx512vl, avx512cd;
  };
  CpuidWords noOsxsave = everything(0xE7);
  // Bit 27 is OSXSAVE. xcr0 keeps its full value, so the case shows that xcr0 counts for nothing
  // while this bit is clear.
  noOsxsave.leaf1Ecx &= ~(1u << 27);
  const Case cases[] = {
    {"full state", everything(0xE7), true, true, true, true, true, true, true, true},
    {"no ZMM state", everything(0x07), true, true, true, false, false, false, true, true},
    {"ZMM bits without YMM", everything(0xE1), false, false, false, false, false, false, true, true},
    {"OSXSAVE clear", noOsxsave, false, false, false, false, false, false, true, true},
  };
  for (const Case& c : cases) {
    bool flags[cpuFeatureCount] = {};
    detectCpuFeatures(c.words, flags);
    EXPECT_EQ(flagOf(flags, CpuFeature::AVX), c.avx) << c.name;
    EXPECT_EQ(flagOf(flags, CpuFeature::AVX2), c.avx2) << c.name;
    EXPECT_EQ(flagOf(flags, CpuFeature::FMA3), c.fma3) << c.name;
    EXPECT_EQ(flagOf(flags, CpuFeature::AVX512F), c.avx512f) << c.name;
    EXPECT_EQ(flagOf(flags, CpuFeature::AVX512DQ), c.avx512dq) << c.name;
    EXPECT_EQ(flagOf(flags, CpuFeature::AVX512BW), c.avx512bw) << c.name;
    EXPECT_EQ(flagOf(flags, CpuFeature::AVX512VL), c.avx512vl) << c.name;
    EXPECT_EQ(flagOf(flags, CpuFeature::AVX512CD), c.avx512cd) << c.name;
    // SSE42 needs no extended state, so it must survive even the cases that switch AVX off.
    EXPECT_TRUE(flagOf(flags, CpuFeature::SSE42)) << c.name;
    EXPECT_FALSE(flagOf(flags, CpuFeature::NEON)) << c.name;
  }
}

TEST(CpuFeatures, LowMaximumLeafLeavesUnreachedFlagsAlone) {
  bool flags[cpuFeatureCount];
  // The words below are zero, so any write would store false; starting from true makes such a
  // write visible.
  std::fill(std::begin(flags), std::end(flags), true);
  CpuidWords none;  // highest leaf 0: nothing is written
  detectCpuFeatures(none, flags);
  for (bool flag : flags)
    EXPECT_TRUE(flag);

  CpuidWords leaf1Only = everything(0xE7);
  leaf1Only.maxLeaf = 1;
  // With these words zero, reading leaf 7 by mistake would clear the AVX512CD flag that is preset
  // to true below.
  leaf1Only.leaf7Ebx = leaf1Only.leaf7Ecx = 0;
  std::fill(std::begin(flags), std::end(flags), false);
  flags[static_cast<int>(CpuFeature::AVX512CD)] = true;
  detectCpuFeatures(leaf1Only, flags);
  // Proves that leaf 1 was evaluated, so the untouched flag after it isn't just the result of an
  // early return.
  EXPECT_TRUE(flagOf(flags, CpuFeature::AVX));
  EXPECT_TRUE(flagOf(flags, CpuFeature::AVX512CD)) << "leaf 7 not read, flag not written";
}
