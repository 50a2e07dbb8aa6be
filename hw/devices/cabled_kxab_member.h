#pragma once

#include <cstdint>

namespace Zorvan {

// What a combination of instruments cabled through their first external
// trigger input needs of a member beyond the oscilloscope interface. The
// drivers of those models implement it; a combination finds it by a
// run-time type test.
class CabledKXABMember {
public:
  enum class Kind { KXA, KXB };

  virtual ~CabledKXABMember() = default;

  virtual Kind getCabledKind() const = 0;
  // Where the next block read starts and the fixed distance between that
  // and the trigger address; the trigger address is their difference in
  // unsigned 32-bit arithmetic.
  virtual uint32_t getBlockReadStart() = 0;
  virtual uint32_t getFixedReadOffset() = 0;
  virtual void setTriggerAddress(uint32_t address) = 0;
};

}  // namespace Zorvan
