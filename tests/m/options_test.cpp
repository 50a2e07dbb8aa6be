/*
 * Checks the option interface of the zorvan_m library: the published table, reading and setting
 * flags, and how flags behave across starts and stops. The tests share process-wide state, since
 * options and loaded FFTW libraries outlive a single call, so each start must be paired with a
 * stop before the next test runs. The fixture does that pairing for tests that need one running
 * library, while the lifecycle and FFTW tests call init and fini themselves because the nesting is
 * what they examine. Expected CPU flags come from the core library's processor queries, so the
 * same tests hold on machines with different features.
 */
#include "spectral/fftw_library.h"

#include <zorvan/core.h>
#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The expectation is non-fatal, so after a refused read the caller still gets a value. Starting
// from -1 makes an unwritten result differ from both 0 and 1.
int option(int id) {
  int value = -1;
  EXPECT_EQ(zorvan_m_getopt(id, &value), 0) << "id " << id;
  return value;
}

// 13 is absent on purpose: the unknown-id test expects it to be refused like 0 or 19.
const std::vector<int> knownIds = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18};

// Snapshot of the flags in the order of knownIds, so two calls can be compared as whole vectors.
std::vector<int> allOptions() {
  std::vector<int> values;
  for (int id : knownIds)
    values.push_back(option(id));
  return values;
}

struct CpuOption {
  int id;
  bool (*processorHas)();
};
// Ids 10, 11 and 12 are left out because they stand for libraries and have no processor query to
// compare with.
const CpuOption cpuOptions[] = {
    {1, zorvan_core_cpu_has_sse},       {2, zorvan_core_cpu_has_sse2},
    {3, zorvan_core_cpu_has_sse3},      {4, zorvan_core_cpu_has_ssse3},
    {5, zorvan_core_cpu_has_sse41},     {6, zorvan_core_cpu_has_sse42},
    {7, zorvan_core_cpu_has_avx},       {8, zorvan_core_cpu_has_avx2},
    {9, zorvan_core_cpu_has_neon},      {14, zorvan_core_cpu_has_fma3},
    {15, zorvan_core_cpu_has_avx512f},  {16, zorvan_core_cpu_has_avx512bw},
    {17, zorvan_core_cpu_has_avx512dq}, {18, zorvan_core_cpu_has_avx512cd},
};

class Options : public ::testing::Test {
protected:
  void SetUp() override { zorvan_m_init(); }
  void TearDown() override { zorvan_m_fini(); }
};

}  // namespace

TEST(OptionTable, ListsTheOptionsInTableOrder) {
  const std::vector<std::pair<int, std::string>> expected = {
      {1, "Use SSE"},       {2, "Use SSE2"},       {3, "Use SSE3"},       {4, "Use SSSE3"},
      {5, "Use SSE4.1"},    {6, "Use SSE4.2"},     {7, "Use AVX"},        {8, "Use AVX2"},
      {15, "Use AVX-512F"}, {18, "Use AVX-512CD"}, {16, "Use AVX-512BW"}, {17, "Use AVX-512DQ"},
      {14, "Use FMA3"},     {9, "Use NEON"},       {10, "Use IPP"},       {11, "Use FFTW3"},
      {12, "Use FFTW3F"},
  };
  const zorvan_m_option* table = zorvan_m_getopt_list();
  // The same pointer must come back on a second call, so callers may keep it.
  ASSERT_EQ(table, zorvan_m_getopt_list());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(table[i].id, expected[i].first) << i;
    ASSERT_NE(table[i].name, nullptr) << i;
    EXPECT_EQ(table[i].name, expected[i].second) << i;
  }
  // The entry after the last option ends the list with id 0 and a null name, which lets callers
  // walk it without a count.
  EXPECT_EQ(table[expected.size()].id, 0);
  EXPECT_EQ(table[expected.size()].name, nullptr);
}

TEST(OptionTable, UnknownIdsAreRefusedAndChangeNothing) {
  // 13 lies in the gap between 12 and 14, 19 is just past the highest id, and 0 is the id of the
  // list's end marker.
  for (int id : {0, 13, 19, 20, -1, 1000}) {
    int value = 42;
    EXPECT_EQ(zorvan_m_getopt(id, &value), -1) << id;
    EXPECT_EQ(value, 42) << id;
    const std::vector<int> before = allOptions();
    EXPECT_EQ(zorvan_m_setopt(id, 1), -1) << id;
    EXPECT_EQ(zorvan_m_setopt(id, 0), -1) << id;
    EXPECT_EQ(allOptions(), before) << id;
  }
}

TEST_F(Options, FirstInitTakesTheProcessorsFeatures) {
  for (const CpuOption& cpu : cpuOptions)
    EXPECT_EQ(option(cpu.id), cpu.processorHas() ? 1 : 0) << "id " << cpu.id;
  EXPECT_EQ(option(ZORVAN_M_OPTION_IPP), 0);
  EXPECT_EQ(option(ZORVAN_M_OPTION_NEON), 0);
}

TEST_F(Options, CpuOptionSwitchesOffAndBackOn) {
  if (!zorvan_core_cpu_has_sse42())
    GTEST_SKIP() << "no SSE4.2";
  // Switching off and on again shows that the refusal logic looks at the processor and not at the
  // current flag.
  EXPECT_EQ(zorvan_m_setopt(ZORVAN_M_OPTION_SSE42, 0), 0);
  EXPECT_EQ(option(ZORVAN_M_OPTION_SSE42), 0);
  EXPECT_EQ(zorvan_m_setopt(ZORVAN_M_OPTION_SSE42, 7), 0);  // any non-zero value means on
  EXPECT_EQ(option(ZORVAN_M_OPTION_SSE42), 1);
}

TEST_F(Options, CpuOptionTheProcessorLacksIsRefused) {
  for (const CpuOption& cpu : cpuOptions) {
    const int expected = cpu.processorHas() ? 0 : -1;
    // Switching on an option that is already on succeeds with 0; only a missing processor feature
    // gives -1.
    EXPECT_EQ(zorvan_m_setopt(cpu.id, 1), expected) << "id " << cpu.id;
    EXPECT_EQ(option(cpu.id), cpu.processorHas() ? 1 : 0) << "id " << cpu.id;
  }
  // x86-64 never has NEON: the refusal path runs on every machine.
  EXPECT_EQ(zorvan_m_setopt(ZORVAN_M_OPTION_NEON, 1), -1);
  EXPECT_EQ(option(ZORVAN_M_OPTION_NEON), 0);
  EXPECT_EQ(zorvan_m_setopt(ZORVAN_M_OPTION_AVX512F, 1), zorvan_core_cpu_has_avx512f() ? 0 : -1);
  EXPECT_EQ(option(ZORVAN_M_OPTION_AVX512F), zorvan_core_cpu_has_avx512f() ? 1 : 0);
}

TEST_F(Options, IppCanNeverBeSwitchedOn) {
  EXPECT_EQ(zorvan_m_setopt(ZORVAN_M_OPTION_IPP, 1), -1);
  EXPECT_EQ(option(ZORVAN_M_OPTION_IPP), 0);
  // Switching off is accepted even though the option is already off and cannot be turned on.
  EXPECT_EQ(zorvan_m_setopt(ZORVAN_M_OPTION_IPP, 0), 0);
  EXPECT_EQ(option(ZORVAN_M_OPTION_IPP), 0);
}

TEST(OptionLifecycle, FirstInitRefreshesWhatACallerSwitchedOff) {
  zorvan_m_init();
  // On a processor without AVX this is 0, and the expectations below still hold.
  const int avx = option(ZORVAN_M_OPTION_AVX);
  EXPECT_EQ(zorvan_m_setopt(ZORVAN_M_OPTION_AVX, 0), 0);
  zorvan_m_init();  // not a first init: nothing is refreshed
  EXPECT_EQ(option(ZORVAN_M_OPTION_AVX), 0);
  zorvan_m_fini();
  zorvan_m_fini();
  EXPECT_EQ(option(ZORVAN_M_OPTION_AVX), 0);  // the stop leaves the flags
  zorvan_m_init();
  EXPECT_EQ(option(ZORVAN_M_OPTION_AVX), avx);
  zorvan_m_fini();
}

namespace {

// Exactly one of dbl and sgl is set in each case, and isLoaded() follows whichever it is.
struct FftwCase {
  const char* name;
  int id;
  Zorvan::M::lib::FftwLibrary<double>* dbl;
  Zorvan::M::lib::FftwLibrary<float>* sgl;
  bool isLoaded() const { return dbl ? dbl->isLoaded() : sgl->isLoaded(); }
};

class FftwOption : public ::testing::TestWithParam<FftwCase> {};

}  // namespace

TEST_P(FftwOption, LoadsDebiansLibraryAndKeepsItUntilTheLastFini) {
  const FftwCase& c = GetParam();
  zorvan_m_init();
  ASSERT_FALSE(c.isLoaded());
  EXPECT_EQ(option(c.id), 0);
  EXPECT_EQ(zorvan_m_setopt(c.id, 1), 0);
  EXPECT_EQ(option(c.id), 1);
  EXPECT_TRUE(c.isLoaded());
  // Clearing the flag only stops its use; the library stays loaded, so switching it on again
  // succeeds.
  EXPECT_EQ(zorvan_m_setopt(c.id, 0), 0);
  EXPECT_EQ(option(c.id), 0);
  EXPECT_TRUE(c.isLoaded());
  EXPECT_EQ(zorvan_m_setopt(c.id, 1), 0);
  EXPECT_EQ(option(c.id), 1);

  // The second init raises the nesting to two, so the first fini keeps the library and the second
  // one unloads it.
  zorvan_m_init();
  zorvan_m_fini();
  EXPECT_TRUE(c.isLoaded());
  zorvan_m_fini();
  EXPECT_FALSE(c.isLoaded());
  // A new start reads the flag from the (now unloaded) library.
  zorvan_m_init();
  EXPECT_EQ(option(c.id), 0);
  zorvan_m_fini();
}

INSTANTIATE_TEST_SUITE_P(Precisions, FftwOption,
                         ::testing::Values(FftwCase{"double", ZORVAN_M_OPTION_FFTW3,
                                                    &Zorvan::M::lib::fftw3::library(), nullptr},
                                           FftwCase{"single", ZORVAN_M_OPTION_FFTW3F, nullptr,
                                                    &Zorvan::M::lib::fftw3f::library()}),
                         [](const auto& info) { return std::string(info.param.name); });
