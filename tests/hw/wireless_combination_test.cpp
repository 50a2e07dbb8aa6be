// The wireless combination on modelled modules: what it offers, how it
// programs the modules at each start, its clock comparison on the clock
// seam and its object I/O.

#include "combined/combined_steady_clock.h"
#include "combined/hardware_oscilloscope_combined_wqmb.h"
#include "hw/fakes/combined_bench_world.h"
#include "hw/wireless_supervised.h"
#include "support/python.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>

namespace Zorvan::Test {
namespace {

using namespace std::chrono_literals;
using Combination = HardwareOscilloscopeCombinedWQMB;

// The bench keeps the scopes and modules, so a test can inspect them while the combination runs
// and after it is gone.
std::shared_ptr<Combination> combine(const WirelessBench& bench) {
  return std::make_shared<Combination>(bench.scopes());
}

// The clock comparison's steady clock, set by the test; restored after.
class SteadyClockFixture : public testing::Test {
protected:
  // The lambda holds its own reference to the time, so the installed clock never reads a destroyed
  // fixture. The member is initialised before this body runs, although it is declared further
  // down.
  SteadyClockFixture() {
    setCombinedSteadyClock([now = m_now] { return std::chrono::nanoseconds(now->load()); });
  }
  ~SteadyClockFixture() override { setCombinedSteadyClock({}); }
  // Sets an absolute time rather than advancing the clock.
  void at(std::chrono::seconds time) {
    m_now->store(std::chrono::duration_cast<std::chrono::nanoseconds>(time).count());
  }

private:
  // Atomic, so that a read from another thread while the test sets the time is well defined.
  std::shared_ptr<std::atomic<int64_t>> m_now = std::make_shared<std::atomic<int64_t>>(0);
};

// Only the product ID differs between the fakes, so the answer depends on nothing else here.
TEST(WirelessCombination, SupportsTheWirelessProducts) {
  for (const auto& [product, supported] :
       std::vector<std::pair<uint32_t, bool>>{{22, true}, {35, true}, {33, false}}) {
    FakeHardwareOscilloscope scope;
    scope.editInfo().productId = static_cast<ProductID>(product);
    EXPECT_EQ(Combination::isSupported(scope), supported) << product;
  }
}

TEST(WirelessCombination, KeepsOnlyThe14And16BitResolutionsInMemberOrder) {
  WirelessBench bench({{1001}, {1002}});
  EXPECT_EQ(combine(bench)->getCapabilities().resolutions, (std::vector<uint8_t>{14, 16}));

  // The list is given as 16 before 14, with the enhanced flag on 16. The result has to keep that
  // order and keep each flag with its resolution rather than sort the list.
  auto reversed = std::make_shared<FakeHardwareOscilloscope>(
      2,
      [](OscilloscopeCapabilities& record, const HardwareInfo&) {
        record = fakeCapabilities(2);
        record.resolutions = {16, 14};
        record.resolutionEnhanced = {true, false};
      },
      bench.members[0]->scope->getInfo());
  // Alone, before any merge with a further member's list.
  auto first = std::make_shared<Combination>(Combination::Members{reversed});
  EXPECT_EQ(first->getCapabilities().resolutions, (std::vector<uint8_t>{16, 14}));
  EXPECT_EQ(first->getCapabilities().resolutionEnhanced, (std::vector<bool>{true, false}));
}

TEST(WirelessCombination, RaisesTheMinimumSampleRateTo1000) {
  auto scope = std::make_shared<FakeHardwareOscilloscope>(
      2, [](OscilloscopeCapabilities& record, const HardwareInfo&) {
        record = fakeCapabilities(2);
        // One entry per resolution. The floor lifts 500 to 1000 and leaves 2000 alone, for both
        // modes.
        record.sampleRateMin[MeasureMode::Block] = {500, 2000, 1, 1};
        record.sampleRateMin[MeasureMode::Stream] = {500, 2000, 1, 1};
      },
      benchIdentity({1001}));
  WirelessBench bench({WirelessMemberSpec{1002}});
  auto combination =
      std::make_shared<Combination>(Combination::Members{scope, bench.members[0]->scope});
  for (const uint32_t mode : {MeasureMode::Block, MeasureMode::Stream}) {
    const auto& rates = combination->getCapabilities().sampleRateMin[mode];
    EXPECT_EQ(rates[0], 1000.0);
    EXPECT_EQ(rates[1], 2000.0);
  }
}

// The smallest distance wins in either direction: 20 MHz is 3,631,000 away and 10 MHz 6,369,000,
// which gives index 1, while 16 MHz is 369,000 away and 17 MHz 631,000, which gives index 0.
TEST(WirelessCombination, ClockOutputIndexNearest16369000) {
  struct Case {
    std::vector<double> list;
    size_t index;
  };
  for (const Case& c : std::vector<Case>{{{10e6, 16'369'000, 20e6}, 1},
                                         {{10e6, 20e6}, 1},
                                         {{16e6, 17e6}, 0},
                                         {{10e6}, 0},
                                         {{20e6, 30e6}, 0},
                                         {{1e6, 2e6}, 1}})
    EXPECT_EQ(Combination::nearestFrequencyIndex(c.list, 16'369'000), c.index) << c.list.size();
}

TEST(WirelessCombination, BlockMasterIsTheLastMemberWithChannelTriggers) {
  WirelessBench bench({{1001}, {1002}, {1003}});
  auto combination = combine(bench);
  OscilloscopeSettings settings = wirelessSettings(*combination, MeasureMode::Block);
  // Two channels per member, so channel 4 is the first one of the third member and makes index 2
  // the master.
  settings.channels[4].triggerEnabled = true;
  ASSERT_TRUE(combination->start(settings, false));
  EXPECT_EQ(combination->getMasterIndex(), 2u);
  for (size_t k = 0; k < 3; ++k) {
    // What the combination passed on to this member, not the settings given to the combination.
    const OscilloscopeSettings own = bench.members[k]->scope->lastStartSettings();
    const bool isMaster = k == 2;
    EXPECT_EQ(bench.members[k]->scope->getCombineClockOutput(), isMaster);
    // The trigger runs from the master's first output to the first input of the other members, so
    // exactly one of the two is on for each member.
    EXPECT_EQ(own.triggerOutputs[0].enabled, isMaster) << k;
    EXPECT_EQ(own.triggerOutputs[0].event, 4u);
    EXPECT_EQ(own.triggerInputs[0].enabled, !isMaster) << k;
    EXPECT_EQ(own.triggerInputs[0].kind, 1u);
    EXPECT_FALSE(own.triggerInputs[1].enabled);
    EXPECT_FALSE(own.triggerInputs[2].enabled);
    EXPECT_EQ(own.clockOutput, 2u);
    EXPECT_EQ(own.clockOutputFrequencyIndex, 1u);
    // The module registers follow the same split: a member left with the master's values, or the
    // reverse, would not fit the trigger wiring above.
    EXPECT_EQ(bench.members[k]->module->mcuRegister(kModuleMcu55, 9), isMaster ? 0u : 3u);
    EXPECT_EQ(bench.members[k]->module->mcuRegister(kModuleMcu54, 5), isMaster ? 1u : 0u);
  }
  // The combination uses the members' trigger inputs and outputs itself, so it offers none to its
  // user.
  EXPECT_TRUE(combination->getCapabilities().triggerInputs.empty());
  EXPECT_TRUE(combination->getCapabilities().triggerOutputs.empty());
  combination->stop();
}

TEST(WirelessCombination, StreamMasterIsTheFirstMemberAndSendsTheStartAfterTheMembers) {
  WirelessBench bench({{1001}, {1002}});
  auto combination = combine(bench);
  size_t requestsAtMasterStart = 0;
  FakeWirelessModule& masterModule = *bench.members[0]->module;
  // Records how many requests the master's module had seen when its scope really started; calls
  // that only initialise are ignored.
  bench.members[0]->scope->onStart([&](const OscilloscopeSettings&, bool initialiseOnly) {
    if (!initialiseOnly)
      requestsAtMasterStart = masterModule.requests().size();
    return true;
  });
  OscilloscopeSettings settings = wirelessSettings(*combination, MeasureMode::Stream);
  // Channel 3 belongs to the second member. Block mode would make that one the master, stream mode
  // still takes the first.
  settings.channels[3].triggerEnabled = true;
  ASSERT_TRUE(combination->start(settings, false));
  EXPECT_EQ(combination->getMasterIndex(), 0u);
  // Unlike in block mode, the master waits on its trigger input too, so all members begin on the
  // same start signal.
  for (const auto& member : bench.members)
    EXPECT_TRUE(member->scope->lastStartSettings().triggerInputs[0].enabled);
  const auto requests = masterModule.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back(), (ModuleRequest{true, kModuleMcu54, 4, 1}));
  // The start signal is the last request, so its index is the size less one. Had the module seen
  // 10 requests when the scope started, that index must be at least 10, which puts the signal
  // after the start.
  EXPECT_GE(requests.size() - 1, requestsAtMasterStart);
  EXPECT_EQ(bench.members[1]->module->writesTo(kModuleMcu54, 4), 0u);
  combination->stop();
}

TEST(WirelessCombination, FailedStreamStartStopsTheMembersBeforeTheErrorLeaves) {
  WirelessBench bench({{1001}, {1002}});
  auto combination = combine(bench);
  // Register 4 carries the start signal, which goes out last, so the failure comes when the scopes
  // are already started and waiting.
  bench.members[0]->module->failDevice(kModuleMcu54, 4);
  // Forgets the calls made while combining, so that the order checked below comes from this start
  // alone.
  for (const auto& member : bench.members)
    member->scope->clearCalls();
  EXPECT_THROW(combination->start(wirelessSettings(*combination, MeasureMode::Stream), false),
               std::runtime_error);
  for (const auto& member : bench.members) {
    const auto calls = member->scope->calls();
    // Searches backwards for the last call with this prefix and gives -1 when there is none.
    auto lastOf = [&calls](const std::string& prefix) {
      for (size_t i = calls.size(); i-- > 0;) {
        if (calls[i].starts_with(prefix))
          return static_cast<ptrdiff_t>(i);
      }
      return ptrdiff_t{-1};
    };
    // Without this check a member that was never started would pass the comparison below, as its
    // start would count as -1.
    ASSERT_GE(lastOf("start("), 0);
    EXPECT_GT(lastOf("stop"), lastOf("start("));
  }
}

TEST(WirelessCombination, RepeatedStartSendsOnlyTheUncachedWrites) {
  WirelessBench bench({{1001}, {1002}, {1003}});
  auto combination = combine(bench);
  const OscilloscopeSettings settings = wirelessSettings(*combination, MeasureMode::Block);
  ASSERT_TRUE(combination->start(settings, false));
  combination->stop();
  // The first start has filled the cache of written registers. Clearing the log leaves only what
  // the second start sends.
  for (const auto& member : bench.members)
    member->module->clearRequests();
  ASSERT_TRUE(combination->start(settings, false));
  combination->stop();
  const size_t master = combination->getMasterIndex();
  for (size_t k = 0; k < bench.members.size(); ++k) {
    std::vector<ModuleRequest> expected;
    // These two writes have to go out at every start, even with an unchanged value: register 5 on
    // the master only, register 14 on each member. The whole list is compared, so any further
    // request or another order fails.
    if (k == master)
      expected.push_back({true, kModuleMcu54, 5, 1});
    expected.push_back({true, kModuleMcu55, 14, 1});
    EXPECT_EQ(bench.members[k]->module->requests(), expected) << k;
  }
}

TEST(WirelessCombination, ProgramsChannelNetworkAndSerialOnEveryMember) {
  WirelessBench bench({{1001}, {1002}});
  auto combination = combine(bench);
  ASSERT_TRUE(combination->start(wirelessSettings(*combination, MeasureMode::Block), false));
  combination->stop();
  // The combination's own serial number, not the member's, goes into register 2 of both
  // controllers on every module.
  const uint32_t serial = combination->getInfo().serialNumber;
  EXPECT_EQ(serial, 10'001'001u);
  for (const auto& member : bench.members) {
    for (const uint8_t device : {kModuleMcu54, kModuleMcu55}) {
      EXPECT_EQ(member->module->mcuRegister(device, 1), 869'500'000u);  // band 1, channel 3
      EXPECT_EQ(member->module->mcuRegister(device, 2), serial);
    }
    // The value itself is not fixed here, only that all members share it.
    EXPECT_EQ(member->module->mcuRegister(kModuleMcu54, 15),
              bench.members[0]->module->mcuRegister(kModuleMcu54, 15));
  }
}

TEST(WirelessCombination, ProgrammingFailureLeavesStart) {
  WirelessBench bench({{1001}, {1002}});
  auto combination = combine(bench);
  // Register 2 takes the serial number, so the second member fails in the middle of being
  // programmed.
  bench.members[1]->module->failDevice(kModuleMcu55, 2);
  try {
    combination->start(wirelessSettings(*combination, MeasureMode::Block), false);
    FAIL() << "no failure";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Failed to write MCU register");
  }
  // Even the first member, whose module works, must not have started: all modules are programmed
  // before any scope starts.
  EXPECT_EQ(bench.members[0]->scope->countCalls("start"), 0u);
}

// The second argument asks for initialisation without a measurement, which the combination refuses
// with an exception.
TEST(WirelessCombination, InitialiseOnlyIsNotSupported) {
  WirelessBench bench({{1001}, {1002}});
  auto combination = combine(bench);
  EXPECT_THROW(combination->start(wirelessSettings(*combination, MeasureMode::Block), true),
               std::runtime_error);
}

class WirelessClockComparison : public SteadyClockFixture {
protected:
  // The false marks a member without a stored correction, which is what makes the comparison run.
  // The bench stands before the combination because that is built from it.
  WirelessBench bench{{{1001}, {1002, 2, false}}};
  std::shared_ptr<Combination> combination = combine(bench);

  // A write to register 10 of the first member's module marks phase 1, a write to register 11
  // phase 2. Counting them shows which phase a start ran.
  size_t firstMarks() const { return bench.members[0]->module->writesTo(kModuleMcu54, 10); }
  size_t secondMarks() const { return bench.members[0]->module->writesTo(kModuleMcu54, 11); }
  // The comparison advances only inside start, so each call is one chance for a phase to run at
  // the given time.
  void startAt(std::chrono::seconds time) {
    at(time);
    ASSERT_TRUE(combination->start(wirelessSettings(*combination, MeasureMode::Block), false));
    combination->stop();
  }
  // 0xFF is neither of the two states, so a reply that was never written is noticed. The length
  // has to be exactly 1.
  uint8_t correctionState() {
    uint8_t state = 0xFF;
    uint32_t length = 1;
    EXPECT_EQ(combination->io(Combination::kClockCorrectionStateCode, nullptr, 0, &state, &length),
              0u);
    return state;
  }
};

TEST_F(WirelessClockComparison, RunsOnItsSchedule) {
  EXPECT_EQ(correctionState(), 0);
  // The first start only begins the waiting time; phase 1 follows at 5 s.
  startAt(0s);
  EXPECT_EQ(firstMarks(), 0u);
  startAt(5s);
  EXPECT_EQ(firstMarks(), 1u);
  // Seven seconds after phase 1 is too early for phase 2, eleven seconds at 16 s is enough.
  startAt(12s);
  EXPECT_EQ(secondMarks(), 0u);
  EXPECT_EQ(correctionState(), 0);
  startAt(16s);
  EXPECT_EQ(secondMarks(), 1u);
  // Only the member that lacked a correction is written to. The first member is the reference and
  // gets none.
  EXPECT_EQ(bench.members[1]->storedCorrections().size(), 1u);
  EXPECT_TRUE(bench.members[0]->storedCorrections().empty());
  EXPECT_EQ(correctionState(), 1);
  // Once the correction is stored, later starts send no more marks.
  startAt(300s);
  EXPECT_EQ(firstMarks(), 1u);
  EXPECT_EQ(secondMarks(), 1u);
}

TEST_F(WirelessClockComparison, FailedPhase2StartsOverAndStalePhase1Repeats) {
  startAt(0s);
  startAt(5s);
  // A count of zero ticks cannot give a ratio, so phase 2 sends its mark and then fails without
  // storing anything.
  bench.members[1]->module->setMarkTicks(0);
  startAt(16s);
  EXPECT_EQ(secondMarks(), 1u);
  EXPECT_TRUE(bench.members[1]->storedCorrections().empty());
  // After the failure the next start goes back to phase 1 instead of repeating phase 2 against the
  // old mark.
  startAt(20s);
  EXPECT_EQ(firstMarks(), 2u);
  // 240 s after the last phase 1 its mark is too old to be completed, so a new first mark is sent
  // and the count of second marks stays at 1.
  startAt(20s + 240s);
  EXPECT_EQ(firstMarks(), 3u);
  EXPECT_EQ(secondMarks(), 1u);
}

TEST_F(WirelessClockComparison, NoComparisonWhenEveryMemberHasItsCorrection) {
  // Both members of this bench already have a correction, so the state reads 1 before any start
  // and the usual schedule sends no mark.
  WirelessBench stored({{1001}, {1002}});
  auto other = combine(stored);
  uint8_t state = 0;
  uint32_t length = 1;
  EXPECT_EQ(other->io(Combination::kClockCorrectionStateCode, nullptr, 0, &state, &length), 0u);
  EXPECT_EQ(state, 1);
  for (const auto time : {0s, 5s, 16s}) {
    at(time);
    ASSERT_TRUE(other->start(wirelessSettings(*other, MeasureMode::Block), false));
    other->stop();
  }
  EXPECT_EQ(stored.members[0]->module->writesTo(kModuleMcu54, 10), 0u);
}

// The second member's count is set against 163,690,000 on the first. Without a correction value
// the comparison must store nothing.
struct Phase2Case {
  const char* name;
  uint32_t secondCount;
  std::optional<double> correction;
  // A third member, when given, with its count; it gets no correction
  // itself in any case here.
  std::optional<uint32_t> thirdCount = std::nullopt;
};

class WirelessPhase2 : public SteadyClockFixture,
                       public testing::WithParamInterface<Phase2Case> {};

TEST_P(WirelessPhase2, StoresOrRefuses) {
  std::vector<WirelessMemberSpec> specs{{1001}, {1002, 2, false}};
  if (GetParam().thirdCount)
    specs.push_back({1003});
  WirelessBench bench(specs);
  auto combination = combine(bench);
  bench.members[0]->module->setMarkTicks(163'690'000);
  bench.members[1]->module->setMarkTicks(GetParam().secondCount);
  if (GetParam().thirdCount)
    bench.members[2]->module->setMarkTicks(*GetParam().thirdCount);
  // The shortest schedule that runs both phases: waiting from 0 s, phase 1 at 5 s, phase 2 at 16
  // s.
  for (const auto time : {0s, 5s, 16s}) {
    at(time);
    ASSERT_TRUE(combination->start(wirelessSettings(*combination, MeasureMode::Block), false));
    combination->stop();
  }
  const auto stored = bench.members[1]->storedCorrections();
  if (GetParam().correction) {
    ASSERT_EQ(stored.size(), 1u);
    // The expected values in the table are rounded to four decimals, hence the tolerance.
    EXPECT_NEAR(stored[0], *GetParam().correction, 1e-4);
  } else {
    EXPECT_TRUE(stored.empty());
  }
  if (GetParam().thirdCount) {
    EXPECT_TRUE(bench.members[2]->storedCorrections().empty());
  }
}

// The correction is (first / second - 1) in millionths. For 163,691,637 that is -1637 /
// 163,691,637, or -10.0005: a fast clock counts more ticks and gets a negative value. 163,700,000
// would give about -61 and is refused as implausible.
const Phase2Case kPhase2Cases[] = {
    {"FastSecondClock", 163'691'637, -10.0005},
    {"SlowSecondClock", 163'688'363, +10.0007},
    {"ZeroCount", 0, std::nullopt},
    {"FarOffCount", 163'700'000, std::nullopt},
    // One sane member must not carry a member that counted nothing or
    // missed a mark: nobody gets a correction then.
    {"ZeroCountBesideASaneMember", 163'691'637, std::nullopt, 0},
    {"FarOffCountBesideASaneMember", 163'691'637, std::nullopt, 170'000'000},
};

INSTANTIATE_TEST_SUITE_P(Cases, WirelessPhase2, testing::ValuesIn(kPhase2Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Gives two answers per member: the correction from the whole tick counts in exact fractions, and
// the one from the modelled clock errors without rounding to ticks.
constexpr const char* kCorrectionOracle = R"(
import sys
from fractions import Fraction
for line in sys.stdin:
    first, count, error0, error = line.split()
    exact = (Fraction(int(first)) / int(count) - 1) * 10**6
    model = ((1 + Fraction(error0) / 10**6) / (1 + Fraction(error) / 10**6) - 1) * 10**6
    print(repr(float(exact)), repr(float(model)))
)";

TEST_F(SteadyClockFixture, CorrectionsMatchTheMembersClockErrors) {
  // Clock errors in millionths. The third member already has a correction and still gets a new
  // one, because the second lacks its own and a comparison covers all members but the first.
  const std::vector<double> errors{0, 10, -7};
  WirelessBench bench({{1001, 2, true, errors[0]},
                       {1002, 2, false, errors[1]},
                       {1003, 2, true, errors[2]}});
  auto combination = combine(bench);
  for (const auto time : {0s, 5s, 16s}) {
    at(time);
    ASSERT_TRUE(combination->start(wirelessSettings(*combination, MeasureMode::Block), false));
    combination->stop();
  }
  std::ostringstream input;
  for (size_t k = 1; k < errors.size(); ++k) {
    // The counts the modules should reach, rounded to whole ticks: an error of 10 gives
    // 163,691,637. One tick is about 0.006 millionths, which the looser tolerance below leaves
    // room for.
    input << std::llround(163'690'000 * (1 + errors[0] * 1e-6)) << ' '
          << std::llround(163'690'000 * (1 + errors[k] * 1e-6)) << ' ' << errors[0] << ' '
          << errors[k] << '\n';
  }
  std::istringstream answers(runPython(kCorrectionOracle, input.str()));
  for (size_t k = 1; k < errors.size(); ++k) {
    double exact = 0;
    double model = 0;
    answers >> exact >> model;
    const auto stored = bench.members[k]->storedCorrections();
    // Has to stop the test here, since the next lines read the first element.
    ASSERT_EQ(stored.size(), 1u) << k;
    EXPECT_NEAR(stored[0], exact, 1e-6) << k;
    // The counts are whole ticks: within one tick of the modelled error.
    EXPECT_NEAR(stored[0], model, 0.01) << k;
  }
  EXPECT_TRUE(bench.members[0]->storedCorrections().empty());
}

TEST(WirelessCombination, SignalLevelIo) {
  WirelessBench bench({{1001}, {1002}});
  auto combination = combine(bench);
  bench.members[1]->module->setSignalLevel(-58);
  // Sends the serial number as 4 bytes and expects the level as an 8-byte double. The length is a
  // parameter by value, so what one call writes to it does not reach the next.
  auto ask = [&](uint32_t serial, double& level, uint32_t outLength = 8) {
    return combination->io(Combination::kSignalLevelCode, reinterpret_cast<uint8_t*>(&serial), 4,
                           reinterpret_cast<uint8_t*>(&level), &outLength);
  };
  double level = 0;
  // The first member is known, so the call succeeds, but its level is not a number.
  EXPECT_EQ(ask(1001, level), 0u);
  EXPECT_TRUE(std::isnan(level));
  EXPECT_EQ(ask(1002, level), 0u);
  EXPECT_EQ(level, -58.0);
  // Status 1 stands for an unknown serial number and, at the end, for a module that fails to
  // answer; 4 stands for buffers of the wrong size or missing ones.
  EXPECT_EQ(ask(4242, level), 1u);
  EXPECT_EQ(ask(1002, level, 4), 4u);
  EXPECT_EQ(combination->io(Combination::kSignalLevelCode, nullptr, 0,
                            reinterpret_cast<uint8_t*>(&level), nullptr),
            4u);
  uint8_t state = 0;
  uint32_t length = 2;
  EXPECT_EQ(combination->io(Combination::kClockCorrectionStateCode, nullptr, 0, &state, &length),
            4u);
  bench.members[1]->module->failDevice(kModuleMcu55, 6);
  EXPECT_EQ(ask(1002, level), 1u);
}

TEST(WirelessCombination, VerifierAllowsChannelTriggersOnOneMemberOnly) {
  WirelessBench bench({{1001}, {1002}});
  auto combination = combine(bench);
  // Casting to a reference throws if the combination returns another kind of verifier, which fails
  // the test instead of giving a null pointer.
  auto& verify = dynamic_cast<AbstractHardwareOscilloscopeVerify&>(*combination->getVerify());
  const std::vector<bool> enabled(4, true);
  const std::vector<bool> firstTriggers{true, false, false, false};
  // Channels 2 and 3 are on the second member. With the trigger on channel 0 they are refused,
  // while channel 1 shares the first member and stays available.
  for (uint16_t channel = 2; channel < 4; ++channel)
    EXPECT_FALSE(verify.isChannelTriggerAvailable(channel, MeasureMode::Block, 16, enabled,
                                                  firstTriggers, 1e6));
  EXPECT_TRUE(verify.isChannelTriggerAvailable(1, MeasureMode::Block, 16, enabled, firstTriggers,
                                               1e6));
  EXPECT_EQ(verify.getTypeId(), 4096u);
}

TEST(WirelessCombination, MembersAreInWirelessModeWithTheirModules) {
  WirelessBench bench({{1001}, {1002}});
  {
    // The block ends the combination's life while the bench keeps the scopes, so the second loop
    // sees whether its destructor put every member back to mode 0.
    auto combination = combine(bench);
    for (const auto& member : bench.members)
      EXPECT_EQ(member->scope->getCombineMode(), 2u);
  }
  for (const auto& member : bench.members)
    EXPECT_EQ(member->scope->getCombineMode(), 0u);
}

}  // namespace
}  // namespace Zorvan::Test
