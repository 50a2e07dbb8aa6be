/*
 * Searches blocks of samples for a trigger point, for edges and for windows, with or without a
 * minimum duration. The edge and plain window searches go through findFirst, which tests samples
 * in groups, while the duration searches walk sample by sample because they must count a run. What
 * a search has reached is kept in state or runLength, so the blocks of a channel must be passed in
 * order and without gaps. Positions are relative to the block being searched.
 */
#include "devices/virtual_block_mode_triggers.h"

namespace Zorvan {

namespace {

// The first index in [from, count) whose sample matches, or count. Whole
// blocks are tested first without an early exit, which the compiler turns
// into vector compares; only the block that holds a match is scanned again
// one sample at a time. Searching is what the wrapper spends its time on.
template <typename Match>
uint32_t findFirst(const int16_t* samples, uint32_t from, uint32_t count, Match matches) {
  constexpr uint32_t kBlock = 64;
  uint32_t i = from;
  // from must not exceed count, or this unsigned difference wraps. With count 150 and a match at
  // 70, block 0 to 63 is skipped, block 64 to 127 stops the loop, and the scan below returns 70.
  while (count - i >= kBlock) {
    int any = 0;
    for (uint32_t j = 0; j < kBlock; ++j)
      any |= matches(samples[i + j]) ? 1 : 0;
    if (any != 0)
      break;
    i += kBlock;
  }
  for (; i < count; ++i) {
    if (matches(samples[i]))
      return i;
  }
  return count;
}

auto atOrBelow(int16_t level) {
  return [level](int16_t s) { return s <= level; };
}

auto atOrAbove(int16_t level) {
  return [level](int16_t s) { return s >= level; };
}

// Waits for arming, for the return to the arming level, then for the
// level; states 1, 2 and 3 name the wait in progress (0 waits as 1).
template <typename Arm, typename Back, typename Fire>
bool searchEdge(const int16_t* samples, uint32_t count, uint32_t& position, uint32_t& state,
                Arm arm, Back back, Fire fire) {
  if (state > 3 || count == 0)
    return false;
  uint32_t i = 0;
  if (state <= 1) {
    i = findFirst(samples, 0, count, arm);
    if (i == count) {
      // Turns a starting state of 0 into 1; the next block goes on waiting for arming.
      state = 1;
      return false;
    }
    state = 2;
  }
  if (state == 2) {
    i = findFirst(samples, i, count, back);
    // State stays 2, so the next block resumes this wait at its first sample without arming again.
    if (i == count)
      return false;
    state = 3;
  }
  // Each wait starts at the sample that ended the one before, so one sample can end several. For a
  // rising edge with armLevel 10 and level 20, samples 5, 12, 25 fire at index 2, and 5, 25 at
  // index 1.
  i = findFirst(samples, i, count, fire);
  if (i == count)
    return false;
  position = i;
  return true;
}

}  // namespace

bool VirtualBlockModeTriggerRisingEdge::search(const int16_t* samples, uint32_t count,
                                               uint32_t& position) {
  return searchEdge(samples, count, position, state, atOrBelow(armLevel), atOrAbove(armLevel),
                    atOrAbove(level));
}

bool VirtualBlockModeTriggerFallingEdge::search(const int16_t* samples, uint32_t count,
                                                uint32_t& position) {
  return searchEdge(samples, count, position, state, atOrAbove(armLevel), atOrBelow(armLevel),
                    atOrBelow(level));
}

bool VirtualBlockModeTriggerInsideWindow::search(const int16_t* samples, uint32_t count,
                                                 uint32_t& position) {
  constexpr uint32_t kBelow = 1;
  constexpr uint32_t kAbove = 2;
  if (state == 0) {
    // An empty block leaves the state at 0, so the first real sample still decides the side.
    if (count == 0)
      return false;
    const int16_t first = samples[0];
    if (first >= lowLevel && first <= highLevel) {
      position = 0;
      return true;
    }
    state = first < lowLevel ? kBelow : kAbove;
  }
  uint32_t i = count;
  // Only the limit nearest the starting side is tested. With a window of 10 to 20, samples 5, 30
  // fire at index 1 although 30 is outside.
  if (state == kBelow)
    i = findFirst(samples, 0, count, atOrAbove(lowLevel));
  else if (state == kAbove)
    i = findFirst(samples, 0, count, atOrBelow(highLevel));
  if (i == count)
    return false;
  position = i;
  return true;
}

bool VirtualBlockModeTriggerOutsideWindow::search(const int16_t* samples, uint32_t count,
                                                  uint32_t& position) {
  // Local copies let the lambda hold plain values instead of reaching the members through this in
  // the inner loop.
  const int16_t low = lowLevel;
  const int16_t high = highLevel;
  const uint32_t i =
      findFirst(samples, 0, count, [low, high](int16_t s) { return s < low || s > high; });
  if (i == count)
    return false;
  position = i;
  return true;
}

bool VirtualBlockModeTriggerInsideWindowLongerThan::search(const int16_t* samples, uint32_t count,
                                                           uint32_t& position) {
  for (uint32_t i = 0; i < count; ++i) {
    const int16_t s = samples[i];
    if (s < lowLevel || s > highLevel) {
      runLength = 0;
      continue;
    }
    // The run carries over from earlier blocks: with minSamples 3 and two samples inside at the
    // end of one block, the next fires at index 1. The 64-bit count can exceed even the largest
    // minSamples.
    if (++runLength > minSamples) {
      position = i;
      return true;
    }
  }
  return false;
}

bool VirtualBlockModeTriggerOutsideWindowLongerThan::search(const int16_t* samples,
                                                            uint32_t count, uint32_t& position) {
  constexpr uint32_t kInside = 1;
  constexpr uint32_t kBelow = 2;
  constexpr uint32_t kAbove = 3;
  for (uint32_t i = 0; i < count; ++i) {
    const int16_t s = samples[i];
    const uint32_t side = s < lowLevel ? kBelow : s > highLevel ? kAbove : kInside;
    if (side == kInside) {
      state = kInside;
      runLength = 0;
      continue;
    }
    // The initial state 0 equals no side, so the first outside sample starts a run of 1. With
    // minSamples 2, the sides below, below, above, above, above fire at index 4.
    if (side == state) {
      ++runLength;
    } else {
      state = side;
      runLength = 1;
    }
    if (runLength > minSamples) {
      position = i;
      return true;
    }
  }
  return false;
}

}  // namespace Zorvan
