#pragma once
// The kernel bodies that a test can switch between through libzorvan-m's
// option flags, limited to those this processor can run.

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace Zorvan::Test {

struct KernelVariant {
  std::string name;
  bool sse42;
  bool avx;
  bool avx2;  // with FMA3
};

inline void PrintTo(const KernelVariant& variant, std::ostream* out) { *out << variant.name; }

// generic first, then every vector variant that the processor offers.
std::vector<KernelVariant> kernelVariants();

// Sets the option flags so that the next kernel calls use this variant.
// Only while libzorvan-m is started (see StartedLibrarySuite).
void useVariant(const KernelVariant& variant);

// The fixture of a suite whose tests switch variants: the options can be
// switched on only while libzorvan-core knows the processor's features, that
// is while libzorvan-m is started. The library is started for the suite
// only, so that tests of other suites in the same program see it stopped.
template <class Base = ::testing::Test>
class StartedLibrarySuite : public Base {
public:
  static void SetUpTestSuite() { zorvan_m_init(); }
  static void TearDownTestSuite() { zorvan_m_fini(); }
};

}  // namespace Zorvan::Test
