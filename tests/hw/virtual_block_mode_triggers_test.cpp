// Software triggers of the virtual block mode: the block-boundary cases,
// every trigger point of random streams cut into random blocks against
// libzorvan-m's streaming kernels (edges and plain windows) and against a
// run-length model in Python (the longer-than windows).

#include "devices/virtual_block_mode_triggers.h"

#include "support/python.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Zorvan;

namespace {

using Blocks = std::vector<std::vector<int16_t>>;
using Factory = std::function<std::unique_ptr<AbstractVirtualBlockModeTrigger>()>;

// Block index and position within it of the first trigger, if any.
struct Hit {
  size_t block;
  uint32_t position;
  bool operator==(const Hit&) const = default;
};

// The same trigger object sees every block in turn, so arming, run length or side carries over the
// block borders. The returned position counts from the start of the block that fired, not from the
// start of the stream.
std::optional<Hit> firstHit(AbstractVirtualBlockModeTrigger& trigger, const Blocks& blocks) {
  for (size_t b = 0; b < blocks.size(); ++b) {
    // A marker far above any block length in the table. It must survive a search that finds
    // nothing, which shows that the trigger writes the position only when it fires.
    uint32_t position = 0xDEAD;
    if (trigger.search(blocks[b].data(), static_cast<uint32_t>(blocks[b].size()), position))
      return Hit{b, position};
    EXPECT_EQ(position, 0xDEADu) << "position written without a trigger";
  }
  return std::nullopt;
}

// Every trigger point of the stream, as global indices: after each one a
// fresh object searches on from the next sample, as a new measurement's
// trigger would.
std::vector<uint64_t> triggerPoints(const Factory& make, const Blocks& blocks) {
  // A search without a hit keeps its trigger object for the next block, so a crossing or run may
  // span blocks. Only a hit replaces the object.
  std::vector<uint64_t> points;
  auto trigger = make();
  uint64_t blockStart = 0;
  for (const std::vector<int16_t>& block : blocks) {
    uint32_t from = 0;
    // The bound is inclusive on purpose. After a hit on the last sample, or for an empty block,
    // the search gets zero samples, has to report nothing and ends the loop, so the empty case is
    // tested as well.
    while (from <= block.size()) {
      uint32_t position = 0;
      const auto rest = static_cast<uint32_t>(block.size() - from);
      if (!trigger->search(block.data() + from, rest, position))
        break;
      // With blockStart 90, from 10 and position 4 the global index is 104, and the next search
      // starts at 15 within the block.
      points.push_back(blockStart + from + position);
      from += position + 1;
      // The new object has to arm or count from nothing. Keeping the old one would let state from
      // before the hit lead to the next point.
      trigger = make();
    }
    blockStart += block.size();
  }
  return points;
}

// The kernel's trigger points over the same blocks, continuing after each.
template <typename Kernel>
std::vector<uint64_t> kernelPoints(const Blocks& blocks, Kernel kernel) {
  std::vector<uint64_t> points;
  // One state serves the whole stream: the kernel gets its address with each block, and it is
  // freed only after the last one.
  void* state = nullptr;
  uint64_t blockStart = 0;
  for (const std::vector<int16_t>& block : blocks) {
    // Goes in as the index to search from and comes back as the index of the hit. A value at or
    // past the block's size means there was none.
    uint64_t position = 0;
    for (;;) {
      EXPECT_EQ(kernel(block.data(), block.size(), &position, &state), 0);
      if (position >= block.size())
        break;
      points.push_back(blockStart + position);
      // Steps past the hit, or the next call would start on the same sample again. After a hit on
      // the last sample the kernel is called once more with nothing left to search.
      ++position;
    }
    blockStart += block.size();
  }
  zorvan_m_state_free(&state);
  return points;
}

// Lengths run from 0 to 90, so empty blocks occur too. An empty one leaves the offset where it is
// and the loop draws again; the last block is shortened to what remains, so the blocks joined
// together give exactly the stream.
Blocks cut(const std::vector<int16_t>& stream, std::mt19937& random) {
  Blocks blocks;
  std::uniform_int_distribution<size_t> length(0, 90);
  for (size_t at = 0; at < stream.size();) {
    const size_t n = std::min(length(random), stream.size() - at);
    blocks.emplace_back(stream.begin() + static_cast<ptrdiff_t>(at),
                        stream.begin() + static_cast<ptrdiff_t>(at + n));
    at += n;
  }
  return blocks;
}

// White noise over the whole range, or a random walk that dwells near the
// levels, so that runs and slow crossings both occur.
std::vector<int16_t> randomStream(std::mt19937& random, bool walk, size_t count) {
  std::vector<int16_t> stream(count);
  std::uniform_int_distribution<int> any(-32768, 32767);
  std::uniform_int_distribution<int> step(-300, 300);
  int value = 0;
  for (int16_t& sample : stream) {
    // A walk moves at most 300 per sample and sticks at the ends of the range, so the narrowing
    // below never changes a value. Noise ignores the previous value.
    value = walk ? std::clamp(value + step(random), -32768, 32767) : any(random);
    sample = static_cast<int16_t>(value);
  }
  return stream;
}

// The case holds a factory rather than a trigger, so that each case starts with an unarmed object.
// An empty expected value means that no block may fire.
struct BoundaryCase {
  const char* name;
  Factory make;
  Blocks blocks;
  std::optional<Hit> expected;
};

TEST(VirtualBlockModeTriggers, BlockBoundaryCases) {
  using Rising = VirtualBlockModeTriggerRisingEdge;
  using Falling = VirtualBlockModeTriggerFallingEdge;
  using Inside = VirtualBlockModeTriggerInsideWindow;
  using Outside = VirtualBlockModeTriggerOutsideWindow;
  using InsideLonger = VirtualBlockModeTriggerInsideWindowLongerThan;
  using OutsideLonger = VirtualBlockModeTriggerOutsideWindowLongerThan;
  // Arms at or below -655 and fires at or above 0. In the first case -700 ends block 0 and arms,
  // then -300 and -1 are still too low, and the 0 at index 2 of block 1 fires.
  const auto rising = [] { return std::make_unique<Rising>(int16_t{-655}, int16_t{0}); };
  // Window 10..20; I inside, B below, A above.
  constexpr int16_t I = 15, B = 5, A = 25;
  // The window's bounds count as inside, and a jump straight across it fires the inside trigger.
  // The longer-than kinds fire on the sample after the minimum: with 3, a run starting at index 3
  // fires at index 6. With 2, two samples below followed by three above fire on the third one
  // above, because changing sides restarts the count.
  const BoundaryCase cases[] = {
      {"RisingArmsAtEndOfOneBlockFiresInNext", rising, {{100, -700}, {-300, -1, 0, 5}}, Hit{1, 2}},
      {"RisingNeedsArmingFirst", rising, {{-654, 0, 10}, {-655}, {-1, 0}}, Hit{2, 1}},
      {"RisingStartingHighWaits", rising, {{5, 6, 7}}, std::nullopt},
      {"RisingArmedAtTheLevelItselfFires",
       [] { return std::make_unique<Rising>(int16_t{0}, int16_t{0}); }, {{3, 0}}, Hit{0, 1}},
      {"EmptyBlocksChangeNothing", rising, {{}, {-700}, {}, {0}}, Hit{3, 0}},
      {"FallingMirrorsRising",
       [] { return std::make_unique<Falling>(int16_t{655}, int16_t{0}); },
       {{-5, 654, 0}, {655, 1}, {0}}, Hit{2, 0}},
      {"InsideFiresAtFirstSampleWhenInside",
       [] { return std::make_unique<Inside>(int16_t{10}, int16_t{20}); }, {{I, B}}, Hit{0, 0}},
      {"InsideFiresWhereBelowJumpsAbove",
       [] { return std::make_unique<Inside>(int16_t{10}, int16_t{20}); }, {{B, B}, {B, A}},
       Hit{1, 1}},
      {"InsideFromAboveFiresBelowToo",
       [] { return std::make_unique<Inside>(int16_t{10}, int16_t{20}); }, {{A}, {A, B}},
       Hit{1, 1}},
      {"InsideEmptyFirstBlockKeepsLooking",
       [] { return std::make_unique<Inside>(int16_t{10}, int16_t{20}); }, {{}, {I}}, Hit{1, 0}},
      {"OutsideAllInsideNeverFires",
       [] { return std::make_unique<Outside>(int16_t{10}, int16_t{20}); }, {{I, 10, 20}, {I}},
       std::nullopt},
      {"OutsideFiresAtFirstOutside",
       [] { return std::make_unique<Outside>(int16_t{10}, int16_t{20}); }, {{I, I}, {I, 21}},
       Hit{1, 1}},
      {"InsideLongerThanInOneBlock",
       [] { return std::make_unique<InsideLonger>(int16_t{10}, int16_t{20}, 3u); },
       {{I, I, B, I, I, I, I}}, Hit{0, 6}},
      {"InsideLongerThanAcrossBlocks",
       [] { return std::make_unique<InsideLonger>(int16_t{10}, int16_t{20}, 3u); },
       {{I, I, B}, {I, I, I, I}}, Hit{1, 3}},
      {"InsideLongerThanRunContinuesAcrossBlocks",
       [] { return std::make_unique<InsideLonger>(int16_t{10}, int16_t{20}, 3u); },
       {{B, I, I}, {}, {I, I}}, Hit{2, 1}},
      {"OutsideLongerThanRunBelowSpansBlocks",
       [] { return std::make_unique<OutsideLonger>(int16_t{10}, int16_t{20}, 2u); },
       {{I, B, B}, {B, I}}, Hit{1, 0}},
      {"OutsideLongerThanSwitchingSidesStartsAgain",
       [] { return std::make_unique<OutsideLonger>(int16_t{10}, int16_t{20}, 2u); },
       {{B, B, A, A}, {A}}, Hit{1, 0}},
      {"OutsideLongerThanInsideEndsTheRun",
       [] { return std::make_unique<OutsideLonger>(int16_t{10}, int16_t{20}, 2u); },
       {{B, B}, {I, B, B}}, std::nullopt},
  };
  for (const BoundaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto trigger = c.make();
    EXPECT_EQ(firstHit(*trigger, c.blocks), c.expected);
  }
}

TEST(VirtualBlockModeTriggers, EdgesAndWindowsFindTheKernelsTriggerPoints) {
  // A fixed seed makes each round repeatable. All draws share this engine, so adding or reordering
  // one changes the streams of every later round.
  std::mt19937 random(20261214);
  std::uniform_int_distribution<int> levelOf(-30000, 30000);
  std::uniform_int_distribution<int> hysteresisOf(1, 3000);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const bool walk = round % 2 == 1;
    const std::vector<int16_t> stream = randomStream(random, walk, 3000);
    const Blocks blocks = cut(stream, random);
    // A walk starts at 0 and moves slowly, so its levels are drawn from -3000 to 3000, where it is
    // more likely to cross them. Noise covers the whole range and keeps the wide levels.
    const int level = walk ? levelOf(random) / 10 : levelOf(random);
    const int hysteresis = hysteresisOf(random);
    // The sum is formed as int and clamped before narrowing: level 30000 with hysteresis 3000
    // gives 33000, which becomes 32767 instead of wrapping to a negative level.
    const auto arm = [&](int sign) {
      return static_cast<int16_t>(std::clamp(level + sign * hysteresis, -32768, 32767));
    };
    const auto l = static_cast<int16_t>(level);
    const auto other = static_cast<int16_t>(walk ? levelOf(random) / 10 : levelOf(random));
    // The two levels are drawn independently, so they are sorted to make a valid window. Equal
    // draws give a window of a single value.
    const int16_t low = std::min(l, other);
    const int16_t high = std::max(l, other);
    const int16_t riseArm = arm(-1);
    const int16_t fallArm = arm(+1);
    // Arming strictly below the level also means that adding 1 for the kernel can neither overflow
    // nor pass the level.
    if (riseArm < l) {
      // The kernel arms strictly below its arming level.
      EXPECT_EQ(triggerPoints([&] { return std::make_unique<VirtualBlockModeTriggerRisingEdge>(
                                        riseArm, l); },
                              blocks),
                kernelPoints(blocks, [&](const int16_t* d, uint64_t n, uint64_t* p, void** s) {
                  // The trigger arms at its level too, so the kernel's strict comparison needs the
                  // next integer: at or below -655 is the same as below -654.
                  return zorvan_m_trigger_edge_rising_i16(d, n, int16_t(riseArm + 1), l, p, s);
                }))
          << "rising";
    }
    if (fallArm > l) {
      EXPECT_EQ(triggerPoints([&] { return std::make_unique<VirtualBlockModeTriggerFallingEdge>(
                                        fallArm, l); },
                              blocks),
                kernelPoints(blocks, [&](const int16_t* d, uint64_t n, uint64_t* p, void** s) {
                  // Mirrors the rising edge: at or above 655 is the same as above 654.
                  return zorvan_m_trigger_edge_falling_i16(d, n, int16_t(fallArm - 1), l, p, s);
                }))
          << "falling";
    }
    EXPECT_EQ(
        triggerPoints(
            [&] { return std::make_unique<VirtualBlockModeTriggerInsideWindow>(low, high); },
            blocks),
        kernelPoints(blocks, [&](const int16_t* d, uint64_t n, uint64_t* p, void** s) {
          // The kernel takes the upper bound first, the trigger's constructor the lower one.
          return zorvan_m_trigger_window_inside_i16(d, n, high, low, p, s);
        }))
        << "inside";
    EXPECT_EQ(
        triggerPoints(
            [&] { return std::make_unique<VirtualBlockModeTriggerOutsideWindow>(low, high); },
            blocks),
        kernelPoints(blocks, [&](const int16_t* d, uint64_t n, uint64_t* p, void**) {
          // This kernel takes no state, since whether a sample is outside depends on that sample
          // alone. The state pointer in kernelPoints stays null throughout.
          return zorvan_m_trigger_window_outside_i16(d, n, high, low, p);
        }))
        << "outside";
  }
}

// Counts the run of samples inside (or outside, on one side) the window
// over the whole stream and fires where it passes min_samples; a trigger
// point starts counting afresh.
constexpr const char* kRunLengthModel = R"(
import sys
lines = sys.stdin.read().split('\n')
for line in lines:
    if not line.strip():
        continue
    words = line.split()
    inside_kind, low, high, min_samples = int(words[0]), int(words[1]), int(words[2]), int(words[3])
    samples = [int(w) for w in words[4:]]
    points, run, side = [], 0, None
    for i, s in enumerate(samples):
        here = 'in' if low <= s <= high else ('below' if s < low else 'above')
        if inside_kind:
            run = run + 1 if here == 'in' else 0
        elif here == 'in':
            run, side = 0, None
        else:
            run = run + 1 if here == side else 1
            side = here
        if run > min_samples:
            points.append(i)
            run, side = 0, None
    print(' '.join(map(str, points)))
)";

TEST(VirtualBlockModeTriggers, LongerThanWindowsFollowARunLengthModel) {
  std::mt19937 random(7);
  struct Round {
    bool inside;
    int16_t low, high;
    uint32_t minSamples;
    Blocks blocks;
    std::vector<uint64_t> points;
  };
  std::vector<Round> rounds;
  std::ostringstream input;
  // Zero is included: every sample inside the window, or outside it for the other kind, is then a
  // trigger point of its own. With 3, a run of ten samples fires at offsets 3 and 7, as the count
  // starts again after each point.
  std::uniform_int_distribution<uint32_t> minSamplesOf(0, 40);
  for (int i = 0; i < 120; ++i) {
    // Few distinct values, changing rarely: long runs inside, below and
    // above a window of -100..100, with jumps straight across it.
    std::vector<int16_t> stream(2500);
    // The bounds themselves, their neighbours just outside and the extremes of the type, so that a
    // bound compared the wrong way shows up.
    const int16_t values[] = {-32768, -101, -100, 0, 100, 101, 32767};
    std::uniform_int_distribution<int> pick(0, 6);
    // A new value is drawn about every 12 samples and may equal the old one, so runs both shorter
    // and longer than the minimum occur.
    std::bernoulli_distribution change(0.08);
    int16_t value = values[pick(random)];
    for (int16_t& s : stream) {
      if (change(random))
        value = values[pick(random)];
      s = value;
    }
    // Braces evaluate from left to right, so the minimum is always drawn before the cuts and the
    // sequence stays repeatable.
    Round round{i % 2 == 0, -100, 100, minSamplesOf(random), cut(stream, random), {}};
    // One line per round: kind, low, high and minimum, then all samples. The model gets the uncut
    // stream, so the cuts must not affect the result.
    input << (round.inside ? 1 : 0) << ' ' << round.low << ' ' << round.high << ' '
          << round.minSamples;
    for (int16_t s : stream)
      input << ' ' << s;
    input << '\n';
    rounds.push_back(std::move(round));
  }
  // A single Python run answers all rounds, one line each in the order sent, so the loop below has
  // to read them in that same order.
  std::istringstream output(Zorvan::Test::runPython(kRunLengthModel, input.str()));
  for (Round& round : rounds) {
    SCOPED_TRACE(testing::Message() << (round.inside ? "inside" : "outside") << " min "
                                    << round.minSamples);
    std::string line;
    // A round without trigger points still prints an empty line, which reads as an empty list.
    // Only a missing line, as after a failed model, ends the test here.
    ASSERT_TRUE(std::getline(output, line));
    std::istringstream points(line);
    std::vector<uint64_t> expected;
    for (uint64_t p; points >> p;)
      expected.push_back(p);
    // The return type is spelled out because the two branches return pointers to different
    // classes, which a lambda cannot deduce.
    const Factory make = [&]() -> std::unique_ptr<AbstractVirtualBlockModeTrigger> {
      if (round.inside)
        return std::make_unique<VirtualBlockModeTriggerInsideWindowLongerThan>(
            round.low, round.high, round.minSamples);
      return std::make_unique<VirtualBlockModeTriggerOutsideWindowLongerThan>(
          round.low, round.high, round.minSamples);
    };
    EXPECT_EQ(triggerPoints(make, round.blocks), expected);
  }
}

}  // namespace
