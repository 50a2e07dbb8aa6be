// Callers change a demo channel's signal while its measurement task fills
// blocks: every fill reads one consistent set of parameters.
#include "demo/demo_signal_generator.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(DemoSignalThreads, ParametersChangeWhileBlocksAreFilled) {
  zorvan_m_init();
  Zorvan::DemoSignalGenerator g;
  g.setRange(-2, 2);
  g.setDataRawType(6, 0, 32768, 65535);
  g.setSampleRate(1e6);
  g.setNoiseEnabled(false);
  std::atomic<bool> done{false};
  std::thread caller([&] {
    for (int i = 0; !done; ++i) {
      g.setSignalType(static_cast<uint32_t>(i % 6));
      g.setAmplitude(0.5 + (i % 3) * 0.25);
      g.setFrequency(1000.0 + i % 7);
      g.setOffset((i % 5) * 0.1);
      g.setSymmetry(0.25 + (i % 2) * 0.5);
      g.setPhase((i % 4) * 0.25);
      (void)g.hasAmplitude();
    }
  });
  std::vector<uint16_t> block(4096);
  for (int k = 0; k < 200; ++k) {
    g.setStartPosition(0.5);
    const auto [low, high] = g.fill(block.data(), block.size());
    // A square's codes are its range; every other type stays inside it.
    for (uint16_t v : block) {
      ASSERT_GE(v, low - 0.5);
      ASSERT_LE(v, high + 0.5);
    }
  }
  done = true;
  caller.join();
  zorvan_m_fini();
}
