#pragma once
// The kernel bodies that a test can switch between through libzorvan-m's
// option flags, limited to those this processor can run. Linking this file
// keeps libzorvan-m started for the whole test program.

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
void useVariant(const KernelVariant& variant);

}  // namespace Zorvan::Test
