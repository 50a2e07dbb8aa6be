/*
 * Checks the chunk layout on its own, then the loop on a real pool: which indices run, how often
 * and on which thread. The pool cases share process-wide state (the thread count, the pool itself
 * and the forced concurrency), so they set it through startPool and the fixture undoes it after
 * each one. Bodies report through a Recorder or a counter, which the test reads once parallel_for
 * has returned.
 */
#include "library.h"
#include "parallel_for.h"

#include <zorvan/tp.h>

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

using namespace Zorvan::Tp;

namespace {

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

// Lists the plan's half-open ranges in chunk order, so that a gap, an overlap or an uneven split
// shows up in one comparison. Zero positions give zero chunks and an empty list.
Ranges chunksOf(uint64_t positions, uint64_t workers) {
  const ChunkPlan plan = planChunks(positions, workers);
  Ranges ranges;
  for (uint64_t k = 0; k < plan.chunks; ++k)
    ranges.emplace_back(plan.begin(k), plan.end(k));
  return ranges;
}

// Starts the pool with the given thread count and forces the loop's view of
// the hardware; undoes both at the end.
class PoolFixture : public ::testing::Test {
protected:
  // threads is the number of real pool threads, concurrency the worker count the loop plans with.
  // They are separate so that a test can plan for more workers than there are threads. The thread
  // count is set before the init that starts the pool.
  void startPool(unsigned threads, uint64_t concurrency) {
    setThreadCount(threads);
    zorvan_tp_init();
    setConcurrencyForTesting(concurrency);
  }
  void TearDown() override {
    // Zero ends the forcing, so the next test sees the hardware's own value again.
    setConcurrencyForTesting(0);
    zorvan_tp_fini();
    setThreadCount(0);
  }
};

// Counts calls per index and remembers which thread ran each one.
struct Recorder {
  explicit Recorder(uint64_t size) : calls(new std::atomic<int>[size]), threads(size) {
    // The counts are zeroed by hand because the default constructor of std::atomic does so only
    // since C++20.
    for (uint64_t i = 0; i < size; ++i)
      calls[i] = 0;
  }
  // calls is atomic so that an index run twice is counted even when two threads do it together.
  // threads needs no lock as long as each index runs once, since every call then writes its own
  // element. The index must be below the size given at construction.
  void operator()(uint64_t index) {
    calls[index].fetch_add(1);
    threads[index] = std::this_thread::get_id();
  }
  // This member makes a Recorder impossible to copy, so the loop has to take it by reference and
  // the counts land in the test's own object.
  std::unique_ptr<std::atomic<int>[]> calls;
  std::vector<std::thread::id> threads;
};

}  // namespace

TEST(ChunkPlan, ExamplesOfTheLayout) {
  struct Case {
    uint64_t positions, workers;
    Ranges expected;
  };
  // Ten positions over 4 workers give 2 each with 2 left over, so the first two chunks take 3 and
  // the others 2. More workers than positions make one chunk per position and no empty ones, and
  // zero workers count as one.
  const Case cases[] = {
      {10, 4, {{0, 3}, {3, 6}, {6, 8}, {8, 10}}},
      {2, 1, {{0, 2}}},
      {3, 8, {{0, 1}, {1, 2}, {2, 3}}},
      {7, 3, {{0, 3}, {3, 5}, {5, 7}}},
      {8, 8, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}}},
      {5, 0, {{0, 5}}},
      {0, 4, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chunksOf(c.positions, c.workers), c.expected)
        << c.positions << " positions over " << c.workers;
}

TEST(ChunkPlan, ConcurrencyFollowsTheAffinityMaskUnlessForced) {
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  EXPECT_EQ(concurrency(), static_cast<uint64_t>(CPU_COUNT(&mask)));
  setConcurrencyForTesting(3);
  EXPECT_EQ(concurrency(), 3u);
  setConcurrencyForTesting(0);
  EXPECT_GE(concurrency(), 1u);
}

TEST_F(PoolFixture, RangeFormVisitsTheSteppedIndices) {
  startPool(4, 4);
  struct Case {
    uint64_t start, end, step;
    std::vector<uint64_t> indices;
  };
  // The end is exclusive: from 2 in steps of 7, index 9 is left out when end is 9 and visited when
  // end is 10. A start at or past the end visits nothing instead of wrapping round in unsigned
  // arithmetic.
  const Case cases[] = {
      {0, 10, 3, {0, 3, 6, 9}},
      {5, 6, 1, {5}},
      {5, 5, 1, {}},
      {7, 3, 1, {}},
      {2, 9, 7, {2}},
      {2, 10, 7, {2, 9}},
      {0, 10, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    Recorder recorder(16);
    parallel_for(nullptr, c.start, c.end, c.step, recorder);
    std::vector<uint64_t> visited;
    for (uint64_t i = 0; i < 16; ++i) {
      ASSERT_LE(recorder.calls[i].load(), 1);
      if (recorder.calls[i].load() == 1)
        visited.push_back(i);
    }
    EXPECT_EQ(visited, c.indices) << c.start << ".." << c.end << " step " << c.step;
  }
}

TEST_F(PoolFixture, SingleIndexRunsOnTheCallingThread) {
  startPool(4, 4);
  Recorder recorder(8);
  parallel_for(nullptr, 5, 6, 1, recorder);
  EXPECT_EQ(recorder.calls[5].load(), 1);
  EXPECT_EQ(recorder.threads[5], std::this_thread::get_id());
}

TEST_F(PoolFixture, ZeroStepThrowsBeforeAnythingRuns) {
  startPool(2, 4);
  int calls = 0;
  auto body = [&calls](uint64_t) { ++calls; };
  try {
    parallel_for(nullptr, 0, 10, 0, body);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Invalid step");
  }
  EXPECT_THROW(parallel_for(nullptr, 0, Span{10}, 0, body), std::invalid_argument);
  EXPECT_EQ(calls, 0);
}

TEST_F(PoolFixture, EveryIndexRunsExactlyOnceForAnyWorkerCount) {
  startPool(3, 1);
  // The pool keeps three threads while the plan goes up to 16 workers, so some rounds make more
  // chunks than there are threads.
  for (uint64_t workers : {1, 2, 3, 4, 7, 8, 9, 16}) {
    setConcurrencyForTesting(workers);
    for (uint64_t count : {1, 2, 3, 7, 8, 9, 100, 1001}) {
      Recorder recorder(count);
      parallel_for(nullptr, 0, Span{count}, 1, recorder);
      for (uint64_t i = 0; i < count; ++i)
        ASSERT_EQ(recorder.calls[i].load(), 1) << "index " << i << " of " << count << ", W " << workers;
    }
  }
}

TEST_F(PoolFixture, CountFormWithAStepCoversTheSpan) {
  startPool(2, 4);
  Recorder recorder(40);
  parallel_for(nullptr, 3, Span{31}, 4, recorder);  // 3, 7, ..., 31: (31 - 1) / 4 + 1 = 8 indices
  for (uint64_t i = 0; i < 40; ++i)
    EXPECT_EQ(recorder.calls[i].load(), (i >= 3 && i <= 31 && (i - 3) % 4 == 0) ? 1 : 0) << i;
}

TEST_F(PoolFixture, CallingThreadRunsTheLastChunk) {
  startPool(4, 4);
  Recorder recorder(10);
  parallel_for(nullptr, 0, Span{10}, 1, recorder);
  // Ten positions over four workers end with the chunk [8, 10), which the loop keeps for the
  // caller.
  EXPECT_EQ(recorder.threads[8], std::this_thread::get_id());
  EXPECT_EQ(recorder.threads[9], std::this_thread::get_id());
}

TEST_F(PoolFixture, OneWorkerMeansNoTaskAndAllOnTheCaller) {
  startPool(4, 1);
  Recorder recorder(2);
  parallel_for(nullptr, 0, Span{2}, 1, recorder);
  EXPECT_EQ(recorder.threads[0], std::this_thread::get_id());
  EXPECT_EQ(recorder.threads[1], std::this_thread::get_id());
}

TEST_F(PoolFixture, NestedLoopsFinishOnAOneThreadPool) {
  startPool(1, 4);
  constexpr uint64_t outer = 9, inner = 13;
  Recorder recorder(outer * inner);
  // The only pool thread runs outer chunks that wait for inner ones, so this ends only if a
  // waiting thread runs queued tasks itself.
  parallel_for(nullptr, 0, Span{outer}, 1, [&recorder](uint64_t i) {
    parallel_for(nullptr, 0, Span{inner}, 1, [&recorder, i](uint64_t j) { recorder(i * inner + j); });
  });
  for (uint64_t i = 0; i < outer * inner; ++i)
    ASSERT_EQ(recorder.calls[i].load(), 1) << i;
}

TEST_F(PoolFixture, LoopsFromManyThreadsAtOnce) {
  startPool(2, 4);
  std::vector<std::thread> callers;
  std::atomic<uint64_t> sum{0};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&sum] {
      for (int round = 0; round < 20; ++round)
        parallel_for(nullptr, 1, 101, 1, [&sum](uint64_t i) { sum.fetch_add(i); });
    });
  }
  for (std::thread& caller : callers)
    caller.join();
  // 1 + 2 + ... + 100 is 5050, added 20 times by each of 4 threads.
  EXPECT_EQ(sum.load(), 4u * 20u * 5050u);
}

TEST_F(PoolFixture, ExceptionFromABodyArrivesAfterEveryChunkFinished) {
  startPool(3, 4);
  Recorder recorder(100);
  // A hundred positions over 4 workers are chunks of 25, so index 10 throws in a task and index 99
  // in the caller's own chunk. Two exceptions are raised, but the caller can receive just one.
  auto body = [&recorder](uint64_t i) {
    recorder(i);
    if (i == 10 || i == 99)
      throw std::runtime_error("body failed");
  };
  EXPECT_THROW(parallel_for(nullptr, 0, Span{100}, 1, body), std::runtime_error);
  // Each chunk stops at its throwing index; the others ran to their end.
  for (uint64_t i = 25; i < 99; ++i)
    ASSERT_EQ(recorder.calls[i].load(), 1) << i;
  // A count of zero shows that the tasks were deleted although the loop left by an exception.
  zorvan_tp_status status{};
  zorvan_tp_get_status(&status, sizeof status);
  EXPECT_EQ(status.task_count, 0u);
}
