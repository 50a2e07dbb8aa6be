#include "detection_world.h"
#include "support/child_process.h"
#include "instrument_server.h"
#include "nwpeer/silent_listener.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <cstddef>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Zorvan::Test;

namespace {

// Programs that return from main right after their last fini while a
// callback of theirs is, or has just been, inside a device-list update (see
// exit_after_fini_program.cpp): made by main, at points spread over the
// update, the fini returns only once the callback has returned, and main
// frees the callback's data at once; made by that callback, the teardown it
// hands over is still under way as main returns, and exit waits for it;
// made by another thread while the callback holds on, main returns while
// that fini still waits, and exit waits for it and the teardown; made by
// another server's callback while the update waits, exit waits for the
// update's call to return and for the teardown that follows. Either way
// exit finds nothing of the library running at its end, and ends soon
// after the fini returned: exit waits for what it must, not for its
// bound. In a network namespace of the test's own, with servers still
// connecting, so that the update waits for them and the teardown has
// connects to end.
class ExitAfterFini : public testing::Test {
protected:
  void SetUp() override { m_world.setUp({.dropping = 8, .silent = 4}); }
  void TearDown() override { m_world.tearDown(); }

  struct Run {
    std::vector<std::string> arguments;
    // The lines it must say, in order, before the time its exit took.
    std::vector<std::string> lines;
    // How long its exit may take after the fini returned: what it waits for
    // and much slack, far less than exit's own bound (30 s).
    std::chrono::seconds exitAfterFini{10};
  };

  // Starts the programs at once and says what each did that it should not;
  // empty when every one said its lines and exited 0.
  std::string failuresOf(const std::vector<Run>& runs) {
    if (const std::string why = m_world.whyNotIsolated(); !why.empty())
      return "\n  not isolated any more: " + why;
    std::vector<std::unique_ptr<ChildProcess>> programs;
    for (const Run& run : runs) {
      std::vector<std::string> argv{EXIT_AFTER_FINI_PROGRAM};
      argv.insert(argv.end(), run.arguments.begin(), run.arguments.end());
      programs.push_back(std::make_unique<ChildProcess>(argv));
    }
    std::ostringstream failures;
    for (size_t index = 0; index < programs.size(); ++index) {
      ChildProcess& program = *programs[index];
      std::string seen;
      bool inOrder = true;
      for (const std::string& expected : runs[index].lines) {
        const std::string line = program.readLine(std::chrono::seconds(60)).value_or("nothing");
        seen += " / " + line;
        if (line != expected) {
          inOrder = false;
          break;
        }
      }
      long exitMilliseconds = -1;
      if (inOrder) {
        const std::string line = program.readLine(std::chrono::seconds(60)).value_or("nothing");
        seen += " / " + line;
        std::sscanf(line.c_str(), "exit ended %ld ms after the fini returned", &exitMilliseconds);
      }
      const bool exitInTime =
          exitMilliseconds >= 0 &&
          std::chrono::milliseconds(exitMilliseconds) <= runs[index].exitAfterFini;
      const int status = program.finish(std::chrono::seconds(60));
      if (status != 0 || !inOrder || !exitInTime) {
        failures << "\n  ";
        for (const std::string& argument : runs[index].arguments)
          failures << argument << ' ';
        failures << ": exit status " << status
                 << " (-1: killed by a signal, or not ended within 60 s); it said" << seen;
      }
    }
    return failures.str();
  }

  static constexpr const char* kNothingLeft = "nothing of the library runs at exit";

  DetectionWorld m_world;
};

TEST_F(ExitAfterFini, EveryExitAfterTheLastFiniEndsWell) {
  constexpr const char* kModes[] = {"main", "callback", "thread"};
  constexpr size_t kModeCount = std::size(kModes);
  constexpr size_t kExits = 36;
  constexpr size_t kAtOnce = 18;
  constexpr int kLastDelayMs = 400;
  std::string failures;
  for (size_t first = 0; first < kExits; first += kAtOnce) {
    std::vector<Run> runs;
    for (size_t index = first; index < first + kAtOnce && index < kExits; ++index) {
      // Every delay every way.
      const std::string mode = kModes[index % kModeCount];
      const std::string delay =
          std::to_string(index / kModeCount * kLastDelayMs / (kExits / kModeCount - 1));
      runs.push_back({{mode, delay}, {"updating", "update returned", "fini returned", kNothingLeft}});
    }
    failures += failuresOf(runs);
  }
  EXPECT_TRUE(failures.empty()) << "programs that did not end well:" << failures;
}

// The update's call is held by a connect that never ends in time (11 s),
// far past main's return: the program's exit must wait for it and for the
// teardown, however the machine schedules.
TEST_F(ExitAfterFini, ExitWaitsForAnotherCallbacksCallAfterAFiniInsideACallback) {
  constexpr size_t kExits = 4;
  ASSERT_TRUE(m_world.whyNotIsolated().empty()) << m_world.whyNotIsolated();
  // The simulated server serves the library's instruments.
  zorvan_hw_init();
  std::string failures;
  {
    const Zorvan::Simulators::InstrumentServer second("127.0.0.1", 0);
    const SilentListener silent;
    const auto url = [](uint16_t port) { return "127.0.0.1:" + std::to_string(port); };
    // Exit waits for the rest of the update, up to 11 s.
    const std::vector<Run> runs(
        kExits, Run{{"other", "200", m_world.serverUrl(), url(second.port()), url(silent.port())},
                    {"updating", "fini returned", "update returned", kNothingLeft},
                    std::chrono::seconds(20)});
    failures = failuresOf(runs);
  }
  zorvan_hw_fini();
  EXPECT_TRUE(failures.empty()) << "programs that did not end well:" << failures;
}

// A fini made on another thread that cannot end, for a callback that never
// returns, after an earlier init and fini: exit waits for it once, for its
// bound of 30 s, not once for each fini that registered a wait, and then
// finds the library's threads left.
TEST_F(ExitAfterFini, ExitWaitsOnceWithinItsBoundForAFiniThatCannotEnd) {
  ASSERT_TRUE(m_world.whyNotIsolated().empty()) << m_world.whyNotIsolated();
  ChildProcess program({EXIT_AFTER_FINI_PROGRAM, "stuck", "0"});
  for (const char* expected : {"updating", "update returned", "library withdrawn"})
    ASSERT_EQ(program.readLine(std::chrono::seconds(60)).value_or("nothing"), expected);
  const std::string left = program.readLine(std::chrono::seconds(90)).value_or("nothing");
  EXPECT_EQ(left.rfind("threads of the library left at exit:", 0), 0u) << left;
  const std::string ended = program.readLine(std::chrono::seconds(10)).value_or("nothing");
  long milliseconds = -1;
  std::sscanf(ended.c_str(), "exit ended %ld ms after the fini returned", &milliseconds);
  EXPECT_GE(milliseconds, 29000) << ended << ": exit did not wait for the fini";
  EXPECT_LE(milliseconds, 45000) << ended << ": exit waited more than once";
  EXPECT_EQ(program.finish(std::chrono::seconds(30)), 3);
}

}  // namespace
