// Software trigger objects: a random stream cut into random blocks gives the
// first trigger of a reference walk over the whole stream, for every kind
// and sample type; and the block-boundary cases of the demo oscilloscope.
#include "demo/trigger.h"

#include "trigger_kinds.h"
#include "trigger_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace {

using Zorvan::Test::Qualifier;
using Zorvan::Test::TriggerKind;

// The trigger classes and the kernel kind each one searches with.
enum class Class {
  RisingEdge, FallingEdge, InsideWindow, OutsideWindow, EnterWindow, ExitWindow,
  PulseWidthPositive, PulseWidthNegative, RuntPulsePositive, RuntPulseNegative,
  RuntPulseEither, IntervalRising, IntervalFalling,
};
// Must match the number of enumerators in Class. The loops cast 0 to 12 to Class, so a smaller
// count would leave the last classes untested and a larger one would read past the table in
// kindOf.
constexpr int classCount = 13;

TriggerKind kindOf(Class c) {
  // Indexed by the enumerator's value, so the entries follow the order of Class. Two entries
  // swapped would compare a trigger with the reference walk of another kind.
  static const TriggerKind kinds[] = {
      TriggerKind::EdgeRising,         TriggerKind::EdgeFalling,
      TriggerKind::WindowInside,       TriggerKind::WindowOutside,
      TriggerKind::WindowEnter,        TriggerKind::WindowExit,
      TriggerKind::PulseWidthPositive, TriggerKind::PulseWidthNegative,
      TriggerKind::RuntPositive,       TriggerKind::RuntNegative,
      TriggerKind::RuntAny,            TriggerKind::IntervalPositive,
      TriggerKind::IntervalNegative};
  return kinds[static_cast<int>(c)];
}

// Levels in field order, which is the kernels' argument order.
template <typename T>
std::unique_ptr<Zorvan::Trigger::Trigger> makeTrigger(Class c, const std::vector<T>& l,
                                                      Qualifier q) {
  using namespace Zorvan::Trigger;
  switch (c) {
    case Class::RisingEdge: return std::make_unique<RisingEdge<T>>(l[0], l[1]);
    case Class::FallingEdge: return std::make_unique<FallingEdge<T>>(l[0], l[1]);
    case Class::InsideWindow: return std::make_unique<InsideWindow<T>>(l[0], l[1]);
    case Class::OutsideWindow: return std::make_unique<OutsideWindow<T>>(l[0], l[1]);
    case Class::EnterWindow: return std::make_unique<EnterWindow<T>>(l[0], l[1], l[2], l[3]);
    case Class::ExitWindow: return std::make_unique<ExitWindow<T>>(l[0], l[1], l[2], l[3]);
    case Class::PulseWidthPositive:
      return std::make_unique<PulseWidthPositive<T>>(l[0], l[1], q.kind, q.t1, q.t2);
    case Class::PulseWidthNegative:
      return std::make_unique<PulseWidthNegative<T>>(l[0], l[1], q.kind, q.t1, q.t2);
    case Class::RuntPulsePositive:
      return std::make_unique<RuntPulsePositive<T>>(l[0], l[1], q.kind, q.t1, q.t2);
    case Class::RuntPulseNegative:
      return std::make_unique<RuntPulseNegative<T>>(l[0], l[1], q.kind, q.t1, q.t2);
    case Class::RuntPulseEither:
      return std::make_unique<RuntPulseEither<T>>(l[0], l[1], q.kind, q.t1, q.t2);
    case Class::IntervalRising:
      return std::make_unique<IntervalRising<T>>(l[0], l[1], q.kind, q.t1, q.t2);
    case Class::IntervalFalling:
      return std::make_unique<IntervalFalling<T>>(l[0], l[1], q.kind, q.t1, q.t2);
  }
  // Reached only by a value outside the enumerators, since every class returns from the switch.
  return nullptr;
}

template <typename T>
T randomLevel(std::mt19937& rng) {
  // Floating-point levels are whole numbers from -100 to 100, so the neighbours one above and one
  // below are exact and samples often meet a level. Integer types keep the low bits of the draw
  // and so cover their full range.
  if constexpr (std::is_floating_point_v<T>)
    return static_cast<T>(static_cast<int>(rng() % 201) - 100);
  else
    return static_cast<T>(rng());
}

// Levels in the order each kind's factory fills them.
template <typename T>
std::vector<T> orderedLevels(std::mt19937& rng, TriggerKind kind) {
  std::vector<T> l(Zorvan::Test::levelCount(kind));
  for (auto& v : l)
    v = randomLevel<T>(rng);
  // Ascending order first, so that each case below can place the levels by rank. Equal levels are
  // possible and stay in.
  std::sort(l.begin(), l.end());
  switch (kind) {
    case TriggerKind::EdgeRising: break;                                 // arming below trigger
    // Sorted levels 1, 2, 3, 4 become 4, 3, 1, 2: the upper pair, then the lower pair, each with
    // its outer level first. The braced list copies the values before the assignment, so l can be
    // read and replaced in one statement.
    case TriggerKind::WindowEnter: l = {l[3], l[2], l[0], l[1]}; break;  // arming outside
    // Sorted levels 1, 2, 3, 4 become 3, 4, 2, 1: the same pairs with the inner level of each
    // first.
    case TriggerKind::WindowExit: l = {l[2], l[3], l[1], l[0]}; break;   // arming inside
    default: std::swap(l[0], l[1]); break;                               // the upper level first
  }
  return l;
}

// Runs of samples at, next to and between the levels.
template <typename T>
std::vector<T> randomStream(std::mt19937& rng, const std::vector<T>& levels, size_t n) {
  std::vector<T> palette;
  for (T l : levels) {
    palette.push_back(l);
    // The largest value has no neighbour above: for unsigned char, 255 + 1 would be cast to 0, at
    // the other end of the range.
    if (l != std::numeric_limits<T>::max())
      palette.push_back(static_cast<T>(l + 1));
    if (l != std::numeric_limits<T>::lowest())
      palette.push_back(static_cast<T>(l - 1));
  }
  std::vector<T> x;
  while (x.size() < n) {
    const T v = rng() % 4 == 0 ? randomLevel<T>(rng) : palette[rng() % palette.size()];
    // One run in ten lasts 20 to 79 samples, the others 1 to 8. With times of at most 15 and 30
    // drawn for the qualifier, pulses fall on both sides of them.
    const size_t run = rng() % 10 == 0 ? 20 + rng() % 60 : 1 + rng() % 8;
    // The last run is cut short, so the stream has exactly n samples.
    x.insert(x.end(), std::min(run, n - x.size()), v);
  }
  return x;
}

template <typename T>
void checkFirstTriggerInRandomBlocks(unsigned seed) {
  std::mt19937 rng(seed);
  for (int k = 0; k < classCount; ++k) {
    const auto c = static_cast<Class>(k);
    const TriggerKind kind = kindOf(c);
    int fired = 0;
    for (int trial = 0; trial < 60; ++trial) {
      const auto levels = orderedLevels<T>(rng, kind);
      Qualifier q;
      if (Zorvan::Test::takesQualifier(kind)) {
        // Takes the values 0 to 4 in turn, 12 trials each. The second time is never below the
        // first.
        q.kind = trial % 5;
        q.t1 = rng() % 16;
        q.t2 = q.t1 + rng() % 16;
      }
      const auto x = randomStream(rng, levels, 400);
      const auto all = Zorvan::Test::referenceTriggers(kind, x, levels.data(), q);
      const std::optional<uint64_t> want =
          all.empty() ? std::nullopt : std::optional<uint64_t>(all.front());
      // One object serves the whole stream, so what it remembers of earlier blocks has to carry
      // across the random cuts.
      auto trigger = makeTrigger(c, levels, q);
      std::optional<uint64_t> got;
      for (size_t base = 0; base < x.size() && !got;) {
        const uint64_t count = std::min<size_t>(1 + rng() % 50, x.size() - base);
        const uint64_t position = trigger->search(x.data() + base, count);
        ASSERT_LE(position, count);
        // A position equal to count means that the block held no trigger. Otherwise it is relative
        // to the block: position 3 in a block that starts at 50 is sample 53 of the stream, and
        // the loop ends there.
        if (position < count)
          got = base + position;
        base += count;
      }
      ASSERT_EQ(got, want) << Zorvan::Test::kindName(kind) << " trial " << trial;
      fired += want.has_value();
    }
    EXPECT_GT(fired, 0) << Zorvan::Test::kindName(kind);  // the streams exercise each kind
  }
}

TEST(DemoTrigger, FirstTriggerOfARandomStreamInRandomBlocksU8) {
  checkFirstTriggerInRandomBlocks<unsigned char>(1);
}
TEST(DemoTrigger, FirstTriggerOfARandomStreamInRandomBlocksU16) {
  checkFirstTriggerInRandomBlocks<unsigned short>(2);
}
TEST(DemoTrigger, FirstTriggerOfARandomStreamInRandomBlocksF32) {
  checkFirstTriggerInRandomBlocks<float>(3);
}

TEST(DemoTrigger, EdgeArmedAtTheEndOfOneBlockFiresAtTheStartOfTheNext) {
  Zorvan::Trigger::RisingEdge<unsigned char> edge(10, 20);
  const unsigned char first[] = {30, 30, 5};
  const unsigned char second[] = {25, 25, 25};
  // The two samples of 30 are above the trigger level but nothing has armed the edge yet. The
  // closing 5, below 10, arms it, too late to fire in this block.
  EXPECT_EQ(edge.search(first, 3), 3u);
  EXPECT_EQ(edge.search(second, 3), 0u);
}

TEST(DemoTrigger, PulseWiderThanTimeOneFiresAcrossBlocks) {
  Zorvan::Trigger::PulseWidthPositive<unsigned short> pulse(200, 100, 2, 10, 0);
  std::vector<unsigned short> first(5, 50);
  first.insert(first.end(), 5, 250);  // a pulse of 5 samples: too short
  first.insert(first.end(), 3, 50);
  first.insert(first.end(), 7, 250);  // a pulse that goes on into the next block
  std::vector<unsigned short> second(6, 250);
  second.insert(second.end(), 4, 50);
  EXPECT_EQ(pulse.search(first.data(), first.size()), first.size());
  // The pulse has 7 samples in the first block and 6 here, more than the 10 of time one. It fires
  // at index 6, the first low sample, because the width is known only when the pulse ends.
  EXPECT_EQ(pulse.search(second.data(), second.size()), 6u);  // 13 samples wide
}

TEST(DemoTrigger, OutsideWindowJudgesEachBlockOnItsOwn) {
  Zorvan::Trigger::OutsideWindow<float> outside(1.0f, -1.0f);
  const float inside[] = {0, 0.5f, -0.5f};
  const float later[] = {0, 0, 2};
  const float atOnce[] = {-3, 0};
  EXPECT_EQ(outside.search(inside, 3), 3u);
  EXPECT_EQ(outside.search(later, 3), 2u);
  // The block before ended outside, at 2, yet -3 fires at index 0: no crossing from inside is
  // needed. The same block searched again gives the same answer.
  EXPECT_EQ(outside.search(atOnce, 2), 0u);
  EXPECT_EQ(outside.search(atOnce, 2), 0u);
}

TEST(DemoTrigger, InsideWindowFiresAtOnceOnAStreamThatStartsInside) {
  Zorvan::Trigger::InsideWindow<unsigned char> inside(200, 100);
  const unsigned char block[] = {150, 250, 150};
  // 150 lies between 100 and 200, and no earlier sample outside the window is required.
  EXPECT_EQ(inside.search(block, 3), 0u);
}

TEST(DemoTrigger, ObjectThatNeverSearchedIsDestroyed) {
  // Each object dies at the end of its own statement, without a search. Four levels are enough for
  // every class; those with two levels read only the first two.
  for (int k = 0; k < classCount; ++k)
    makeTrigger<float>(static_cast<Class>(k), {1, 2, 3, 4}, {});
}

}  // namespace
