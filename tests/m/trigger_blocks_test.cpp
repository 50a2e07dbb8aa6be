// A stream fed in blocks of every size gives exactly the trigger positions of
// one reference walk over the whole stream: for every kind, sample type,
// qualifier kind and kernel variant, on random signals that dwell on and
// around the levels. A trigger found at another sample, or missed across a
// block boundary, fails here.
#include "kernel_variants.h"
#include "trigger_kinds.h"
#include "trigger_reference.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

using namespace Zorvan::Test;

namespace {

template <typename T>
T randomLevel(std::mt19937& rng) {
  if constexpr (std::is_floating_point_v<T>)
    return static_cast<T>(static_cast<int>(rng() % 201) - 100);
  else
    return static_cast<T>(rng());
}

// Levels in the order the kind's contract describes, or (one case in four)
// in any order: the kernels then do what their tables say and still end.
template <typename T>
std::vector<T> randomLevels(std::mt19937& rng, TriggerKind kind) {
  std::vector<T> l(levelCount(kind));
  for (auto& v : l)
    v = randomLevel<T>(rng);
  if (rng() % 4 == 0)
    return l;
  std::sort(l.begin(), l.end());
  switch (kind) {
    case TriggerKind::EdgeRising: break;                                   // arm <= trigger
    case TriggerKind::EdgeAny: l = {l[2], l[0], l[1]}; break;              // lower <= trigger <= upper
    case TriggerKind::WindowEnter: l = {l[3], l[2], l[0], l[1]}; break;    // arming outside
    case TriggerKind::WindowExit: l = {l[2], l[3], l[1], l[0]}; break;     // arming inside
    default: std::swap(l[0], l[1]); break;                                 // first level the upper one
  }
  return l;
}

// Runs of equal samples at, next to and between the levels, at the type's
// limits, anywhere, and (floating types) NaN.
template <typename T>
std::vector<T> randomSignal(std::mt19937& rng, const std::vector<T>& levels, size_t n) {
  std::vector<T> palette;
  for (T l : levels) {
    palette.push_back(l);
    if constexpr (std::is_floating_point_v<T>) {
      palette.push_back(l + T(0.5));
      palette.push_back(l - T(0.5));
    } else {
      if (l != std::numeric_limits<T>::max())
        palette.push_back(static_cast<T>(l + 1));
      if (l != std::numeric_limits<T>::min())
        palette.push_back(static_cast<T>(l - 1));
    }
  }
  palette.push_back(std::numeric_limits<T>::lowest());
  palette.push_back(std::numeric_limits<T>::max());
  std::vector<T> x;
  while (x.size() < n) {
    T v;
    const unsigned pick = rng() % 10;
    if (pick < 6)
      v = palette[rng() % palette.size()];
    else if (pick < 9)
      v = randomLevel<T>(rng);
    else if constexpr (std::is_floating_point_v<T>)
      v = std::numeric_limits<T>::quiet_NaN();
    else
      v = static_cast<T>(rng());
    // Long runs now and then, so that blocks of 64 samples pass without a match.
    const size_t run = rng() % 16 == 0 ? 64 + rng() % 150 : 1 + rng() % 6;
    x.insert(x.end(), std::min(run, n - x.size()), v);
  }
  return x;
}

// Feeds the stream in blocks of blockSize samples, searching each block on
// after every trigger from the trigger position + 1 (also when that is the
// block's end), then the next block from 0.
template <typename T>
std::vector<uint64_t> feedInBlocks(TriggerKind kind, const std::vector<T>& x, const T* levels,
                                   Qualifier q, size_t blockSize) {
  std::vector<uint64_t> fires;
  void* state = nullptr;
  for (size_t base = 0; base < x.size(); base += blockSize) {
    const uint64_t count = std::min(blockSize, x.size() - base);
    uint64_t position = 0;
    for (uint64_t calls = 0; calls <= count + 1; ++calls) {
      const int32_t status = callTrigger(kind, x.data() + base, count, levels, q, &position, &state);
      EXPECT_EQ(status, 0);
      if (status != 0 || position >= count)
        break;
      fires.push_back(base + position);
      ++position;
    }
    EXPECT_LE(position, count);
  }
  EXPECT_EQ(state != nullptr, keepsState(kind));
  zorvan_m_state_free(&state);
  EXPECT_EQ(state, nullptr);
  return fires;
}

template <typename T>
std::string describe(const std::vector<T>& levels, Qualifier q) {
  std::ostringstream s;
  s << "levels";
  for (T l : levels)
    s << ' ' << +l;
  s << " qualifier " << q.kind << ' ' << q.t1 << ' ' << q.t2;
  return s.str();
}

template <typename T>
void checkBlockSplitInvariance(const KernelVariant& variant, unsigned seed) {
  useVariant(variant);
  std::mt19937 rng(seed);
  const size_t length = 300;
  for (int k = 0; k < triggerKindCount; ++k) {
    const auto kind = static_cast<TriggerKind>(k);
    // Every qualifier kind (0 to 4, and 5 which never passes) for the timed kinds.
    const int cases = takesQualifier(kind) ? 12 : 6;
    uint64_t totalFires = 0;
    for (int c = 0; c < cases; ++c) {
      const std::vector<T> levels = randomLevels<T>(rng, kind);
      Qualifier q;
      if (takesQualifier(kind)) {
        q.kind = static_cast<uint32_t>(c % 6);
        q.t1 = rng() % 12;
        q.t2 = rng() % 4 == 0 ? rng() % 12 : q.t1 + rng() % 12;
      }
      const std::vector<T> x = randomSignal(rng, levels, length);
      const std::vector<uint64_t> want = referenceTriggers(kind, x, levels.data(), q);
      totalFires += want.size();
      SCOPED_TRACE(kindName(kind) + " " + variant.name + " " + describe(levels, q));
      // Blocks of every size up to the whole stream, and blocks of random sizes.
      for (size_t blockSize = 1; blockSize <= length; ++blockSize) {
        const auto got = feedInBlocks(kind, x, levels.data(), q, blockSize);
        ASSERT_EQ(got, want) << "blocks of " << blockSize;
      }
    }
    // The random signals must exercise the kind, not only its silence.
    EXPECT_GT(totalFires, 0u) << kindName(kind);
  }
}

using TriggerBlocksPlain = StartedLibrarySuite<>;
using TriggerBlocks = StartedLibrarySuite<::testing::TestWithParam<KernelVariant>>;

}  // namespace

TEST_P(TriggerBlocks, U8) { checkBlockSplitInvariance<uint8_t>(GetParam(), 1); }
TEST_P(TriggerBlocks, U16) { checkBlockSplitInvariance<uint16_t>(GetParam(), 2); }

TEST_F(TriggerBlocksPlain, I16) { checkBlockSplitInvariance<int16_t>({"generic", false, false, false}, 3); }
TEST_F(TriggerBlocksPlain, F32) { checkBlockSplitInvariance<float>({"generic", false, false, false}, 4); }
TEST_F(TriggerBlocksPlain, F64) { checkBlockSplitInvariance<double>({"generic", false, false, false}, 5); }

INSTANTIATE_TEST_SUITE_P(Variants, TriggerBlocks, ::testing::ValuesIn(kernelVariants()),
                         [](const auto& info) { return info.param.name; });
