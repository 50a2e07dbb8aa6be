#pragma once

#include <cstdint>

namespace Zorvan::M::Trigger {

// The time condition of the kinds that measure a duration in samples. A
// duration is the difference of two indexes taken on their low 32 bits.
struct TimeQualifier {
  uint32_t kind;
  uint32_t t1;
  uint32_t t2;

  static uint32_t duration(uint64_t end, uint64_t start) {
    return static_cast<uint32_t>((end - start) & 0xFFFFFFFFu);
  }

  // Kinds other than 0 to 4 never pass: such a stream never fires.
  bool passes(uint32_t d) const {
    switch (kind) {
      case 0: return true;
      case 1: return d < t1;
      case 2: return d > t1;
      case 3: return t1 <= d && d <= t2;
      case 4: return d < t1 || d > t2;
      default: return false;
    }
  }
};

}  // namespace Zorvan::M::Trigger
