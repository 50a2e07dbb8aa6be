#pragma once

#include "support/address_sanitizer.h"

#include <malloc.h>

#include <cstdint>

// A sanitizer's allocator takes the place of malloc's, which then knows
// nothing of the program's blocks.
#if defined(__SANITIZE_THREAD__)
#define ZORVAN_TEST_HEAP_FROM_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZORVAN_TEST_HEAP_FROM_SANITIZER 1
#endif
#endif
#if defined(ZORVAN_TEST_ADDRESS_SANITIZER)
#define ZORVAN_TEST_HEAP_FROM_SANITIZER 1
#endif
#if defined(ZORVAN_TEST_HEAP_FROM_SANITIZER)
#include <sanitizer/allocator_interface.h>
#endif

namespace Zorvan::Test {

// The heap the process holds now, for tests that bound what a flood makes
// the library keep. Resident memory would count what a sanitizer keeps of
// freed blocks, which says nothing about the code under test.
inline uint64_t heapBytes() {
#if defined(ZORVAN_TEST_HEAP_FROM_SANITIZER)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

inline double mebibytes(uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

}  // namespace Zorvan::Test
