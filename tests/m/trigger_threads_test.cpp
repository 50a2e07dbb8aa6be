// Trigger streams on several threads at once, while another thread switches
// the options that choose the search bodies: every stream finds the trigger
// positions of the reference walk, whichever body each call runs.
#include "kernel_variants.h"
#include "trigger_kinds.h"
#include "trigger_reference.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

using namespace Zorvan::Test;

using TriggerThreads = StartedLibrarySuite<>;

// Each worker cuts the shared signal into blocks and carries one state pointer across them, so the
// triggers must match a walk over the uncut signal.
TEST_F(TriggerThreads, StreamsOnManyThreadsWhileTheOptionsChange) {
  std::mt19937 rng(17);
  std::vector<uint16_t> signal(20000);
  // Steps of 1 to 200 samples under fills of 200 leave no gaps. The values are 0, 20000, 40000 and
  // 60000, so 20000 falls between the levels 10000 and 30000 and makes runts possible.
  for (size_t i = 0; i < signal.size(); i += 1 + rng() % 200) {
    const uint16_t v = static_cast<uint16_t>(rng() % 4 * 20000);
    for (size_t k = i; k < signal.size() && k < i + 200; ++k)
      signal[k] = v;
  }
  const uint16_t levels[] = {30000, 10000};
  const Qualifier q{0, 0, 0};
  const TriggerKind kinds[] = {TriggerKind::EdgeRising, TriggerKind::WindowExit,
                               TriggerKind::PulseWidthPositive, TriggerKind::RuntAny};
  const uint16_t exitLevels[] = {45000, 50000, 15000, 10000};

  std::atomic<bool> stop{false};
  std::thread switcher([&] {
    const auto variants = kernelVariants();
    for (size_t k = 0; !stop.load(); ++k)
      useVariant(variants[k % variants.size()]);
  });
  std::vector<std::thread> workers;
  std::atomic<int> mismatches{0};
  for (const TriggerKind kind : kinds) {
    // kind is captured by value because the loop variable is gone before the thread ends.
    workers.emplace_back([&, kind] {
      const uint16_t* l = kind == TriggerKind::WindowExit ? exitLevels : levels;
      const auto want = referenceTriggers(kind, signal, l, q);
      for (int round = 0; round < 20; ++round) {
        std::vector<uint64_t> got;
        void* state = nullptr;
        // Block sizes run from 100 to 803, so the boundaries cut the signal at other places in
        // each round.
        const size_t block = 100 + 37 * round;
        for (size_t base = 0; base < signal.size(); base += block) {
          const uint64_t count = std::min(block, signal.size() - base);
          for (uint64_t position = 0;;) {
            callTrigger(kind, signal.data() + base, count, l, q, &position, &state);
            if (position >= count)
              break;
            // Positions count from the block start, hence the added base; the increment resumes
            // the search after the trigger.
            got.push_back(base + position++);
          }
        }
        zorvan_m_state_free(&state);
        // An empty reference also counts as a failure, since two empty lists would agree without
        // testing anything.
        if (got != want || want.empty())
          ++mismatches;
      }
    });
  }
  for (auto& w : workers)
    w.join();
  // Set only after the workers are joined, so the switching lasts as long as their calls.
  stop = true;
  switcher.join();
  EXPECT_EQ(mismatches.load(), 0);
}
