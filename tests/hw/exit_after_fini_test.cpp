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

// Programs that return from main after their last fini while a server-added
// callback's device-list update still holds the library's state (see
// exit_after_fini_program.cpp): the update's end hands the teardown to a
// thread of its own, and exit runs while it may be under way. In a network
// namespace of the test's own, with servers still connecting when the
// update ends, so that the teardown has connects to end.
class ExitAfterFini : public testing::Test {
protected:
  void SetUp() override { m_world.setUp({.dropping = 8, .silent = 4}); }
  void TearDown() override { m_world.tearDown(); }

  DetectionWorld m_world;
};

TEST_F(ExitAfterFini, EveryExitWaitsForTheTeardownHandedOverAndEndsWell) {
  constexpr size_t kExits = 32;
  constexpr size_t kAtOnce = 16;
  constexpr int kLastDelayMs = 400;
  std::ostringstream failures;
  for (size_t first = 0; first < kExits; first += kAtOnce) {
    ASSERT_TRUE(m_world.whyNotIsolated().empty()) << m_world.whyNotIsolated();
    std::vector<std::unique_ptr<ChildProcess>> programs;
    std::vector<int> delays;
    for (size_t index = first; index < first + kAtOnce && index < kExits; ++index) {
      delays.push_back(static_cast<int>(index * kLastDelayMs / (kExits - 1)));
      programs.push_back(std::make_unique<ChildProcess>(
          std::vector<std::string>{EXIT_AFTER_FINI_PROGRAM, std::to_string(delays.back())}));
    }
    for (size_t index = 0; index < programs.size(); ++index) {
      ChildProcess& program = *programs[index];
      std::string seen;
      for (const char* expected : {"updating", "fini returned", "update returned"}) {
        const std::string line = program.readLine(std::chrono::seconds(60)).value_or("nothing");
        seen += " " + line;
        if (line != expected)
          break;
      }
      const int status = program.finish(std::chrono::seconds(60));
      if (status != 0)
        failures << "\n  " << delays[index] << " ms after the update: exit status " << status
                 << " (-1: killed by a signal, or not ended within 60 s); it said:" << seen;
    }
  }
  EXPECT_TRUE(failures.str().empty()) << "programs that did not end well:" << failures.str();
}

}  // namespace
