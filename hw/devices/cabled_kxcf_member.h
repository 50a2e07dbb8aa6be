#pragma once

#include <cstdint>

namespace Zorvan {

// What a cabled combination of the two bus-synchronised families needs of
// a member beyond the oscilloscope interface. The drivers of those families
// implement it; a combination finds it by a run-time type test.
class CabledKXCFMember {
public:
  enum class Kind { KXC, KXF };

  virtual ~CabledKXCFMember() = default;

  virtual Kind getCabledKind() const = 0;
  // The 16-bit synchronisation position of the oldest record, widened.
  virtual uint32_t getSyncPosition() = 0;
  virtual uint32_t getSamplesPerClock() = 0;
};

}  // namespace Zorvan
