// The combined settings rules: whole-measurement values folded through
// every member, per-channel questions asked of the owner.

#include "models/abstract_hardware_oscilloscope_verify_combined.h"
#include "hw/fakes/combined_bench_world.h"
#include "models/kxb/capabilities_kxb.h"
#include "models/kxb/verify_kxb.h"
#include "models/kxc/capabilities_kxc.h"
#include "models/kxc/verify_kxc.h"
#include "models/kxf/capabilities_kxf.h"
#include "models/kxf/verify_kxf.h"
#include "models/model_factories.h"

#include <gtest/gtest.h>

#include <random>

namespace Zorvan::Test {
namespace {

constexpr uint32_t kStream = MeasureMode::Stream;
constexpr uint32_t kBlock = MeasureMode::Block;

// Remembers the flags and channel it was last asked about.
class RecordingVerify : public AbstractHardwareOscilloscopeVerify {
public:
  using AbstractHardwareOscilloscopeVerify::AbstractHardwareOscilloscopeVerify;

  uint64_t verifyRecordLength(uint64_t recordLength, uint32_t, uint8_t,
                              const std::vector<bool>& enabledChannels) override {
    // Keeps the flags as received, so a test can check which slice of the combined list reached
    // this member.
    lastFlags = enabledChannels;
    ++recordLengthCalls;
    return std::min(recordLength, limit);
  }
  bool isChannelAvailable(uint16_t channel, uint32_t, uint8_t, const std::vector<bool>& enabled,
                          double) override {
    lastChannel = channel;
    lastFlags = enabled;
    return true;
  }
  bool isChannelTriggerAvailable(uint16_t channel, uint32_t, uint8_t,
                                 const std::vector<bool>& enabled,
                                 const std::vector<bool>& triggerEnabled, double) override {
    lastChannel = channel;
    lastFlags = enabled;
    lastTriggerFlags = triggerEnabled;
    return true;
  }
  double verifyTriggerTime(uint16_t channel, uint32_t, uint32_t, uint32_t, uint32_t, double time,
                           double) override {
    lastChannel = channel;
    // Doubled so that the result proves it came from the member: 0.25 comes back as 0.5.
    return time * 2;
  }

  // The default is the largest value, which leaves every record length unchanged until a test
  // lowers it.
  uint64_t limit = UINT64_MAX;
  int recordLengthCalls = 0;
  // 0xFFFF stands for never asked, as long as no test uses that channel number.
  uint16_t lastChannel = 0xFFFF;
  std::vector<bool> lastFlags;
  std::vector<bool> lastTriggerFlags;
};

struct Fixture {
  Fixture(std::initializer_list<uint16_t> channelCounts) {
    for (const uint16_t count : channelCounts) {
      // Each record is allocated on its own, so the reference handed to its RecordingVerify stays
      // valid when the vector grows.
      records.push_back(std::make_unique<OscilloscopeCapabilities>(fakeCapabilities(count)));
      members.push_back(std::make_shared<RecordingVerify>(*records.back()));
      // Channels are appended in member order, which sets the numbering: with counts 2 and 4,
      // member 1 owns combined channels 2..5.
      for (const auto& channel : records.back()->channels)
        combinedRecord.channels.push_back(channel);
    }
    combinedRecord.measureModes = 3;
    combinedRecord.resolutions = {12};
    combinedRecord.recordLengthMax = {1'000'000, 1'000'000};
    combinedRecord.sampleRateMax = {std::vector<double>{1e6}, std::vector<double>{1e6}};
    combinedRecord.sampleRateMin = {std::vector<double>{1}, std::vector<double>{1}};
    combinedRecord.segmentCountMax = 1;
    verify.setVerifies({members.begin(), members.end()});
  }

  std::vector<std::unique_ptr<OscilloscopeCapabilities>> records;
  std::vector<std::shared_ptr<RecordingVerify>> members;
  OscilloscopeCapabilities combinedRecord;
  // Declared after combinedRecord because it is constructed from it; the constructor body fills
  // the record in afterwards and then hands over the members.
  AbstractHardwareOscilloscopeVerifyCombined verify{combinedRecord};
};

TEST(CombinedVerifyTest, IdentityWithoutData) {
  Fixture f{2};
  EXPECT_EQ(f.verify.getVersion(), 6u);
  EXPECT_EQ(f.verify.getTypeId(), 4096u);
  EXPECT_EQ(f.verify.getDataSize(), 0u);
  EXPECT_EQ(f.verify.getData(), nullptr);
}

TEST(CombinedVerifyTest, ChannelThreeOfTwoAndFourIsLocalOneWithFlagsTwoToFive) {
  Fixture f{2, 4};
  const std::vector<bool> enabled{true, false, true, false, false, true};
  const std::vector<bool> trigger{false, false, false, true, true, false};
  EXPECT_TRUE(f.verify.isChannelAvailable(3, kBlock, 12, enabled, 1e6));
  // Combined channel 3 less the two channels of member 0 is local channel 1.
  EXPECT_EQ(f.members[1]->lastChannel, 1);
  // Elements 2..5 of the combined flags; the first two belong to member 0.
  EXPECT_EQ(f.members[1]->lastFlags, (std::vector<bool>{true, false, false, true}));
  EXPECT_TRUE(f.verify.isChannelTriggerAvailable(3, kBlock, 12, enabled, trigger, 1e6));
  EXPECT_EQ(f.members[1]->lastTriggerFlags, (std::vector<bool>{false, true, true, false}));
  EXPECT_EQ(f.verify.verifyTriggerTime(3, 0, kBlock, 0, 1, 0.25, 1e6), 0.5);
  EXPECT_EQ(f.members[1]->lastChannel, 1);
  // Still the initial value, so the member that does not own the channel was never asked.
  EXPECT_EQ(f.members[0]->lastChannel, 0xFFFF);
}

TEST(CombinedVerifyTest, OutOfContractInputReadsNothingBeyondItsEnd) {
  Fixture f{2, 4};
  // A flag list shorter than the channels: the missing flags are false.
  EXPECT_TRUE(f.verify.isChannelAvailable(5, kBlock, 12, {true, true, true}, 1e6));
  // Only combined flag 2 falls within member 1's part of the three given; flags 3 to 5 are filled
  // in as false.
  EXPECT_EQ(f.members[1]->lastFlags, (std::vector<bool>{true, false, false, false}));
  // The members have 2 + 4 channels, so 6 is the first number without an owner. The availability
  // questions then answer false and the trigger time is 0.
  EXPECT_FALSE(f.verify.isChannelAvailable(6, kBlock, 12, {}, 1e6));
  EXPECT_FALSE(f.verify.isChannelTriggerAvailable(6, kBlock, 12, {}, {}, 1e6));
  EXPECT_EQ(f.verify.verifyTriggerTime(6, 0, kBlock, 0, 1, 0.25, 1e6), 0);
  EXPECT_EQ(f.verify.verifyRecordLength(500, kBlock, 12, {}), 500u);
  // Even an empty list reaches the member as four flags, one for each of its channels.
  EXPECT_EQ(f.members[1]->lastFlags, std::vector<bool>(4, false));
}

TEST(CombinedVerifyTest, EmptyMemberVerificationIsRefused) {
  OscilloscopeCapabilities record;
  AbstractHardwareOscilloscopeVerifyCombined verify(record);
  // A null entry is refused when the list is set, so it cannot be met later when a question is
  // passed on.
  EXPECT_THROW(verify.setVerifies({nullptr}), std::invalid_argument);
  // After the refusal the object can still be asked: it has no members, so channel 0 has no owner.
  EXPECT_FALSE(verify.isChannelAvailable(0, 1, 12, {}, 1e6));
}

TEST(CombinedVerifyTest, TriggerTimeoutIsForeverInBlockModeAndNoneInStream) {
  Fixture f{2};
  // The requested time is ignored in both modes: 5.0 becomes -1 in block mode, and -1 becomes 0 in
  // stream mode.
  EXPECT_EQ(f.verify.verifyTriggerTimeout(kBlock, 5.0, 1e6), -1.0);
  EXPECT_EQ(f.verify.verifyTriggerTimeout(kStream, -1.0, 1e6), 0.0);
}

TEST(CombinedVerifyTest, OneMembersLimitLowersTheRecordLength) {
  Fixture f{2, 2, 2};
  // The limit sits on the middle member, so asking only the first or only the last would return
  // 10,000.
  f.members[1]->limit = 3000;
  EXPECT_EQ(f.verify.verifyRecordLength(10'000, kBlock, 12, std::vector<bool>(6, true)), 3000u);
}

TEST(CombinedVerifyTest, MemberWithEveryChannelDisabledStillTakesPart) {
  Fixture f{2, 2};
  f.members[1]->limit = 70;
  // Member 1 has no channel enabled, yet its limit still lowers 100 to 70. It is asked once, with
  // both flags false.
  EXPECT_EQ(f.verify.verifyRecordLength(100, kBlock, 12, {true, true, false, false}), 70u);
  EXPECT_EQ(f.members[1]->recordLengthCalls, 1);
  EXPECT_EQ(f.members[1]->lastFlags, (std::vector<bool>{false, false}));
}

TEST(CombinedVerifyTest, OneSegmentWithTheCombinedRecord) {
  Fixture f{2, 2};
  // The answer agrees with the combined record, whose segmentCountMax the fixture sets to 1.
  EXPECT_EQ(f.verify.verifySegmentCount(1000, 10, std::vector<bool>(4, true)), 1u);
}

// Members built from the model rules, each with its own verification twin.
struct ModelMember {
  const char* model;
  uint16_t channels;
  // Fills the capabilities from the hardware info; makeVerify then creates the rules that belong
  // to the finished capabilities.
  OscilloscopeCapabilitiesBuilder build;
  OscilloscopeVerifyFactory makeVerify;
  uint32_t productId;
};

const ModelMember kKxf{"KXF", 4, buildOscilloscopeCapabilitiesKXF, makeOscilloscopeVerifyKXF, 24};
const ModelMember kKxc{"KXC", 2, buildOscilloscopeCapabilitiesKXC, makeOscilloscopeVerifyKXC, 0};
const ModelMember kKxb{"KXB", 4, buildOscilloscopeCapabilitiesKXB, makeOscilloscopeVerifyKXB, 20};

std::shared_ptr<FakeHardwareOscilloscope> modelScope(const ModelMember& model, uint32_t serial) {
  HardwareInfo info = benchIdentity({serial, model.channels, model.model});
  info.productId = static_cast<ProductID>(model.productId);
  info.pcbVersion = {2, 0};
  // The builder lambda refers to the model by reference, so the model must outlive any use of that
  // lambda.
  auto scope = std::make_shared<FakeHardwareOscilloscope>(
      model.channels, [&model](OscilloscopeCapabilities& c, const HardwareInfo& i) {
        model.build(c, i);
      },
      info);
  // Needs the finished scope, because the rules are created from the capabilities the scope itself
  // holds.
  scope->setVerify(model.makeVerify(scope->getCapabilities(), model.productId));
  return scope;
}

// Whatever is asked, the answer is one that every member takes unchanged
// for its own channels and that no member would have lowered further.
TEST(CombinedVerifyTest, FoldedAnswersSatisfyEveryModelMember) {
  // Mixed and equal models, with two and three members, so that differing limits meet in different
  // orders.
  const std::vector<std::vector<ModelMember>> combinations{
      {kKxf, kKxc}, {kKxc, kKxf, kKxc}, {kKxf, kKxf}, {kKxb, kKxb, kKxb}};
  // The fixed seed gives the same questions on every run, so a failing round can be repeated.
  std::mt19937_64 random(20261215);
  for (const auto& models : combinations) {
    AbstractHardwareOscilloscopeCombined::Members members;
    uint32_t serial = 1000;
    for (const ModelMember& model : models)
      members.push_back(modelScope(model, serial++));
    TestCombination combination(members);
    // The cast to a reference throws when the type is wrong, so the test cannot go on with other
    // rules.
    auto& verify = dynamic_cast<AbstractHardwareOscilloscopeVerifyCombined&>(
        *combination.getVerify());
    const OscilloscopeCapabilities& combined = combination.getCapabilities();
    // Fatal when empty, because the size is used as a divisor when a resolution is picked below.
    ASSERT_FALSE(combined.resolutions.empty());
    for (int round = 0; round < 300; ++round) {
      const uint32_t mode = random() % 2;
      const uint8_t resolution = combined.resolutions[random() % combined.resolutions.size()];
      std::vector<bool> enabled(combined.channels.size());
      for (size_t i = 0; i < enabled.size(); ++i)
        enabled[i] = random() % 2 == 0;
      // Powers of two from 1 to 2^33, so small lengths and ones beyond 32 bits both occur. The
      // rate below covers the same span.
      const uint64_t length = uint64_t{1} << (random() % 34);
      const double rate = std::ldexp(1.0, static_cast<int>(random() % 34));
      const uint64_t verifiedLength = verify.verifyRecordLength(length, mode, resolution, enabled);
      const double verifiedRate = verify.verifySampleRate(mode, resolution, enabled, rate);
      // The resolution is a uint8_t, which a stream would print as a character without the cast.
      SCOPED_TRACE(testing::Message() << "mode " << mode << " resolution " << int(resolution)
                                      << " length " << length << " rate " << rate);
      // Combined index of the current member's first channel; it grows by each member's channel
      // count.
      size_t first = 0;
      for (size_t k = 0; k < members.size(); ++k) {
        auto& own = dynamic_cast<AbstractHardwareOscilloscopeVerify&>(*members[k]->getVerify());
        const size_t count = members[k]->getCapabilities().channels.size();
        const std::vector<bool> slice(enabled.begin() + static_cast<ptrdiff_t>(first),
                                      enabled.begin() + static_cast<ptrdiff_t>(first + count));
        // Advanced before the checks, because the continue below would otherwise leave the next
        // member with the wrong slice.
        first += count;
        // Asking a member again with the combined answer must change nothing, so the length fits
        // all the members at once.
        EXPECT_EQ(own.verifyRecordLength(verifiedLength, mode, resolution, slice), verifiedLength)
            << models[k].model << " member " << k;
        // The combined length may not exceed what any single member allows for the original
        // request.
        EXPECT_LE(verifiedLength, own.verifyRecordLength(length, mode, resolution, slice));
        // With a combined rate of 0 there is no rate to compare, so only the length checks apply
        // to this round.
        if (verifiedRate == 0)
          continue;
        // Inside every member's limits: the member keeps it or its own
        // answer lies at a limit it shares with this rate.
        const double ownLowest = own.verifySampleRate(mode, resolution, slice, 0);
        // Asking for 0 and for 1e300 makes the member reveal the lowest and highest rate it allows
        // with these settings.
        const double ownHighest = own.verifySampleRate(mode, resolution, slice, 1e300);
        EXPECT_GE(verifiedRate, ownLowest) << models[k].model;
        EXPECT_LE(verifiedRate, ownHighest) << models[k].model;
        // Only the last member has to return the rate exactly; for the earlier ones the range
        // check above is all that is required.
        if (k + 1 == members.size()) {
          EXPECT_EQ(own.verifySampleRate(mode, resolution, slice, verifiedRate), verifiedRate);
        }
      }
    }
  }
}

}  // namespace
}  // namespace Zorvan::Test
