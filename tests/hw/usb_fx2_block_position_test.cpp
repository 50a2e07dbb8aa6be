/*
 * Checks, without a unit, the arithmetic that places a block in memory, counts what is read of it
 * and turns a value into hundredths.
 */
#include "usb/fx2_block_position.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Zorvan;

namespace {

// The margin of 7 comes off first: a trigger at 50 leaves 43, one at 1000 is capped at the 100
// asked for, and one at 5 gives 0 instead of wrapping below zero.
TEST(Fx2TriggerPosition, ValidPreSamplesFollowTheTrigger) {
  const struct {
    const char* name;
    PreSampleSettings settings;
    uint64_t address;
    uint64_t readStart;
    uint64_t valid;
  } cases[] = {
    {"early trigger", {100, 0, 0, true, 7}, 50, 50, 43},
    {"late trigger", {100, 0, 0, true, 7}, 1000, 1000, 100},
    {"trigger inside the margin", {100, 0, 0, true, 7}, 5, 5, 0},
    {"offset added", {100, 10, 0, true, 7}, 40, 50, 43},
    {"no limit without full pre-samples", {100, 0, 0, false, 7}, 1000, 1000, 0},
    {"limit bounds", {100, 0, 30, false, 7}, 1000, 1000, 30},
    {"no pre-samples asked", {0, 0, 0, true, 7}, 1000, 1000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto position = triggerPosition(c.settings, c.address);
    EXPECT_EQ(position.readStart, c.readStart);
    EXPECT_EQ(position.validPreSamples, c.valid);
  }
}

TEST(Fx2BlockRead, CountsWhatIsRead) {
  EXPECT_EQ(blockReadCount(1000, 200, 150, 500), 500u);
  // Only 1000 - 200 + 150 = 950 are left, so the request for 2000 is cut.
  EXPECT_EQ(blockReadCount(1000, 200, 150, 2000), 950u);
}

TEST(Fx2Hundredths, ClampsAndRounds) {
  EXPECT_EQ(toHundredths(-1.0), 0);
  EXPECT_EQ(toHundredths(0.0), 0);
  EXPECT_EQ(toHundredths(NAN), 0);
  EXPECT_EQ(toHundredths(1.234), 123);
  EXPECT_EQ(toHundredths(1.235), 124);
  EXPECT_EQ(toHundredths(655.35), 65535);
  EXPECT_EQ(toHundredths(1e9), 65535);
  EXPECT_EQ(toHundredths(INFINITY), 65535);
}

}  // namespace
