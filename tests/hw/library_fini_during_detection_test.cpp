#include "detection_world.h"
#include "support/threads.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

using namespace Zorvan::Test;

namespace {

// The servers the library added, as a caller's server-added callback sees
// them. The first one added once the last fini has begun takes a while, so
// that the teardown finds the callback busy: it must wait for the report
// that runs it to end, not just for the callback.
std::atomic<size_t> g_added{0};
std::atomic<bool> g_finiBegun{false};
std::atomic<bool> g_heldDuringFini{false};
void onServerAdded(void*, uint32_t handle) {
  g_added.fetch_add(1);
  if (g_finiBegun.load() && !g_heldDuringFini.exchange(true))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Calls the library, which the teardown may be waiting to tear down.
  zorvan_hw_object_close(handle);
}

// The last fini while detection lists servers: in a network namespace of the
// test's own, every probe is answered by hundreds of servers whose address
// drops every connect, servers that accept and never answer and one working
// simulated server, so that each fresh context lists several hundred servers
// in one burst. Every round finalises while such a burst is under way (or
// about to be): the teardown must stop the detection, and wait for the
// report it is making, before anything that report reaches is gone.
class FiniDuringDetection : public testing::Test {
protected:
  void SetUp() override { m_world.setUp({.dropping = kDropping, .silent = kSilent}); }
  void TearDown() override { m_world.tearDown(); }

  static constexpr size_t kDropping = 300;
  static constexpr size_t kSilent = 64;

  DetectionWorld m_world;
};

TEST_F(FiniDuringDetection, EveryLastFiniReturnsAndFreesNothingStillInUse) {
  constexpr int kRounds = 150;
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> pause(0, 50);
  size_t finisDuringABurst = 0;
  double longestFini = 0;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(m_world.whyNotIsolated().empty()) << m_world.whyNotIsolated();
    g_added.store(0);
    g_finiBegun.store(false);
    g_heldDuringFini.store(false);
    zorvan_hw_init();
    zorvan_hw_network_servers_set_callback_added(&onServerAdded, nullptr);
    ASSERT_EQ(zorvan_hw_network_set_auto_detect_enabled(1), 1);
    // Half the rounds end at a random moment, half once a burst has begun.
    if (round % 2 == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    } else {
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (g_added.load() < 8 && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    }
    const size_t added = g_added.load();
    finisDuringABurst += added > 0 && added < kDropping + kSilent + 1 ? 1 : 0;
    const auto start = std::chrono::steady_clock::now();
    expectReturnsWithin(
        std::chrono::seconds(60),
        [] {
          g_finiBegun.store(true);
          zorvan_hw_fini();
        },
        "the last fini while detection lists servers");
    longestFini = std::max(
        longestFini,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::printf("%d init/fini rounds, %zu ended during a burst of listings; longest fini %.2f s\n",
              kRounds, finisDuringABurst, longestFini);
  EXPECT_GT(finisDuringABurst, 0u) << "no round ended while servers were being listed";
}

}  // namespace
