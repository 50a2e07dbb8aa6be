#pragma once

#include "support/heap_bytes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace Zorvan::Test {

// The largest growth of the heap over what it held when the watch began,
// sampled every few milliseconds on a thread of its own until stop.
class HeapGrowthWatch {
public:
  HeapGrowthWatch() : m_start(heapBytes()), m_thread([this] { watch(); }) {}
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
      const uint64_t now = heapBytes();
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
