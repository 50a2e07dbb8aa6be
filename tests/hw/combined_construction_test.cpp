// How several scopes become one: identity, master, merged capabilities,
// trigger lists, channel forwarding and the way back to working alone.

#include "models/abstract_hardware_oscilloscope_verify_combined.h"
#include "hw/fakes/combined_bench_world.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace Zorvan::Test {
namespace {

using Members = AbstractHardwareOscilloscopeCombined::Members;

// Builds combinations out of fake scopes and checks what the combination reports and what it
// passes on. The helpers here give each fake its serial, channels and capabilities; the fakes then
// go, in order, into a TestCombination, and that order decides channel numbers, the member number
// in trigger ids and the master. Two tables cover serial numbers and the merging of capabilities.
// The remaining tests set state on a fake and query the combination, or act on the combination and
// read the calls the fakes recorded. The last ones check removal, destruction and events that
// arrive afterwards.
std::shared_ptr<FakeHardwareOscilloscope> scope(uint32_t serial, uint16_t channels = 2,
                                                const char* shortName = "KXC") {
  return std::make_shared<FakeHardwareOscilloscope>(fakeCapabilities(channels),
                                                    benchIdentity({serial, channels, shortName}));
}

// The edit is applied to a local copy of the two-channel capabilities before the fake is made, so
// the fake has the changed values from its construction on.
std::shared_ptr<FakeHardwareOscilloscope> scopeWith(
    uint32_t serial, const std::function<void(OscilloscopeCapabilities&)>& edit) {
  OscilloscopeCapabilities capabilities = fakeCapabilities(2);
  edit(capabilities);
  return std::make_shared<FakeHardwareOscilloscope>(capabilities, benchIdentity({serial}));
}

// For a refused case only the serials count; the test returns before it looks at the two
// positions.
struct SerialCase {
  const char* name;
  std::vector<uint32_t> serials;
  uint32_t combinedSerial;  // 0: refused
  // Position of the member with the lowest serial. With equal serials the first one counts, so {7,
  // 7} gives 0.
  size_t lowestPosition;
  // In the accepted cases this is half the member count, rounded down, whatever the serials are:
  // two or three members give 1, four give 2.
  size_t masterIndex;
};

class CombinedSerialTest : public testing::TestWithParam<SerialCase> {};

TEST_P(CombinedSerialTest, IdentityAndMaster) {
  const SerialCase& c = GetParam();
  Members members;
  for (const uint32_t serial : c.serials)
    members.push_back(scope(serial));
  if (c.combinedSerial == 0) {
    // Built inside a try block because the message is checked as well as the type. Only
    // std::runtime_error is caught, so an exception of another type fails the test.
    try {
      TestCombination refused(members);
      FAIL() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Invalid serial number");
    }
    return;
  }
  TestCombination combination(members);
  const HardwareInfo& info = combination.getInfo();
  EXPECT_EQ(info.serialNumber, c.combinedSerial);
  EXPECT_EQ(info.name, "Combined Instrument");
  EXPECT_EQ(info.shortName, "CI");
  EXPECT_EQ(static_cast<uint32_t>(info.productId), 2u);
  EXPECT_EQ(info.evidValue, 2u);
  // Compares pointers, not serials, so that the case with equal serials can still tell which
  // member was chosen.
  EXPECT_EQ(combination.lowestSerial(), members[c.lowestPosition]);
  EXPECT_EQ(combination.getMasterIndex(), c.masterIndex);
  EXPECT_EQ(combination.masterMember(), members[c.masterIndex]);
}

// The combined serial is 10,000,000 plus the lowest member serial, in 32 bits: 20000 gives
// 10,020,000. The lowest serial may be at most 4,284,967,295, whose sum is exactly the 32-bit
// maximum. One more wraps to 0, two more to 1, and a lone 4,294,967,295 wraps to 9,999,999; all
// three are refused, as is a lowest serial of 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, CombinedSerialTest,
    testing::Values(
        SerialCase{"ThreeMembers", {30000, 20000, 25000}, 10'020'000, 1, 1},
        SerialCase{"TwoMembers", {20000, 30000}, 10'020'000, 0, 1},
        SerialCase{"FourMembers", {4, 3, 2, 1}, 10'000'001, 3, 2},
        SerialCase{"EqualSerialsFirstIsLowest", {7, 7}, 10'000'007, 0, 1},
        SerialCase{"HighestThatFits", {4'294'967'295u - 10'000'000u, 4'294'967'295u},
                   4'294'967'295u, 0, 1},
        SerialCase{"ZeroRefused", {0, 20000}, 0, 0, 0},
        SerialCase{"ExactWrapToOffsetRefused", {4'284'967'296u, 4'294'967'295u}, 0, 0, 0},
        SerialCase{"WrapToSmallSerialRefused", {4'284'967'297u, 4'294'967'295u}, 0, 0, 0},
        SerialCase{"WrapToLargeSerialRefused", {4'294'967'295u}, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing member is reported as std::invalid_argument, unlike the std::runtime_error for an
// unusable serial. The second call puts the null after a valid member, so checking only the first
// is not enough.
TEST(CombinedConstructionTest, NoMemberOrEmptyMemberIsInvalidArgument) {
  EXPECT_THROW(makeTestCombination({}), std::invalid_argument);
  EXPECT_THROW(makeTestCombination({scope(1), nullptr}), std::invalid_argument);
}

// The two edits shape the capabilities of the first and second member, and check holds the
// expectations for the merged result.
struct MergeCase {
  const char* name;
  std::function<void(OscilloscopeCapabilities&)> first;
  std::function<void(OscilloscopeCapabilities&)> second;
  std::function<void(const OscilloscopeCapabilities&)> check;
};

class CombinedMergeTest : public testing::TestWithParam<MergeCase> {};

TEST_P(CombinedMergeTest, MergedRecord) {
  const MergeCase& c = GetParam();
  TestCombination combination({scopeWith(1, c.first), scopeWith(2, c.second)});
  c.check(combination.getCapabilities());
}

// Changes nothing, for a member that should keep the fake's default capabilities.
const auto keep = [](OscilloscopeCapabilities&) {};

INSTANTIATE_TEST_SUITE_P(
    Cases, CombinedMergeTest,
    testing::Values(
        MergeCase{"ResolutionsIntersectEnhancedOred",
                  [](auto& c) {
                    // The flags belong to resolutions by index, and the two lists are offset by
                    // one. Matched by value, 12 is enhanced in the first member and 16 in the
                    // second, which gives {true, false, true}. Combining the flags by index would
                    // wrongly mark 14.
                    c.resolutions = {8, 12, 14, 16};
                    c.resolutionEnhanced = {false, true, false, false};
                  },
                  [](auto& c) {
                    c.resolutions = {12, 14, 16};
                    c.resolutionEnhanced = {false, false, true};
                    // Cuts the rate tables to three entries, to go with the three resolutions this
                    // member has left.
                    for (auto& rates : c.sampleRateMax)
                      rates.resize(3);
                    for (auto& rates : c.sampleRateMin)
                      rates.resize(3);
                  },
                  [](const auto& c) {
                    EXPECT_EQ(c.resolutions, (std::vector<uint8_t>{12, 14, 16}));
                    EXPECT_EQ(c.resolutionEnhanced, (std::vector<bool>{true, false, true}));
                  }},
        MergeCase{"DisjointClockListsLeaveInternalOnly",
                  [](auto& c) { c.clockSourceFrequencies = {10e6}; },
                  [](auto& c) { c.clockSourceFrequencies = {12.8e6}; },
                  [](const auto& c) {
                    // The sources are a bit mask. With a shared frequency the next case expects 3;
                    // without one, bit 0 is gone and only bit 1 remains, giving 2.
                    EXPECT_EQ(c.clockSources, 2u);
                    EXPECT_TRUE(c.clockSourceFrequencies.empty());
                  }},
        MergeCase{"SharedClockKept",
                  [](auto& c) { c.clockSourceFrequencies = {10e6, 12.8e6}; },
                  [](auto& c) { c.clockSourceFrequencies = {12.8e6, 20e6}; },
                  [](const auto& c) {
                    EXPECT_EQ(c.clockSources, 3u);
                    EXPECT_EQ(c.clockSourceFrequencies, (std::vector<double>{12.8e6}));
                  }},
        MergeCase{"MemberWithoutBlockRemovesIt", keep,
                  [](auto& c) { c.measureModes = 1u << MeasureMode::Stream; },
                  [](const auto& c) { EXPECT_EQ(c.measureModes, 1u << MeasureMode::Stream); }},
        MergeCase{"OneSegmentOneClockOutputSmallestLimits",
                  [](auto& c) { c.recordLengthMax = {500, 9000}; },
                  [](auto& c) {
                    // Together with {500, 9000} this must merge to {500, 7000}. The smaller value
                    // is taken entry by entry, so the result equals neither member's own list.
                    c.recordLengthMax = {800, 7000};
                    c.sampleRateMax[MeasureMode::Block][0] = 1e6;
                    c.sampleRateMin[MeasureMode::Block][0] = 10;
                    // One member without valid pre-samples is enough to clear the flag for the
                    // combination.
                    c.hasPresamplesValid = false;
                  },
                  [](const auto& c) {
                    EXPECT_EQ(c.segmentCountMax, 1u);
                    EXPECT_EQ(c.clockOutputs, 1u);
                    EXPECT_TRUE(c.clockOutputFrequencies.empty());
                    EXPECT_EQ(c.recordLengthMax, (std::array<uint64_t, 2>{500, 7000}));
                    EXPECT_EQ(c.sampleRateMax[MeasureMode::Block][0], 1e6);
                    EXPECT_EQ(c.sampleRateMin[MeasureMode::Block][0], 10);
                    EXPECT_FALSE(c.hasPresamplesValid);
                    EXPECT_EQ(c.streamDataRateMax, 0);
                    // The channels are joined, not intersected: two from each member make four.
                    EXPECT_EQ(c.channels.size(), 4u);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CombinedConstructionTest, TriggerListsCarryMemberNumberAndName) {
  auto first = scope(777, 2, "KXF");
  auto second = scope(12345, 2, "KXC");
  TestCombination combination({first, second});
  const auto& inputs = combination.getCapabilities().triggerInputs;
  ASSERT_EQ(inputs.size(), 4u);
  // The top byte holds the member number, counted from 1, above the member's own id: 0x300100
  // becomes 0x01300100 here and 0x02300100 for the second member. Each fake has two inputs, so the
  // second member's begin at index 2.
  EXPECT_EQ(inputs[0].id, 0x01300100u);
  EXPECT_EQ(inputs[0].name, "KXF(777).EXT 1");
  EXPECT_EQ(inputs[2].id, 0x02300100u);
  EXPECT_EQ(inputs[2].name, "KXC(12345).EXT 1");
  EXPECT_EQ(inputs[2].kinds, 0b11u);
  const auto& outputs = combination.getCapabilities().triggerOutputs;
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[1].id, 0x02300101u);
  EXPECT_EQ(outputs[1].name, "KXC(12345).EXT OUT");

  // Set after the combination was built, so the answers below must come from the member at the
  // time of the query. The member knows only its own id, without the member number.
  second->setTriggerCause({.inputs = {0x300100}});
  EXPECT_TRUE(combination.isTriggerInputTriggered(0x02300100));
  EXPECT_FALSE(combination.isTriggerInputTriggered(0x01300100));
  // The member's own id has 0 in the top byte, which names no member.
  EXPECT_FALSE(combination.isTriggerInputTriggered(0x300100));
  EXPECT_FALSE(combination.isTriggerInputTriggered(0x03300100));  // no third member
  EXPECT_FALSE(combination.isTriggerInputTriggered(0xFF300100));
}

// The suffix follows the short name directly, ahead of the serial in brackets.
TEST(CombinedConstructionTest, SuffixJoinsShortNameInTriggerNames) {
  auto member = scope(5, 2, "KXC");
  member->editInfo().nameSuffix = "-XMS";
  TestCombination combination({member});
  EXPECT_EQ(combination.getCapabilities().triggerInputs[1].name, "KXC-XMS(5).EXT 2");
}

TEST(CombinedConstructionTest, ChannelFiveOfFourAndFourIsLocalOneOfSecondMember) {
  auto first = scope(1, 4);
  auto second = scope(2, 4);
  // Combined channel 5 is 5 - 4 = 1 on the second member, so data and trigger cause are set on its
  // channel 1. Minimum, zero and maximum all differ, which shows up any mix-up between the three
  // getters.
  second->setChannelData(1, fakeChannelData<int8_t>(DataRawType::Int8, {1}, -100, 3, 100));
  second->setTriggerCause({.channels = {1}});
  TestCombination combination({first, second});
  EXPECT_TRUE(combination.isChannelTriggered(5));
  // Combined channel 1 belongs to the first member, which has no trigger cause; the second
  // member's local number must not leak through.
  EXPECT_FALSE(combination.isChannelTriggered(1));
  EXPECT_EQ(combination.getDataRawValueMin(5), -100);
  EXPECT_EQ(combination.getDataRawValueZero(5), 3);
  EXPECT_EQ(combination.getDataRawValueMax(5), 100);
  EXPECT_EQ(combination.getDataRawType(5), DataRawType::Int8);
  combination.isRangeMaxReachable(5);
  combination.setEarthLockEnabled(5, true);
  combination.setEarthLockThreshold(5, 0.005);
  // The fake records calls as text, so these strings prove that the channel number had been made
  // local before the call was passed on.
  const auto calls = second->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "setEarthLockEnabled(1,true)"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "setEarthLockThreshold(1,0.005)"), calls.end());
  EXPECT_EQ(first->countCalls("setEarthLockEnabled"), 0u);
}

TEST(CombinedConstructionTest, ChannelPastTheCombinationAnswersNothing) {
  auto first = scope(1, 4);
  auto second = scope(2, 4);
  // Two members with four channels each use numbers 0 to 7. The 8 in this list would make the
  // first member answer true if the combination passed the number on unchecked.
  first->setTriggerCause({.channels = {0, 1, 2, 3, 8}});
  TestCombination combination({first, second});
  EXPECT_FALSE(combination.isChannelTriggered(8));
  EXPECT_EQ(combination.getDataRawValueMax(8), 0);
  EXPECT_EQ(combination.getDataRawType(8), DataRawType{});
  EXPECT_FALSE(combination.setEarthLockEnabled(65535, true));
  EXPECT_EQ(first->countCalls("setEarthLockEnabled") + second->countCalls("setEarthLockEnabled"),
            0u);
}

// With two members the master is the second one, so the causes are set there. The smallest
// pre-sample count, 40, comes from the other member and shows that this value is not simply the
// master's.
TEST(CombinedConstructionTest, MasterAnswersTriggerCausesAndSmallestPreSamples) {
  auto first = scope(1);
  auto second = scope(2);
  second->setTriggerCause({.timeout = true, .forced = true});
  first->setValidPreSampleCount(40);
  second->setValidPreSampleCount(70);
  TestCombination combination({first, second});
  EXPECT_TRUE(combination.isTimeoutTriggered());
  EXPECT_TRUE(combination.isForceTriggered());
  EXPECT_EQ(combination.getValidPreSampleCount(), 40u);
  EXPECT_EQ(combination.getSamplePositionPeriod(), 0u);
  EXPECT_EQ(combination.getMeasuredSegmentCount(), 0u);
  EXPECT_FALSE(combination.isTriggeredThroughBus());
}

TEST(CombinedConstructionTest, CombinedVerificationInstalled) {
  TestCombination combination({scope(1), scope(2)});
  const auto* verify =
      dynamic_cast<AbstractHardwareOscilloscopeVerifyCombined*>(combination.getVerify().get());
  // The cast gives null for any other kind of verification, so the test has to stop here before
  // the pointer is used.
  ASSERT_NE(verify, nullptr);
  EXPECT_EQ(verify->getTypeId(), 4096u);
  EXPECT_EQ(verify->getVerifies().size(), 2u);
}

TEST(CombinedConstructionTest, RemovedMemberRemovesTheCombination) {
  auto first = scope(1);
  TestCombination combination({first, scope(2)});
  int removals = 0;
  combination.removed.connect([&removals] { ++removals; });
  // Only one of the two members goes away, yet the whole combination must count as removed and
  // signal it exactly once.
  first->remove();
  EXPECT_TRUE(combination.isRemoved());
  EXPECT_EQ(removals, 1);
}

TEST(CombinedConstructionTest, DestructionReturnsMembersToWorkingAloneSkippingAThrowingOne) {
  auto first = scope(1);
  auto second = scope(2);
  auto third = scope(3);
  // The throwing member sits in the middle, so the third one shows whether the clean-up carries on
  // after a failure. The handler is in place before the combination is built, so construction has
  // to succeed with it too.
  second->onCombineMode([](uint32_t) { throw std::runtime_error("gone"); });
  {
    TestCombination combination({first, second, third});
    // Drops the calls made during construction. The combination is destroyed at the end of this
    // block, so what is recorded from here on comes from its destruction.
    for (const auto& member : {first, second, third})
      member->clearCalls();
  }
  for (const auto& member : {first, third}) {
    const auto calls = member->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "setCombineMode(0)");
    EXPECT_EQ(member->countCalls("setCombineClockOutput"), 2u);  // by the mode, then by name
    EXPECT_EQ(member->countCalls("setCombineTriggerOutput"), 2u);
  }
  // The call that throws is recorded, and nothing follows it: the remaining steps for this member
  // are skipped.
  EXPECT_EQ(second->calls(), (std::vector<std::string>{"setCombineMode(0)"}));
}

// Has no expectations and passes by running to its end. The member outlives the combination, and
// its events must then no longer call into the destroyed object.
TEST(CombinedConstructionTest, MemberEventsNoLongerReachADestroyedCombination) {
  auto first = scope(1);
  {
    TestCombination combination({first});
  }
  first->postDataReady();
  first->postTriggered();
  // Gives the two posted events time to be delivered before the member is removed.
  first->waitForEvents();
  first->remove();
}

}  // namespace
}  // namespace Zorvan::Test
