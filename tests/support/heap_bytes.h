#pragma once

#include "support/address_sanitizer.h"

#include <malloc.h>

#include <cstdint>

#if defined(ZORVAN_TEST_ADDRESS_SANITIZER) && __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#define ZORVAN_TEST_HEAP_FROM_SANITIZER 1
#endif

namespace Zorvan::Test {

// The heap the process holds now. Resident memory would count what a
// sanitizer keeps of freed blocks, which says nothing about the code under
// test.
inline uint64_t heapBytes() {
#if defined(ZORVAN_TEST_HEAP_FROM_SANITIZER)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

inline double mebibytes(uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

}  // namespace Zorvan::Test
