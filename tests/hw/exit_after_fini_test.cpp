#include "detection_world.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Zorvan::Test;

namespace {

// Programs that return from main right after their last fini while a
// server-added callback is, or has just been, inside a device-list update
// (see exit_after_fini_program.cpp): made by main, at points spread over the
// update, the fini returns only once the callback has returned, and main
// frees the callback's data at once; made by the callback, the teardown it
// hands over is still under way as main returns, and exit waits for it.
// Either way exit finds nothing of the library running. In a network
// namespace of the test's own, with servers still connecting, so that the
// update waits for them and the teardown has connects to end.
class ExitAfterFini : public testing::Test {
protected:
  void SetUp() override { m_world.setUp({.dropping = 8, .silent = 4}); }
  void TearDown() override { m_world.tearDown(); }

  DetectionWorld m_world;
};

TEST_F(ExitAfterFini, EveryExitAfterTheLastFiniEndsWell) {
  constexpr size_t kExits = 32;
  constexpr size_t kAtOnce = 16;
  constexpr int kLastDelayMs = 400;
  std::ostringstream failures;
  for (size_t first = 0; first < kExits; first += kAtOnce) {
    ASSERT_TRUE(m_world.whyNotIsolated().empty()) << m_world.whyNotIsolated();
    std::vector<std::unique_ptr<ChildProcess>> programs;
    std::vector<std::string> runs;
    for (size_t index = first; index < first + kAtOnce && index < kExits; ++index) {
      // Every delay both ways.
      const std::string mode = index % 2 == 0 ? "main" : "callback";
      const std::string delay = std::to_string(index / 2 * kLastDelayMs / (kExits / 2 - 1));
      runs.push_back("fini by " + mode + ", delay " + delay + " ms");
      programs.push_back(std::make_unique<ChildProcess>(
          std::vector<std::string>{EXIT_AFTER_FINI_PROGRAM, mode, delay}));
    }
    for (size_t index = 0; index < programs.size(); ++index) {
      ChildProcess& program = *programs[index];
      std::string seen;
      bool inOrder = true;
      for (const char* expected : {"updating", "update returned", "fini returned"}) {
        const std::string line = program.readLine(std::chrono::seconds(60)).value_or("nothing");
        seen += " " + line;
        if (line != expected) {
          inOrder = false;
          break;
        }
      }
      const int status = program.finish(std::chrono::seconds(60));
      if (status != 0 || !inOrder)
        failures << "\n  " << runs[index] << ": exit status " << status
                 << " (-1: killed by a signal, or not ended within 60 s); it said:" << seen;
    }
  }
  EXPECT_TRUE(failures.str().empty()) << "programs that did not end well:" << failures.str();
}

}  // namespace
