#pragma once

// The heap the process holds now, for tests that bound what a flood makes
// the library keep. Resident memory would count what a sanitizer keeps of
// freed blocks, which says nothing about the library.

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

// A sanitizer's allocator takes the place of malloc's, which then knows
// nothing of the program's blocks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZORVAN_TEST_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZORVAN_TEST_SANITIZER_HEAP 1
#endif
#endif
#if defined(ZORVAN_TEST_SANITIZER_HEAP)
#include <sanitizer/allocator_interface.h>
#endif

namespace Zorvan::Test {

inline uint64_t heapInUse() {
#if defined(ZORVAN_TEST_SANITIZER_HEAP)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// The largest growth of the heap over what it held when the watch began,
// sampled every few milliseconds on a thread of its own until stop.
class HeapGrowthWatch {
public:
  HeapGrowthWatch() : m_start(heapInUse()), m_thread([this] { watch(); }) {}
  ~HeapGrowthWatch() { stop(); }
  HeapGrowthWatch(const HeapGrowthWatch&) = delete;
  HeapGrowthWatch& operator=(const HeapGrowthWatch&) = delete;

  uint64_t stop() {
    m_stopped.store(true);
    if (m_thread.joinable())
      m_thread.join();
    return m_largest.load();
  }

private:
  void watch() {
    for (;;) {
      const uint64_t now = heapInUse();
      m_largest.store(std::max(m_largest.load(), now - std::min(now, m_start)));
      if (m_stopped.load())
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  const uint64_t m_start;
  std::atomic<uint64_t> m_largest{0};
  std::atomic<bool> m_stopped{false};
  std::thread m_thread;
};

}  // namespace Zorvan::Test
