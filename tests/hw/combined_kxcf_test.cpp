// The cabled combination of the two bus-synchronised families: its rules,
// member roles, clocks and the alignment of member read windows.

#include "combined/invalid_kxcf_combined_device.h"
#include "combined/kxcf_rules.h"
#include "hw/fakes/test_combination.h"
#include "hw/kxcf_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace Zorvan::Test {
namespace {

using Kind = CabledKXCFMember::Kind;
using KXCFRules::Family;

TEST(KXCFRulesTest, FamiliesFollowTheProductIds) {
  for (uint32_t id : {22u, 35u})
    EXPECT_EQ(KXCFRules::familyOf(id), Family::KXC) << id;
  for (uint32_t id : {24u, 25u, 31u, 32u, 34u, 36u, 37u, 38u})
    EXPECT_EQ(KXCFRules::familyOf(id), Family::KXF) << id;
  // Ids 23, 26 and 33 lie in gaps between valid ids, so the families cannot be tested as one
  // continuous range.
  for (uint32_t id : {0u, 19u, 20u, 23u, 26u, 33u, 39u, 63u, 64u, 100u})
    EXPECT_EQ(KXCFRules::familyOf(id), Family::None) << id;
}

struct NearestCase {
  std::vector<double> table;
  double target;
  uint64_t expected;
};

TEST(KXCFRulesTest, NearestEntryRuleWithTies) {
  // Tables are in ascending order. An empty table gives 0, the same as a match on the first entry,
  // so the result alone does not tell the two apart. Targets outside the table take the nearest
  // end. For 14 the distances are 4 and 6, which picks entry 0; for 15 they are equal and entry 1
  // wins.
  const NearestCase cases[] = {
      {{}, 5, 0},
      {{10}, 5, 0},
      {{10}, 50, 0},
      {{10, 20, 40}, 10, 0},
      {{10, 20, 40}, 9, 0},
      {{10, 20, 40}, 40, 2},
      {{10, 20, 40}, 99, 2},
      {{10, 20, 40}, 14, 0},
      {{10, 20, 40}, 15, 1},  // a tie goes to the higher entry
      {{10, 20, 40}, 16, 1},
      {{10, 20, 40}, 29, 1},
      {{10, 20, 40}, 30, 2},
      {{10e6, 16.369e6, 20e6}, 16'369'000, 1},
  };
  for (const NearestCase& c : cases)
    EXPECT_EQ(KXCFRules::nearestEntry(c.table, c.target), c.expected) << c.target;
}

TEST(KXCFRulesTest, EdgeSearch) {
  // The record starts high, which is not an edge: the signal has to be low first, so the result is
  // index 4, where 250 follows the 10s.
  const std::vector<uint8_t> example{200, 200, 10, 10, 250};
  EXPECT_EQ(KXCFRules::findRisingEdge(DataRawType::UInt8, example.data(), 5, 0, 255), 4);
  const std::vector<uint16_t> wide{60000, 100, 100, 50000, 60000};
  EXPECT_EQ(KXCFRules::findRisingEdge(DataRawType::UInt16, wide.data(), 5, 0, 65535), 3);
  // 20,000 at index 3 is not yet low enough on a scale of 0 to 65535; the edge is found at index
  // 4, with the value 100.
  const std::vector<uint16_t> falling{10, 30000, 60000, 20000, 100};
  EXPECT_EQ(KXCFRules::findFallingEdge(DataRawType::UInt16, falling.data(), 5, 0, 65535), 4);
  const std::vector<uint8_t> flat(100, 10);
  EXPECT_EQ(KXCFRules::findRisingEdge(DataRawType::UInt8, flat.data(), 100, 0, 255), -1);
  EXPECT_EQ(KXCFRules::findFallingEdge(DataRawType::UInt8, flat.data(), 100, 0, 255), -1);
  try {
    // 50 samples of 16 bits are just the 100 bytes of the buffer, so the count fits the data and
    // only the type is refused.
    KXCFRules::findRisingEdge(DataRawType::Int16, flat.data(), 50, 0, 255);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unknown vt!");
  }
}

TEST(KXCFRulesTest, SyncDifferencesWrapAt65535AndRemaindersAreEuclidean) {
  // The counter wraps by 65,535 and not 65,536: 65,480 - 65,535 = -55. Results stay within -32,767
  // to 32,767, so -32,768 becomes 32,767.
  EXPECT_EQ(KXCFRules::wrapSyncDifference(65'480), -55);
  EXPECT_EQ(KXCFRules::wrapSyncDifference(-32'768), 32'767);
  EXPECT_EQ(KXCFRules::wrapSyncDifference(-32'767), -32'767);
  EXPECT_EQ(KXCFRules::wrapSyncDifference(32'767), 32'767);
  EXPECT_EQ(KXCFRules::wrapSyncDifference(32'768), -32'767);
  EXPECT_EQ(KXCFRules::euclideanRemainder(-1, 5000), 4999u);
  // -25,000 + 5 * 6000 = 5000. The % operator of C++ would give -1000, which is no valid position.
  EXPECT_EQ(KXCFRules::euclideanRemainder(-25'000, 6000), 5000u);
  EXPECT_EQ(KXCFRules::euclideanRemainder(12'345, 6000), 345u);
}

struct CorrectionCase {
  double rate;
  Family reference;
  Family member;
  uint32_t k;
  uint32_t K;
  int64_t expected;
};

TEST(KXCFRulesTest, FixedCorrectionTable) {
  // Doubles near 100e6 are about 1.5e-8 apart. This rate is one step above 100 MHz and still
  // counts as equal to it; the next one is three steps above and gets no correction.
  const double justAbove100 = 100e6 * (1 + 2.220446049250313e-16);
  const double pastTolerance = 100e6 + 100e6 * 4.5e-16;
  // Mixed pairs get 6 samples up to and including 10 MHz, then 5 up to and including 50 MHz, and
  // the sign flips when the families are swapped. 100 MHz is a case of its own, where swapping
  // does more than flip the sign and where even two KXF can differ. Other rates above 50 MHz give
  // 0, and so does NaN.
  const CorrectionCase cases[] = {
      {100e6, Family::KXF, Family::KXF, 2, 4, -2},
      {100e6, Family::KXF, Family::KXF, 2, 8, -2},
      {100e6, Family::KXF, Family::KXF, 4, 2, 2},
      {100e6, Family::KXF, Family::KXF, 8, 2, 2},
      {100e6, Family::KXF, Family::KXF, 2, 2, 0},
      {100e6, Family::KXF, Family::KXF, 4, 8, 0},
      {100e6, Family::KXF, Family::KXC, 2, 2, 6},
      {100e6, Family::KXF, Family::KXC, 2, 4, 4},
      {100e6, Family::KXF, Family::KXC, 2, 8, 4},
      {100e6, Family::KXF, Family::KXC, 2, 1, 0},
      {100e6, Family::KXC, Family::KXF, 2, 4, -5},
      {100e6, Family::KXC, Family::KXF, 4, 2, -3},
      {100e6, Family::KXC, Family::KXF, 8, 2, -3},
      {100e6, Family::KXC, Family::KXF, 1, 2, 0},
      {100e6, Family::KXC, Family::KXC, 2, 2, 0},
      {justAbove100, Family::KXF, Family::KXC, 2, 2, 6},
      {pastTolerance, Family::KXF, Family::KXC, 2, 2, 0},
      {10e6, Family::KXF, Family::KXC, 2, 2, 6},
      {10e6, Family::KXC, Family::KXF, 2, 2, -6},
      {10e6 + 1, Family::KXF, Family::KXC, 2, 2, 5},
      {10e6 + 1, Family::KXC, Family::KXF, 2, 2, -5},
      {50e6, Family::KXF, Family::KXC, 2, 2, 5},
      {50e6, Family::KXC, Family::KXF, 2, 2, -5},
      {50e6 + 1, Family::KXF, Family::KXC, 2, 2, 0},
      {50e6 + 1, Family::KXC, Family::KXF, 2, 2, 0},
      {1e6, Family::KXF, Family::KXF, 2, 2, 0},
      {1e6, Family::KXC, Family::KXC, 2, 2, 0},
      {500e6, Family::KXF, Family::KXC, 2, 2, 0},
      {std::nan(""), Family::KXF, Family::KXC, 2, 2, 0},
  };
  for (const CorrectionCase& c : cases) {
    EXPECT_EQ(KXCFRules::fixedCorrection(c.rate, c.reference, c.member, c.k, c.K), c.expected)
        << c.rate << " " << static_cast<int>(c.reference) << static_cast<int>(c.member) << " k="
        << c.k << " K=" << c.K;
  }
}

// It is the mix that is refused, not KXC at both ends as such: a chain of three KXC is accepted in
// the roles test below.
TEST(KXCFCombinationTest, KXCAtBothEndsOfAMixedChainIsRefused) {
  KXCFChain chain({Kind::KXC, Kind::KXF, Kind::KXC});
  try {
    HardwareOscilloscopeCombinedKXCF::create(chain.list());
    FAIL() << "no exception";
  } catch (const EInvalidKXCFCombinedDevice& e) {
    EXPECT_STREQ(e.what(), "Invalid KXCF combi device!");
  }
}

TEST(KXCFCombinationTest, KXFThenKXC) {
  KXCFChain chain({Kind::KXF, Kind::KXC});
  auto combined = chain.combine();
  ASSERT_TRUE(combined);
  EXPECT_EQ(combined->getMemberMode(), 0u);
  EXPECT_EQ(combined->getMasterIndex(), 0u);
  EXPECT_FALSE(chain.bus.isEnabled(0));
  EXPECT_TRUE(chain.bus.isEnabled(1));
  EXPECT_EQ(combined->getCapabilities().resolutions, (std::vector<uint8_t>{14, 16}));
  EXPECT_EQ(combined->getCapabilities().resolutionEnhanced, (std::vector<bool>{true, true}));
}

// An empty list of enable lines marks a chain that must be refused; mode and master are not looked
// at then.
struct RoleCase {
  std::vector<Kind> kinds;
  uint32_t mode;
  size_t master;
  std::vector<bool> enabled;
};

TEST(KXCFCombinationTest, RolesFlagsAndEnableLines) {
  // Mode is 2 for all KXF, 1 for all KXC and 0 for a mix. In a mix the KXF leads; three KXC are
  // led from the middle, 3 / 2 = 1. The enable lines are on only at chain ends that are not the
  // master, so in the first case member 1 stays off.
  const RoleCase cases[] = {
      {{Kind::KXF, Kind::KXF, Kind::KXF}, 2, 0, {false, false, true}},
      {{Kind::KXF, Kind::KXC}, 0, 0, {false, true}},
      {{Kind::KXC, Kind::KXF}, 0, 1, {true, false}},
      {{Kind::KXC, Kind::KXC, Kind::KXC}, 1, 1, {true, false, true}},
      {{Kind::KXC, Kind::KXF, Kind::KXF, Kind::KXC}, 0, 0, {}},
  };
  for (const RoleCase& c : cases) {
    KXCFChain chain(c.kinds);
    if (c.enabled.empty()) {
      // Both ends KXC in a mixed chain: refused before any master choice.
      EXPECT_THROW(chain.combine(), EInvalidKXCFCombinedDevice);
      continue;
    }
    auto combined = chain.combine();
    ASSERT_TRUE(combined);
    EXPECT_EQ(combined->getMemberMode(), c.mode);
    EXPECT_EQ(combined->getMasterIndex(), c.master);
    for (size_t k = 0; k < c.kinds.size(); ++k) {
      const auto& member = *chain.members[k];
      SCOPED_TRACE("member " + std::to_string(k));
      EXPECT_EQ(member.getCombineMode(), 1u);
      EXPECT_EQ(member.getCombineClockOutput(), k == c.master);
      EXPECT_EQ(member.getCombineTriggerOutput(), k == c.master);
      EXPECT_EQ(member.getCombineTriggerInput(), k != c.master);
      EXPECT_EQ(chain.bus.isEnabled(k), c.enabled[k]);
    }
  }
}

TEST(KXCFCombinationTest, DestructorDisablesEveryDetectorAndFreesTheMembers) {
  KXCFChain chain({Kind::KXF, Kind::KXF, Kind::KXF});
  {
    auto combined = chain.combine();
    // Combining three KXF leaves this line off. Switching it on by hand shows that the destructor
    // clears every line, not just the ones that were set up at creation.
    chain.bus.setEnabled(1, true);
  }
  for (size_t k = 0; k < chain.members.size(); ++k) {
    EXPECT_FALSE(chain.bus.isEnabled(k));
    EXPECT_EQ(chain.members[k]->getCombineMode(), 0u);
  }
}

TEST(KXCFCombinationTest, ClockSettingsTakeTheNearestEntries) {
  KXCFChain chain({Kind::KXF, Kind::KXF});
  auto combined = chain.combine();
  OscilloscopeCapabilities capabilities;
  capabilities.clockSourceFrequencies = {10e6, 16e6, 17e6};
  capabilities.clockOutputFrequencies = {10e6, 16e6, 16.5e6, 20e6};
  OscilloscopeSettings combinedSettings;
  combinedSettings.clockSource = 1;
  OscilloscopeSettings master;
  combined->prepareMasterSettings(combinedSettings, capabilities, master);
  EXPECT_EQ(master.clockSource, 1u);
  EXPECT_EQ(master.clockOutput, 2u);
  // The two tables are searched separately, so the indices differ. A target such as 16.369 MHz
  // fits both: 16.5 MHz is the nearest output, at index 2, and 16 MHz the nearest source, at index
  // 1.
  EXPECT_EQ(master.clockOutputFrequencyIndex, 2u);
  OscilloscopeSettings slave;
  // Preset to a value other than 0, so that the 0 expected below proves the field was written.
  slave.clockOutput = 4;
  combined->prepareSlaveSettings(combinedSettings, capabilities, slave);
  EXPECT_EQ(slave.clockSource, 0u);
  EXPECT_EQ(slave.clockSourceFrequencyIndex, 1u);
  EXPECT_EQ(slave.clockOutput, 0u);

  // Own clock: the combined scope's frequency (10 MHz) at its index.
  combinedSettings.clockSource = 0;
  combinedSettings.clockSourceFrequencyIndex = 0;
  master = {};
  master.clockOutput = 2;
  combined->prepareMasterSettings(combinedSettings, capabilities, master);
  EXPECT_EQ(master.clockSource, 0u);
  EXPECT_EQ(master.clockSourceFrequencyIndex, 0u);
  EXPECT_EQ(master.clockOutput, 0u);
}

uint64_t lastPosition(FakeHardwareOscilloscope& member) {
  uint64_t position = UINT64_MAX;
  for (const std::string& call : member.calls()) {
    // The prefix includes the opening bracket, so setSamplePositionPeriod calls do not match. It
    // is 18 characters long, and stoull stops at the closing bracket. Later calls overwrite
    // earlier ones, and with no call at all the result is UINT64_MAX, which matches no
    // expectation.
    if (call.rfind("setSamplePosition(", 0) == 0)
      position = std::stoull(call.substr(18));
  }
  return position;
}

TEST(KXCFCombinationTest, SecondReferenceRuleAcrossTheCounterWrap) {
  KXCFChain chain({Kind::KXF, Kind::KXC});
  auto combined = chain.combine();
  chain.measureOnStart(0);
  // Nobody triggered alone: the earliest counter is the reference.
  chain.members[0]->setThroughBus(true);
  chain.members[1]->setThroughBus(true);
  chain.members[0]->setSyncPosition(20);
  chain.members[1]->setSyncPosition(65'500);
  for (const auto& member : chain.members) {
    // The period is far above the positions used here, so the remainder leaves the result of 939
    // unchanged.
    member->setSamplePositionPeriod(100'000);
    member->setSamplePosition(1000);
  }
  HardwareEventLog log(*combined);
  ASSERT_TRUE(combined->start(kxcfBlockSettings(chain, 1e6), false));
  ASSERT_TRUE(eventually([&] { return log.events().size() >= 2; }));
  // Reference: the member at 65,500; the other one's difference of 65,480
  // wraps to -55, and the fixed correction of a KXC reference at 1 MHz
  // for a KXF member is -6.
  EXPECT_EQ(lastPosition(*chain.members[1]), 1000u);
  EXPECT_EQ(lastPosition(*chain.members[0]), 1000u - 55u - 6u);
}

TEST(KXCFCombinationTest, NegativePositionsTakeTheEuclideanRemainder) {
  KXCFChain chain({Kind::KXF, Kind::KXC});
  auto combined = chain.combine();
  chain.measureOnStart(0);
  chain.members[0]->setSyncPosition(100);
  chain.members[1]->setSyncPosition(30'100);  // d = -30,000
  chain.members[1]->setSamplePositionPeriod(6000);
  chain.members[1]->setSamplePosition(500);
  HardwareEventLog log(*combined);
  ASSERT_TRUE(combined->start(kxcfBlockSettings(chain, 1e6), false));
  ASSERT_TRUE(eventually([&] { return log.events().size() >= 2; }));
  // 6000 - 30,000 + 500 + 6 = -23,494, which is 506 modulo 6000.
  EXPECT_EQ(lastPosition(*chain.members[1]), 506u);
}

}  // namespace
}  // namespace Zorvan::Test
