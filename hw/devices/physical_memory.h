#pragma once

#include <cstdint>

namespace Zorvan {

// The machine's installed memory in bytes, 0 when the system cannot tell.
// Asked afresh on every call, unless a test has installed a value.
uint64_t getPhysicalMemorySize() noexcept;

// Makes getPhysicalMemorySize answer a fixed value while it lives; for tests.
// Scopes nest; each restores what was there before it.
class ScopedPhysicalMemorySize {
public:
  explicit ScopedPhysicalMemorySize(uint64_t bytes) noexcept;
  ~ScopedPhysicalMemorySize();

  ScopedPhysicalMemorySize(const ScopedPhysicalMemorySize&) = delete;
  ScopedPhysicalMemorySize& operator=(const ScopedPhysicalMemorySize&) = delete;

private:
  uint64_t m_bytes;
  const uint64_t* m_previous;
};

}  // namespace Zorvan
