#include "spin_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using Zorvan::SpinBudget;
using namespace std::chrono_literals;

namespace {

struct SpinCase {
  const char* name;
  std::vector<SpinBudget::Duration> sleeps;  // one per wait, in order
  SpinBudget::Duration expected;             // the poll before the next wait
};

}  // namespace

TEST(SpinBudget, PollsLearnFromTheWaitsBefore) {
  const SpinCase cases[] = {
    {"a fresh thread polls the full time", {}, 50us},
    {"a wake-up the full poll would have caught keeps it", {0us, 0us}, 50us},
    {"a long sleep halves it", {1ms}, 25us},
    {"long sleeps only: no poll at all", {1ms, 1ms, 1ms, 1ms, 1ms, 1ms}, 0us},
    {"after that, a quick wake-up starts at the least poll", {1ms, 1ms, 1ms, 1ms, 1ms, 1ms, 10us},
     1us},
    {"quick wake-ups double it", {1ms, 1ms, 1ms, 1ms, 1ms, 1ms, 10us, 10us, 10us}, 4us},
    {"never beyond the full time", {1ms, 0us, 0us, 0us}, 50us},
    // A poll of 25 us, then 30 us asleep: the full poll would not have
    // caught it.
    {"the poll and the sleep together decide", {1ms, 30us}, 12500ns},
    {"a wake-up right after a full poll halves it", {1ns}, 25us},
  };
  for (const SpinCase& c : cases) {
    SpinBudget spin;
    for (SpinBudget::Duration slept : c.sleeps)
      spin.wokeAfter(slept);
    EXPECT_EQ(spin.next(), c.expected) << c.name;
  }
}
