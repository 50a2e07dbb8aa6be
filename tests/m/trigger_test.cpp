// The trigger kernels' contract and worked examples: the state block, the
// start position at or beyond the end, unknown states, allocation failure,
// and every example of the edge, window, interval, pulse-width and runt kinds.
#include "kernel_variants.h"
#include "kernels/trigger_state.h"
#include "kernels/trigger_stream.h"
#include "trigger_kinds.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <vector>

using namespace Zorvan::Test;
using namespace Zorvan::M::Trigger;

// The allocation-failure test asks for an impossible block; under
// AddressSanitizer that must give NULL instead of a report.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// One stream of one kind over u8 blocks.
class U8Stream {
public:
  U8Stream(TriggerKind kind, std::vector<uint8_t> levels, Qualifier q = {})
      : m_kind(kind), m_levels(std::move(levels)), m_q(q) {}
  ~U8Stream() { zorvan_m_state_free(&m_state); }

  // One call; returns the position.
  uint64_t call(const std::vector<uint8_t>& block, uint64_t start = 0, int32_t expectStatus = 0) {
    uint64_t position = start;
    EXPECT_EQ(callTrigger(m_kind, block.data(), block.size(), m_levels.data(), m_q, &position, &m_state),
              expectStatus);
    return position;
  }

  // Every trigger of the block, continuing after each one.
  std::vector<uint64_t> all(const std::vector<uint8_t>& block) {
    std::vector<uint64_t> fires;
    for (uint64_t position = 0;;) {
      position = call(block, position);
      if (position >= block.size())
        return fires;
      fires.push_back(position++);
    }
  }

  template <class Block>
  Block& block() { return *static_cast<Block*>(m_state); }
  void*& state() { return m_state; }

private:
  TriggerKind m_kind;
  std::vector<uint8_t> m_levels;
  Qualifier m_q;
  void* m_state = nullptr;
};

using Positions = std::vector<uint64_t>;

class Trigger : public StartedLibrarySuite<::testing::TestWithParam<KernelVariant>> {
protected:
  void SetUp() override { useVariant(GetParam()); }
};

using TriggerF32 = StartedLibrarySuite<>;
using TriggerState = StartedLibrarySuite<>;

}  // namespace

TEST_P(Trigger, CountZeroAllocatesTheBlockAndChangesNothingElse) {
  for (int k = 0; k < triggerKindCount; ++k) {
    const auto kind = static_cast<TriggerKind>(k);
    U8Stream stream(kind, {50, 20, 10, 5});
    // The position stays; window outside, which keeps no state, gives count.
    EXPECT_EQ(stream.call({}, 3), keepsState(kind) ? 3u : 0u) << kindName(kind);
    EXPECT_EQ(stream.state() != nullptr, keepsState(kind)) << kindName(kind);
    if (keepsState(kind)) {  // a zero-filled block
      EXPECT_EQ(stream.block<LevelState>().state, 0) << kindName(kind);
    }
  }
}

TEST_P(Trigger, EdgeRisingExamples) {
  U8Stream whole(TriggerKind::EdgeRising, {20, 50});
  EXPECT_EQ(whole.call({60, 30, 10, 30, 60}), 4u);
  EXPECT_EQ(whole.block<LevelState>().state, 0);

  U8Stream split(TriggerKind::EdgeRising, {20, 50});
  EXPECT_EQ(split.call({60, 30, 10}), 3u);
  EXPECT_EQ(split.block<LevelState>().state, 1);
  EXPECT_EQ(split.call({30, 60}), 1u);

  // A stream that starts above the trigger level waits for the signal to
  // have been below the arming level.
  U8Stream high(TriggerKind::EdgeRising, {20, 50});
  EXPECT_EQ(high.all({90, 90, 60, 25, 55, 19, 40, 51}), (Positions{7}));
}

TEST_P(Trigger, EdgeAnyAndFallingExamples) {
  U8Stream any(TriggerKind::EdgeAny, {90, 10, 50});
  EXPECT_EQ(any.call({100, 80, 40}), 2u);
  U8Stream rising(TriggerKind::EdgeAny, {90, 10, 50});
  EXPECT_EQ(rising.all({5, 20, 60, 95, 70, 30}), (Positions{2, 5}));
  U8Stream falling(TriggerKind::EdgeFalling, {80, 30});
  EXPECT_EQ(falling.all({50, 90, 60, 31, 30, 90, 10}), (Positions{4, 6}));
}

TEST_F(TriggerF32, EdgeRisingSkipsNaNBetweenArmingAndCrossing) {
  const float data[] = {10, 30, NAN, NAN, 60, NAN, 70};
  void* state = nullptr;
  uint64_t position = 0;
  EXPECT_EQ(zorvan_m_trigger_edge_rising_f32(data, 7, 20.0f, 50.0f, &position, &state), 0);
  EXPECT_EQ(position, 4u);
  zorvan_m_state_free(&state);
  EXPECT_EQ(state, nullptr);

  // A NaN is in the window for window inside's first look.
  const float nan[] = {NAN, 100};
  position = 0;
  EXPECT_EQ(zorvan_m_trigger_window_inside_f32(nan, 2, 50.0f, 20.0f, &position, &state), 0);
  EXPECT_EQ(position, 0u);
  zorvan_m_state_free(&state);
}

TEST_P(Trigger, WindowExamples) {
  // Inside: a first sample in the window fires at the start position itself,
  // and again when called with the same start.
  U8Stream inside(TriggerKind::WindowInside, {50, 20});
  const std::vector<uint8_t> in = {30, 60, 60};
  EXPECT_EQ(inside.call(in, 0), 0u);
  EXPECT_EQ(inside.call(in, 0), 0u);
  EXPECT_EQ(inside.call(in, 1), 3u);
  // Above the window, then one sample below it: fires there.
  U8Stream jump(TriggerKind::WindowInside, {50, 20});
  EXPECT_EQ(jump.call({90, 80, 5, 30}), 2u);

  // Outside: no state, a start beyond count gives count.
  U8Stream outside(TriggerKind::WindowOutside, {50, 20});
  EXPECT_EQ(outside.call({30, 30, 51}), 2u);
  EXPECT_EQ(outside.call({30, 30, 51}, 7), 3u);
  EXPECT_EQ(outside.state(), nullptr);

  // Enter: armed outside the arming levels, fires back inside the window on
  // the same side, also when one sample jumps through the whole window.
  U8Stream enter(TriggerKind::WindowEnter, {80, 60, 20, 40});
  EXPECT_EQ(enter.all({50, 90, 70, 55, 10, 30, 45, 95, 5}), (Positions{3, 6, 8}));

  // Exit: armed inside the arming levels, fires on leaving the window. After
  // the trigger at 2 the look at 70 (between arming level and window) does
  // not arm: the signal must leave the window (10) and come back inside the
  // arming levels (50) first.
  U8Stream exit(TriggerKind::WindowExit, {60, 80, 40, 20});
  EXPECT_EQ(exit.all({50, 70, 85, 70, 55, 10, 50, 90}), (Positions{2, 7}));
}

// Window exit started between an arming level and the window edge first waits
// for the signal to leave the window; a block boundary during that wait does
// not let the next block's first sample arm it.
TEST_P(Trigger, WindowExitWaitsAcrossABlockBoundary) {
  U8Stream whole(TriggerKind::WindowExit, {60, 80, 40, 20});
  EXPECT_EQ(whole.all({70, 70, 50, 90}), Positions{});
  U8Stream split(TriggerKind::WindowExit, {60, 80, 40, 20});
  EXPECT_EQ(split.all({70, 70}), Positions{});
  EXPECT_EQ(split.all({50, 90}), Positions{});
  EXPECT_EQ(split.all({50, 10}), (Positions{1}));  // left above at 90, back, then out
}

TEST_P(Trigger, IntervalExamples) {
  U8Stream shortOnes(TriggerKind::IntervalPositive, {50, 20}, {1, 5, 0});
  EXPECT_EQ(shortOnes.call({10, 60, 10, 60}), 3u);
  U8Stream longOnes(TriggerKind::IntervalPositive, {50, 20}, {2, 2, 0});
  EXPECT_EQ(longOnes.call({10, 60, 10, 60}), 4u);
  EXPECT_EQ(longOnes.call({10, 10, 60}), 2u);  // 60 at 6, d 3 > 2
  // Kind 0 fires at the second edge and every later one, never the first.
  U8Stream every(TriggerKind::IntervalPositive, {50, 20}, {0, 0, 0});
  EXPECT_EQ(every.all({10, 60, 10, 60, 60, 15, 70}), (Positions{3, 6}));
  U8Stream negative(TriggerKind::IntervalNegative, {50, 20}, {3, 2, 2});
  EXPECT_EQ(negative.all({60, 10, 60, 10, 60, 60, 10}), (Positions{3}));
}

TEST_P(Trigger, PulseWidthExamples) {
  U8Stream fits(TriggerKind::PulseWidthPositive, {50, 20}, {3, 3, 5});
  EXPECT_EQ(fits.call({10, 60, 60, 60, 10}), 4u);
  EXPECT_EQ(fits.block<PulseWidthState>().state, 1);
  U8Stream tooShort(TriggerKind::PulseWidthPositive, {50, 20}, {3, 4, 5});
  EXPECT_EQ(tooShort.call({10, 60, 60, 60, 10}), 5u);

  // Begins at count - 2 of one block, ends at index 1 of the next: d 3.
  U8Stream across(TriggerKind::PulseWidthPositive, {50, 20}, {3, 3, 3});
  EXPECT_EQ(across.call({10, 10, 10, 60, 60}), 5u);
  EXPECT_EQ(across.call({60, 10}), 1u);

  U8Stream negative(TriggerKind::PulseWidthNegative, {50, 20}, {1, 3, 0});
  EXPECT_EQ(negative.all({60, 10, 10, 10, 60, 10, 60}), (Positions{6}));
}

// With the levels the other way round one sample can both begin and end a
// pulse; a width the qualifier rejects must not restart on that sample for
// ever. The call returns, and every level order keeps to the tables.
TEST_P(Trigger, PulseWidthWithReversedLevelsAlwaysReturns) {
  auto run = [] {
    std::vector<uint64_t> got[2];
    for (int positive = 0; positive < 2; ++positive) {
      U8Stream stream(positive ? TriggerKind::PulseWidthPositive : TriggerKind::PulseWidthNegative,
                      {20, 50}, {2, 0, 0});  // d > 0 only
      got[positive] = stream.all({30, 30, 30, 10, 60, 30});
    }
    return std::make_pair(got[0], got[1]);
  };
  auto result = std::async(std::launch::async, run);
  if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "a pulse-width call never returned";
    std::_Exit(1);
  }
  const auto [negative, positive] = result.get();
  // Positive (upper 20, lower 50): idle x <= 50, active x >= 20; 30 is both.
  // 0: idle -> 1, active -> 2 (start 0), idle -> 1 with d 0 (rejected), next
  // sample: 1: active -> 2 (start 1), idle d 0 ... 3 (10): idle, not active;
  // 4 (60): active, start 4; 5 (30): idle, d 1 -> fires.
  EXPECT_EQ(positive, (Positions{5}));
  EXPECT_EQ(negative, (Positions{4}));
}

TEST_P(Trigger, RuntExamples) {
  U8Stream positive(TriggerKind::RuntPositive, {50, 20}, {3, 2, 2});
  EXPECT_EQ(positive.call({10, 30, 30, 10}), 3u);
  U8Stream negative(TriggerKind::RuntNegative, {50, 20});
  EXPECT_EQ(negative.call({10, 30, 30, 10}), 4u);

  for (auto kind : {TriggerKind::RuntPositive, TriggerKind::RuntNegative, TriggerKind::RuntAny}) {
    U8Stream full(kind, {50, 20});
    EXPECT_EQ(full.all({10, 30, 60, 30, 10}), Positions{}) << kindName(kind);
  }
  U8Stream any(TriggerKind::RuntAny, {50, 20});
  EXPECT_EQ(any.all({10, 30, 10, 90, 40, 40, 99}), (Positions{2, 6}));
  // A runt that spent too long in the band is ignored.
  U8Stream quick(TriggerKind::RuntAny, {50, 20}, {1, 2, 0});
  EXPECT_EQ(quick.all({10, 30, 30, 30, 10, 90, 40, 99}), (Positions{7}));

  // After a trigger the machine waits for the signal to come back from the
  // side the trigger sample lies on: 10 60 30 10 after the runt is a fall
  // from above through the band, not a second positive runt.
  U8Stream after(TriggerKind::RuntPositive, {50, 20});
  EXPECT_EQ(after.all({10, 30, 10, 60, 30, 10}), (Positions{2}));
}

TEST_P(Trigger, QualifierKindFiveNeverFires) {
  for (auto kind : {TriggerKind::IntervalPositive, TriggerKind::PulseWidthPositive,
                    TriggerKind::RuntAny}) {
    U8Stream stream(kind, {50, 20}, {5, 0, 100});
    EXPECT_EQ(stream.all({10, 30, 10, 60, 10, 60, 10, 30, 10}), Positions{}) << kindName(kind);
  }
}

TEST_P(Trigger, StartAtOrBeyondTheEndReturnsAtOnce) {
  const std::vector<uint8_t> data = {10, 60, 60};
  U8Stream edge(TriggerKind::EdgeRising, {20, 50});
  EXPECT_EQ(edge.call({10}), 1u);  // state 1 now
  EXPECT_EQ(edge.call(data, 3), 3u);
  EXPECT_EQ(edge.call(data, 9), 9u);
  EXPECT_EQ(edge.block<LevelState>().state, 1);

  // The timed kinds shift their start index by count, as at the end of a block.
  U8Stream pulse(TriggerKind::PulseWidthPositive, {50, 20}, {3, 3, 3});
  EXPECT_EQ(pulse.call({10, 60}), 2u);
  EXPECT_EQ(pulse.block<PulseWidthState>().start, uint64_t(-1));
  EXPECT_EQ(pulse.call(data, 3), 3u);
  EXPECT_EQ(pulse.block<PulseWidthState>().start, uint64_t(-4));
  EXPECT_EQ(pulse.call({60, 10}), 2u);  // d = 1 - (-4) = 5: does not pass 3..3
  U8Stream pulse2(TriggerKind::PulseWidthPositive, {50, 20}, {3, 2, 2});
  EXPECT_EQ(pulse2.call({10, 60}), 2u);
  EXPECT_EQ(pulse2.call({60, 10}), 1u);  // d = 1 - (-1) = 2
  EXPECT_EQ(pulse2.block<PulseWidthState>().state, 1);
}

TEST_P(Trigger, UnknownStatesGiveMinusOneAndChangeNothing) {
  struct Case {
    TriggerKind kind;
    std::vector<int32_t> words;  // the block's first 32-bit fields
    size_t size;
  };
  const Case cases[] = {
    {TriggerKind::EdgeRising, {7}, sizeof(LevelState)},
    {TriggerKind::EdgeFalling, {3}, sizeof(LevelState)},
    {TriggerKind::EdgeAny, {5}, sizeof(LevelState)},
    {TriggerKind::WindowInside, {3}, sizeof(LevelState)},
    {TriggerKind::WindowEnter, {-1}, sizeof(LevelState)},
    {TriggerKind::WindowExit, {5}, sizeof(LevelState)},
    {TriggerKind::IntervalPositive, {0, 2}, sizeof(IntervalState)},
    {TriggerKind::IntervalNegative, {3, 0}, sizeof(IntervalState)},
    {TriggerKind::PulseWidthPositive, {3}, sizeof(PulseWidthState)},
    {TriggerKind::RuntPositive, {0, 4, 0}, sizeof(RuntState)},
    {TriggerKind::RuntAny, {0, 2, 9}, sizeof(RuntState)},
    {TriggerKind::RuntNegative, {0, 3, -1}, sizeof(RuntState)},
  };
  for (const Case& c : cases) {
    U8Stream stream(c.kind, {50, 20, 10, 5});
    stream.call({});  // allocates
    auto* block = static_cast<unsigned char*>(stream.state());
    std::memcpy(block, c.words.data(), c.words.size() * 4);
    const std::vector<unsigned char> before(block, block + c.size);
    EXPECT_EQ(stream.call({10, 60, 10, 60, 10}, 1, -1), 1u) << kindName(c.kind);
    EXPECT_EQ(std::vector<unsigned char>(block, block + c.size), before) << kindName(c.kind);
  }
}

TEST_F(TriggerState, AllocationFailureReturnsOutOfMemoryAndLeavesThePointerNull) {
  struct Impossible {
    unsigned char bytes[uint64_t{1} << 60];  // beyond any allocator, within what compilers accept
    void rebase(uint64_t) {}
  };
  void* state = nullptr;
  uint64_t position = 0;
  bool ran = false;
  const int32_t status = runStream<Impossible>(3, &position, &state, [&](Impossible&, uint64_t&) {
    ran = true;
    return Outcome::Fired;
  });
  EXPECT_EQ(status, ZORVAN_M_STATUS_OUT_OF_MEMORY);
  EXPECT_EQ(state, nullptr);
  EXPECT_EQ(position, 0u);
  EXPECT_FALSE(ran);
}

TEST_F(TriggerState, FreeNullsThePointerAndANewStreamStartsAfresh) {
  void* state = nullptr;
  uint64_t position = 0;
  const uint8_t first[] = {10};
  EXPECT_EQ(zorvan_m_trigger_edge_rising_u8(first, 1, 20, 50, &position, &state), 0);
  ASSERT_NE(state, nullptr);
  zorvan_m_state_free(&state);
  EXPECT_EQ(state, nullptr);
  zorvan_m_state_free(&state);
  EXPECT_EQ(state, nullptr);
  const uint8_t second[] = {60};
  position = 0;
  EXPECT_EQ(zorvan_m_trigger_edge_rising_u8(second, 1, 20, 50, &position, &state), 0);
  EXPECT_EQ(position, 1u);  // not armed: the old stream's state is gone
  zorvan_m_state_free(&state);
}

INSTANTIATE_TEST_SUITE_P(Variants, Trigger, ::testing::ValuesIn(kernelVariants()),
                         [](const auto& info) { return info.param.name; });
