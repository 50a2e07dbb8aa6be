// The buffer pool: its memory limit, fixed per process at first use (each
// machine size is tried in a process of its own), what a pool is made of,
// and a producer and a consumer handing buffers over through their states.

#include "devices/buffer_pool.h"

#include "devices/physical_memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

using namespace Zorvan;

namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kGiB = 1ull << 30;

// In a fresh process: the limit on a machine of the given size, whether it
// stays when the machine's size seems to change, and how many buffers of
// the given size a pool of the given count gets (a size relative to the
// limit when relative is set: limit / size + extra bytes).
struct Probe {
  uint64_t physicalMemory;
  uint64_t size;
  uint16_t count;
  bool relative;
  uint64_t extra;
  const char* report;
};

[[noreturn]] void reportLimit(const Probe& probe) {
  uint64_t limit = 0;
  {
    const ScopedPhysicalMemorySize machine(probe.physicalMemory);
    limit = BufferPool::getMemoryLimit();
  }
  const ScopedPhysicalMemorySize other(64 * kGiB);
  const bool fixed = BufferPool::getMemoryLimit() == limit;
  const uint64_t size = probe.relative ? limit / probe.size + probe.extra : probe.size;
  const BufferPool pool(size, probe.count);
  std::fprintf(stderr, "limit %llu fixed %d count %u\n", static_cast<unsigned long long>(limit),
               fixed ? 1 : 0, pool.getCount());
  std::exit(0);
}

TEST(BufferPoolDeathTest, LimitIsAShareOfTheMachineFixedAtFirstUse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Probe probes[] = {
      // Unknown: 64 MiB, of which four quarters fit exactly.
      {0, 4, 4, true, 0, "limit 67108864 fixed 1 count 4\n"},
      // Below 512 MiB: 64 MiB; a byte more than a quarter leaves room for 3.
      {256 * kMiB, 4, 4, true, 1, "limit 67108864 fixed 1 count 3\n"},
      {512 * kMiB, 1000, 7, false, 0, "limit 67108864 fixed 1 count 7\n"},  // an eighth
      {1 * kGiB, 8 * kMiB, 50, false, 0, "limit 134217728 fixed 1 count 16\n"},
      {8 * kGiB, 1000, 7, false, 0, "limit 268435456 fixed 1 count 7\n"},  // at most 256 MiB
      {64 * kGiB, 1000, 7, false, 0, "limit 268435456 fixed 1 count 7\n"},
  };
  for (const Probe& probe : probes) {
    SCOPED_TRACE(probe.physicalMemory);
    EXPECT_EXIT(reportLimit(probe), testing::ExitedWithCode(0),
                std::string("^") + probe.report + "$");
  }
}

TEST(BufferPool, MakesZeroedFreeBuffersWithinTheLimit) {
  const uint64_t limit = BufferPool::getMemoryLimit();
  EXPECT_EQ(BufferPool::getMemoryLimit(), limit);
  BufferPool pool(1000, 5);
  ASSERT_EQ(pool.getCount(), 5u) << "a request within the limit keeps its count";
  for (uint16_t i = 0; i < pool.getCount(); ++i) {
    PoolBuffer& buffer = pool.getBuffer(i);
    EXPECT_EQ(buffer.data, std::vector<uint8_t>(1000, 0));
    EXPECT_EQ(buffer.state.load(), 0u);
  }
  EXPECT_EQ(pool.writeIndex, 0u);
  EXPECT_EQ(pool.writeOffset, 0u);
  EXPECT_EQ(pool.readIndex, 0u);
  EXPECT_NE(pool.getBuffer(0).data.data(), pool.getBuffer(1).data.data());
  EXPECT_EQ(BufferPool(1, 65535).getCount(), 65535u);
}

TEST(BufferPool, RefusesWhatMakesNoBuffer) {
  const uint64_t limit = BufferPool::getMemoryLimit();
  struct Case {
    uint64_t size;
    uint16_t count;
  };
  for (const Case c : {Case{0, 10}, Case{1000, 0}, Case{limit + 1, 1}, Case{UINT64_MAX, 65535}}) {
    SCOPED_TRACE(testing::Message() << c.size << " x " << c.count);
    try {
      BufferPool pool(c.size, c.count);
      ADD_FAILURE() << "a pool of " << pool.getCount();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "hier");
    }
  }
}

// The hand-over the network oscilloscope's receiving thread and its reader
// use: every byte written arrives, in order.
TEST(BufferPool, HandsBuffersFromOneThreadToAnother) {
  BufferPool pool(64, 4);
  constexpr int kBuffers = 2000;
  std::thread producer([&pool] {
    for (int n = 0; n < kBuffers; ++n) {
      PoolBuffer& buffer = pool.getBuffer(pool.writeIndex);
      uint32_t expected = 0;
      while (!buffer.state.compare_exchange_weak(expected, 1) && expected != 1) {
        expected = 0;
        std::this_thread::yield();
      }
      for (pool.writeOffset = 0; pool.writeOffset < buffer.data.size(); ++pool.writeOffset)
        buffer.data[pool.writeOffset] = static_cast<uint8_t>(n + pool.writeOffset);
      buffer.state = 2;
      pool.writeOffset = 0;
      pool.writeIndex = static_cast<uint16_t>((pool.writeIndex + 1) % pool.getCount());
    }
  });
  for (int n = 0; n < kBuffers; ++n) {
    PoolBuffer& buffer = pool.getBuffer(pool.readIndex);
    uint32_t full = 2;
    while (!buffer.state.compare_exchange_weak(full, 3)) {
      full = 2;
      std::this_thread::yield();
    }
    for (size_t i = 0; i < buffer.data.size(); ++i)
      ASSERT_EQ(buffer.data[i], static_cast<uint8_t>(n + i)) << "buffer " << n;
    buffer.state = 0;
    pool.readIndex = static_cast<uint16_t>((pool.readIndex + 1) % pool.getCount());
  }
  producer.join();
}

}  // namespace
