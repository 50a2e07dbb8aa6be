// Block measurements of a streaming scope through the virtual block mode
// wrapper, at driver level. The stream's channel 0 numbers its samples (a
// ramp), so every record sample shows where in the stream it came from;
// channel 1 carries the trigger signal.

#include "devices/hardware_oscilloscope_verify_virtual_block_mode.h"
#include "devices/hardware_oscilloscope_virtual_block_mode.h"
#include "devices/physical_memory.h"
#include "hw/fakes/fake_hardware_oscilloscope.h"
#include "hw/non_finite.h"
#include "hw/virtual_block_mode_support.h"
#include "support/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Puts the wrapper on a scope that can only stream and checks the capabilities it makes up for
// block mode, then the calls it hands to the inner scope. The inner scope's own block limit varies
// per case, while its segment count and trigger conditions are set wider than what the wrapper may
// offer, so a value copied through by mistake shows up.
TEST(VirtualBlockModeWrapper, OffersBlockModeWithinTheStreamLimits) {
  struct Case {
    // Zero stands for an inner scope without a block limit. It must not win the minimum: 0 gives
    // 1,048,576, while 500,000 stays 500,000 and 2,000,000 is cut to 1,048,576.
    uint64_t innerBlockMax;
    uint64_t blockMax;
  };
  for (const Case c : {Case{0, 1'048'576}, Case{2'000'000, 1'048'576}, Case{500'000, 500'000},
                       Case{1'048'576, 1'048'576}}) {
    SCOPED_TRACE(c.innerBlockMax);
    OscilloscopeCapabilities record = fakeCapabilities(2);
    record.measureModes = 1u << MeasureMode::Stream;
    record.recordLengthMax[MeasureMode::Block] = c.innerBlockMax;
    record.segmentCountMax = 1000;
    for (ChannelCapabilities& channel : record.channels)
      channel.triggerConditions.fill(0b11111);
    HardwareInfo info;
    info.serialNumber = 31337;
    info.name = "Streamer";
    info.productId = static_cast<ProductID>(42);
    auto inner = std::make_shared<FakeHardwareOscilloscope>(record, info);
    const auto wrapper = HardwareOscilloscopeVirtualBlockMode::create(inner);
    const OscilloscopeCapabilities& offered = wrapper->getCapabilities();
    EXPECT_EQ(offered.measureModes, 0b11u);
    EXPECT_EQ(offered.recordLengthMax[MeasureMode::Block], c.blockMax);
    EXPECT_EQ(offered.recordLengthMax[MeasureMode::Stream], record.recordLengthMax[0]);
    EXPECT_EQ(offered.sampleRateMax[MeasureMode::Block], record.sampleRateMax[0]);
    EXPECT_EQ(offered.sampleRateMin[MeasureMode::Block], record.sampleRateMin[0]);
    // The inner scope claims 1000 segments, but the wrapper assembles one record per start, so it
    // offers one.
    EXPECT_EQ(offered.segmentCountMax, 1u);
    EXPECT_EQ(offered.resolutions, record.resolutions);
    ASSERT_EQ(offered.channels.size(), 2u);
    for (const ChannelCapabilities& channel : offered.channels) {
      // Kinds 0 to 3 are offered. Kind 4 is the first that createTrigger refuses, as
      // TriggerErrorsNameTheirCause shows.
      EXPECT_EQ(channel.triggerKinds, 0b1111u);
      // The array is indexed by trigger kind. Only the two window kinds, 2 and 3, keep conditions;
      // the edge kinds 0 and 1 and the kinds from 4 up are cleared although the inner scope
      // claimed conditions for all of them.
      const std::array<uint32_t, 15> conditions{0, 0, 0b101, 0b101};
      EXPECT_EQ(channel.triggerConditions, conditions);
      EXPECT_EQ(channel.ranges, record.channels[0].ranges);
    }
    EXPECT_EQ(wrapper->getInfo().serialNumber, 31337u);
    EXPECT_EQ(wrapper->getInfo().name, "Streamer");
    EXPECT_EQ(wrapper->getInfo().productId, static_cast<ProductID>(42));
    EXPECT_EQ(wrapper->getVerify()->getTypeId(), 4097u);
    EXPECT_EQ(wrapper->getVerify()->getVersion(), 5u);
    EXPECT_EQ(wrapper->getVerify()->getDataSize(), 0u);
    // Object input and output is answered by the inner scope.
    inner->onIo(0x123456, [](const uint8_t*, uint32_t, uint8_t* out, uint32_t* outLength) {
      out[0] = 7;
      *outLength = 1;
      return 0u;
    });
    uint8_t out[4] = {};
    uint32_t outLength = sizeof out;
    EXPECT_EQ(wrapper->io(0x123456, nullptr, 0, out, &outLength), 0u);
    EXPECT_EQ(out[0], 7);
    // The length is both input and output: the handler above left it at 1, so the room in the
    // buffer has to be stated again before the next call.
    outLength = sizeof out;
    EXPECT_EQ(wrapper->io(79, nullptr, 0, out, &outLength), 0u);
    // The buffer still holds the 7 of the previous call, so reading 0 proves that this call wrote
    // an answer.
    EXPECT_EQ(out[0], 0) << "the inner scope's verification object answers";
    // Raw value questions and sample positions are forwarded.
    inner->setChannelData(1, fakeChannelData<uint8_t>(DataRawType::UInt8, {}, 0, 128, 255));
    EXPECT_EQ(wrapper->getDataRawType(1), DataRawType::UInt8);
    EXPECT_EQ(wrapper->getDataRawValueZero(1), 128);
    EXPECT_EQ(wrapper->getDataRawValueMax(1), 255);
    wrapper->setSamplePosition(99);
    EXPECT_EQ(wrapper->getSamplePosition(), 99u);
    EXPECT_FALSE(wrapper->isTriggeredThroughBus());
    EXPECT_EQ(wrapper->getMeasuredSegmentCount(), 0u);
    // The wrapper is removed with its inner scope.
    EXPECT_FALSE(wrapper->isRemoved());
    inner->remove();
    EXPECT_TRUE(wrapper->isRemoved());
  }
}

// Checks that block mode values are verified in units of whole samples at the given rate, and that
// stream mode questions get the inner scope's own answers.
TEST(VirtualBlockModeWrapper, VerifiesInWholeSamples) {
  const ScopedPhysicalMemorySize memory(16ull << 30);
  auto inner = std::make_shared<FakeStreamScope>(2);
  const auto wrapper = HardwareOscilloscopeVirtualBlockMode::create(inner);
  auto& verify = dynamic_cast<AbstractHardwareOscilloscopeVerify&>(*wrapper->getVerify());
  constexpr uint32_t block = MeasureMode::Block;
  constexpr uint32_t stream = MeasureMode::Stream;
  // The expected time-out is the whole number of samples that fit into it, divided by the rate
  // again. Exactly -1 means no time-out and survives; other negative values and NaN become 0, and
  // so does a time-out at rate 0, where no sample count exists.
  struct TimeoutCase {
    uint32_t mode;
    double timeout;
    double rate;
    double expected;
  };
  // 0.0012345 s at 1 MHz is 1234.5 samples, cut to 1234, which is 0.001234 s. An infinite time-out
  // saturates at UINT64_MAX samples, which as a double is 2^64, hence the odd-looking quotient.
  const TimeoutCase timeouts[] = {
      {block, -1, 1e6, -1},
      {block, 0.0012345, 1e6, 0.001234},
      {block, kInf, 1e6, 18446744073709551616.0 / 1e6},
      {block, 0.75, 2, 0.5},
      {block, 0, 1e6, 0},
      {block, kNaN, 1e6, 0},
      {block, -0.5, 1e6, 0},
      {block, -kInf, 1e6, 0},
      {block, 1, 0, 0},
      {stream, 5, 1e6, 0},  // the inner scope's answer
  };
  for (const TimeoutCase& c : timeouts) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.timeout << " at " << c.rate);
    EXPECT_DOUBLE_EQ(verify.verifyTriggerTimeout(c.mode, c.timeout, c.rate), c.expected);
  }
  // Trigger times are rounded to the nearest sample, unlike time-outs, which are cut: 0.75 s at 2
  // Hz is 1.5 samples and becomes 2, or 1.0 s, where the time-out above becomes 0.5 s.
  struct TimeCase {
    double time;
    double rate;
    double expected;
  };
  // 5e9 s at 2 Hz would be 1e10 samples, more than 32 bits hold, so the count stops at
  // 4,294,967,294, one below the largest 32-bit value. Negative times, NaN and rate 0 give 0.
  const TimeCase times[] = {
      {0.75, 2, 1.0}, {-3, 2, 0}, {5e9, 2, 4294967294.0 / 2}, {kNaN, 2, 0}, {1, 0, 0},
      {0.0025, 1000, 0.003},
  };
  for (const TimeCase& c : times) {
    SCOPED_TRACE(testing::Message() << c.time << " at " << c.rate);
    EXPECT_DOUBLE_EQ(verify.verifyTriggerTime(0, 0, block, 2, 2, c.time, c.rate), c.expected);
  }
  // The same question with 0 instead of 2 in the fifth argument has no answer and throws.
  // ADD_FAILURE marks the path on which nothing is thrown, which would otherwise pass unnoticed.
  try {
    verify.verifyTriggerTime(0, 0, block, 2, 0, 1.0, 2);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Not implemented!");
  }
  const std::vector<bool> both{true, true};
  // Block records are held to the wrapper's limit of 1,048,576 samples, stream records to the
  // 1,000,000 of the inner scope at 16 bits.
  EXPECT_EQ(verify.verifyRecordLength(2'000'000, block, 16, both), 1'048'576u);
  EXPECT_EQ(verify.verifyRecordLength(5'000'000, stream, 16, both), 1'000'000u);
  // Block rates are the inner scope's stream rates.
  EXPECT_EQ(verify.verifySampleRate(block, 16, both, 1e9), 1e6);
  EXPECT_EQ(verify.verifySampleRate(block, 8, both, 1e9), 20e6);
  // The rates are changed in place and one by one: the first is cut to the 12-bit maximum, the
  // second is within it and stays.
  double rates[] = {1e9, 100};
  verify.verifySampleRates(rates, 2, block, 0, 12, both);
  EXPECT_EQ(rates[0], 10e6);
  EXPECT_EQ(rates[1], 100);
  EXPECT_EQ(verify.verifySegmentCount(10, 1000, both), 1u);
  EXPECT_EQ(verify.verifyTriggerDelay(block, 1, 1e6), 0);
}

// A double outside the range of uint64_t has no defined conversion in C++, so the product must be
// checked before the cast. The cases sit on both sides of that border.
TEST(VirtualBlockModeWrapper, TimeToSampleCountTruncatesAndSaturates) {
  struct Case {
    double a, b;
    uint64_t expected;
  };
  // 1e6 x 0.0012345 is 1234.5 and is cut to 1234. A product of 2^64 or more gives UINT64_MAX.
  // Negative and NaN products give 0, among them 0 x infinity, which is NaN by IEEE arithmetic.
  const Case cases[] = {
      {1.5, 2, 3},
      {0.9999, 1, 0},
      {1e6, 0.0012345, 1234},
      {18446744073709551616.0, 1, UINT64_MAX},  // exactly 2^64
      {4294967296.0, 4294967296.0, UINT64_MAX},
      {18446744073709549568.0, 1, 18446744073709549568u},  // the largest double below 2^64
      {kInf, 1e6, UINT64_MAX},
      {kNaN, 1, 0},
      {1, kNaN, 0},
      {-1, 5, 0},
      {0, kInf, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " x " << c.b);
    EXPECT_EQ(timeToSampleCount(c.a, c.b), c.expected);
  }
}

// --- Block measurements ------------------------------------------------

struct RecordCase {
  const char* name;
  uint64_t recordLength;
  // Share of the record that lies before the trigger point; the pre-sample count is this times the
  // record length, rounded to the nearest sample.
  double preSampleRatio;
  // When set, the search starts only after all pre-samples are in, so a trigger signal before that
  // is passed over. When clear, the search starts at sample 0 and the record may have fewer valid
  // pre-samples than asked for.
  bool presamplesValid;
  // blockSettings picks a sample rate of ten times this value, so that the tenth of a second the
  // wrapper streams at once is exactly one chunk: 500 samples go with 5000 samples per second.
  uint32_t chunkLength;
  bool channelTrigger;
  std::vector<Interval> high;  // where the trigger channel is high
  double timeoutSamples;       // -1: wait for ever
  // The force comes after this chunk has been handled, so the trigger point is the first sample of
  // the next one: forced after chunk 2 of 500 samples, it is sample 1000.
  std::optional<uint64_t> forceAfterChunk;
  std::optional<uint64_t> triggerAt;  // none: the record never completes
  // Counted from 1: the chunk that brings the last record sample. With trigger 300, length 1000
  // and 200 pre-samples the record ends at 300 + 800 = 1100, inside the third chunk of 500. It is
  // 0 in cases that do not complete.
  uint64_t readyAfterChunk;
  // The smaller of the pre-sample count and the number of samples before the trigger: a trigger at
  // 50 with 200 pre-samples wanted leaves 50.
  uint64_t validPreSamples;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name; otherwise it would
// dump the bytes of the struct on a failure.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class VirtualBlockModeRecords : public VirtualBlockModeFixture,
                                public testing::WithParamInterface<RecordCase> {};

// Runs one record from start to completion and checks after each chunk that data-ready has come
// neither early, late nor twice. The record is then compared with the stream positions it must
// hold.
TEST_P(VirtualBlockModeRecords, HoldTheStreamAroundTheTrigger) {
  const RecordCase& c = GetParam();
  stream = RampStream(c.high);
  OscilloscopeSettings settings = blockSettings(c.recordLength, c.preSampleRatio, c.chunkLength);
  settings.presamplesValid = c.presamplesValid;
  settings.channels[1].triggerEnabled = c.channelTrigger;
  settings.triggerTimeout = timeoutOf(c.timeoutSamples, settings.sampleRate);
  ASSERT_TRUE(wrapper->start(settings, false));
  // Two chunks more than the record needs show that the wrapper leaves them alone after
  // completion. Eight chunks are enough for the cases that must stay incomplete, as none of their
  // triggers could come later.
  const uint64_t chunks = c.triggerAt ? c.readyAfterChunk + 2 : 8;
  for (uint64_t chunk = 1; chunk <= chunks; ++chunk) {
    deliver(c.chunkLength);
    EXPECT_EQ(log.count(Event::DataReady), c.triggerAt && chunk >= c.readyAfterChunk ? 1u : 0u)
        << "after chunk " << chunk;
    // An empty optional compares unequal to any chunk number, so cases without a force skip this.
    if (c.forceAfterChunk == chunk) {
      EXPECT_TRUE(wrapper->forceTrigger());
    }
  }
  // Stopping the inner scope at the end of a good record is not reported as an end of the
  // measurement; that event is kept for failures and for what the inner scope itself posts.
  EXPECT_EQ(log.count(Event::MeasurementEnded), 0u);
  if (!c.triggerAt) {
    // No record means the inner scope is still streaming, so this stop is the first to reach it
    // and succeeds.
    EXPECT_EQ(inner->countCalls("stop"), 0u);
    EXPECT_TRUE(wrapper->stop());
    return;
  }
  // The wrapper stopped the inner scope when the record was complete and
  // read none of the later chunks.
  EXPECT_EQ(inner->countCalls("stop"), 1u);
  EXPECT_EQ(inner->countCalls("getData"), c.readyAfterChunk);
  EXPECT_EQ(wrapper->getValidPreSampleCount(), c.validPreSamples);
  const auto p = static_cast<uint64_t>(std::llround(c.recordLength * c.preSampleRatio));
  expectRecordAround(*c.triggerAt, c.recordLength, p, c.validPreSamples);
  EXPECT_FALSE(wrapper->stop()) << "the inner scope is stopped already";
}

// Time-out value for cases in which only the channel or a forced trigger can fire.
const double kNever = -1;

// The trigger is the earlier of the channel and the time-out, both counted from where the search
// starts: 800 valid pre-samples plus a time-out of 150 fire at 950. Without an enabled channel
// trigger even a time-out of 0 does not fire. An infinite time-out saturates at UINT64_MAX
// samples; added to 800 in plain 64-bit arithmetic it would wrap to 799 and fire at once, which
// the last case rules out.
INSTANTIATE_TEST_SUITE_P(
    Examples, VirtualBlockModeRecords,
    testing::Values(
        RecordCase{"TriggerInTheMiddleOfTheFirstChunk", 1000, 0.2, false, 500, true,
                   {{300, kForever}}, kNever, {}, 300, 3, 200},
        RecordCase{"TriggerBeforeThePreSamplesAreIn", 1000, 0.2, false, 500, true,
                   {{50, kForever}}, kNever, {}, 50, 2, 50},
        RecordCase{"PresamplesValidSearchesOnlyAfterThem", 1000, 0.8, true, 500, true,
                   {{250, 600}, {750, 780}, {820, kForever}}, kNever, {}, 820, 3, 800},
        RecordCase{"TimeoutZeroTriggersAtTheFirstSearchedSample", 1000, 0.2, false, 500, true,
                   {}, 0, {}, 0, 2, 0},
        RecordCase{"TimeoutCountsFromTheFirstSearchedSample", 1000, 0.2, false, 500, true, {},
                   1000, {}, 1000, 4, 200},
        RecordCase{"TimeoutAfterThePresamples", 1000, 0.8, true, 500, true, {}, 150, {}, 950, 3,
                   800},
        RecordCase{"ChannelBeforeTheTimeout", 1000, 0.2, false, 500, true, {{700, kForever}}, 1000,
                   {}, 700, 3, 200},
        RecordCase{"TimeoutAtTheChannelsTrigger", 1000, 0.2, false, 500, true, {{600, kForever}},
                   600, {}, 600, 3, 200},
        RecordCase{"ForceTriggerAtTheNextChunk", 1000, 0.5, false, 500, false, {}, kNever, 2,
                   1000, 3, 500},
        RecordCase{"WholeRecordBeforeTheTrigger", 700, 1.0, false, 300, true, {{1000, kForever}},
                   kNever, {}, 1000, 4, 700},
        RecordCase{"NoTriggerNoForceNeverCompletes", 1000, 0.2, false, 500, false, {}, 0, {}, {},
                   0, 0},
        RecordCase{"NoEdgeAndNoTimeoutNeverCompletes", 1000, 0.2, false, 500, true, {}, kNever,
                   {}, {}, 0, 0},
        RecordCase{"InfiniteTimeoutWithPresamplesValidNeverFiresByItself", 1000, 0.8, true, 500,
                   true, {}, kInf, {}, {}, 0, 0}),
    [](const testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

// Compares the wrapper with a simple model over 150 random records, so that triggers, record ends
// and chunk borders meet in many arrangements. The fixed seed repeats the same rounds on each run,
// and the trace names the numbers of a failing one.
TEST_F(VirtualBlockModeFixture, RandomRecordsHoldTheirOrigins) {
  std::mt19937 random(2026);
  for (int round = 0; round < 150; ++round) {
    std::uniform_int_distribution<uint64_t> lengthOf(1, 2500);
    std::uniform_int_distribution<uint32_t> chunkOf(1, 700);
    std::uniform_real_distribution<double> ratioOf(0, 1);
    const uint64_t l = lengthOf(random);
    // The random ratio would hardly hit its ends, so every tenth round has no pre-samples and
    // every tenth has nothing but pre-samples.
    const double ratio = round % 10 == 0 ? 0 : round % 10 == 1 ? 1 : ratioOf(random);
    const uint32_t c = chunkOf(random);
    const bool presamplesValid = random() % 2 == 0;
    const bool byTimeout = random() % 3 == 0;
    const auto p = static_cast<uint64_t>(std::llround(static_cast<double>(l) * ratio));
    const uint64_t searchStart = presamplesValid ? p : 0;
    // At least one sample after the search starts, because the channel trigger has to see a low
    // sample first before the high one can fire it.
    const uint64_t trigger = searchStart + 1 + random() % 3000;
    SCOPED_TRACE(testing::Message() << "round " << round << ": L " << l << " ratio " << ratio
                                    << " C " << c << " presamples valid " << presamplesValid
                                    << " trigger " << trigger << (byTimeout ? " by time-out" : ""));
    // A pulse this short must be caught even when a chunk border falls next to it. In time-out
    // rounds the channel stays low, so only the time-out can fire.
    stream = RampStream(byTimeout ? std::vector<Interval>{}
                                  : std::vector<Interval>{{trigger, trigger + 1}});
    OscilloscopeSettings settings = blockSettings(l, ratio, c);
    settings.presamplesValid = presamplesValid;
    // The time-out counts from the first searched sample, not from the start of the stream, so the
    // skipped pre-samples are taken off.
    settings.triggerTimeout =
        byTimeout ? timeoutOf(static_cast<double>(trigger - searchStart), settings.sampleRate) : -1;
    ASSERT_TRUE(wrapper->start(settings, false));
    // Both logs are cleared per round, as the wrapper and the inner scope are shared by all rounds
    // and the counts below are for this record alone.
    inner->clearCalls();
    log.clear();
    // Chunks fall short of the chunk length at random; only what is read
    // counts, so the stream stays consecutive.
    // Complete with the last record sample; a record of pre-trigger samples
    // only is complete with the chunk that holds the trigger point.
    const uint64_t end = trigger + std::max<uint64_t>(l - p, 1);
    // The count must still be 0 before each chunk that is needed, and 1 once the stream has
    // reached the end. Together these pin completion to the exact chunk.
    while (stream.delivered() < end) {
      ASSERT_EQ(log.count(Event::DataReady), 0u) << "at " << stream.delivered();
      deliver(1 + random() % c);
    }
    EXPECT_EQ(log.count(Event::DataReady), 1u) << "complete with its last sample";
    deliver(c);
    EXPECT_EQ(log.count(Event::DataReady), 1u);
    EXPECT_EQ(inner->countCalls("stop"), 1u);
    // The stream starts at 0, so no more than trigger samples can lie before the trigger point.
    const uint64_t valid = std::min(p, trigger);
    EXPECT_EQ(wrapper->getValidPreSampleCount(), valid);
    expectRecordAround(trigger, l, p, valid);
  }
}

// The scope returns fewer samples than its chunk holds. The record must then close up the real
// samples on both sides of the gap and not count unread ones as data.
TEST_F(VirtualBlockModeFixture, AShortReadLeavesAGapNotGarbage) {
  stream = RampStream({{1234, kForever}});
  ASSERT_TRUE(wrapper->start(blockSettings(1000, 0.5, 500), false));
  // The trigger must be among the samples that are read: 1234 is number 234 of its chunk, below
  // 300.
  inner->setDataLimit(300);  // 200 samples of every chunk are lost
  for (int chunk = 0; chunk < 8; ++chunk)
    deliver(500);
  ASSERT_EQ(log.count(Event::DataReady), 1u);
  const std::vector<int16_t> ramp = readRamp(1000);
  // Every record sample is a real one: in stream order, each chunk's first
  // 300, and the trigger (origin 1234, record index 500) where it belongs.
  EXPECT_EQ(ramp[500], 1234);
  for (size_t i = 1; i < ramp.size(); ++i) {
    // Within a chunk the ramp rises by 1. Across the loss it goes from a chunk's sample 299 to the
    // next chunk's sample 0, which is 500 - 299 = 201.
    const int step = ramp[i] - ramp[i - 1];
    EXPECT_TRUE(step == 1 || step == 201) << "at " << i << ": " << step;
    EXPECT_LT(ramp[i] % 500, 300);
  }
}

// With 800 pre-samples required to be valid, a forced trigger is refused until that many are in.
// The caller must ask again after a refusal.
TEST_F(VirtualBlockModeFixture, ForceTriggerWaitsForTheValidPreSamples) {
  OscilloscopeSettings settings = blockSettings(1000, 0.8, 500);
  settings.presamplesValid = true;
  settings.channels[1].triggerEnabled = false;
  ASSERT_TRUE(wrapper->start(settings, false));
  EXPECT_FALSE(wrapper->forceTrigger());
  deliver(500);
  // 500 of the 800 samples are in, so this is still too early; after the next chunk there are 1000
  // and the force is taken.
  EXPECT_FALSE(wrapper->forceTrigger());
  deliver(500);
  EXPECT_TRUE(wrapper->forceTrigger());
  deliver(500);  // triggers at its first sample, 1000
  EXPECT_FALSE(wrapper->forceTrigger()) << "triggered already";
  EXPECT_EQ(log.count(Event::DataReady), 1u);
  // The trigger is at 1000, the start of the chunk after the accepted force, and not at 800, where
  // the pre-samples became complete. A refused force therefore leaves nothing pending.
  expectRecordAround(1000, 1000, 800, 800);
  // The software trigger answers none of the trigger-cause questions.
  EXPECT_FALSE(wrapper->isForceTriggered());
  EXPECT_FALSE(wrapper->isTimeoutTriggered());
  EXPECT_FALSE(wrapper->isChannelTriggered(1));
  EXPECT_EQ(log.count(Event::Triggered), 0u);
}

// The trigger at 300 with 200 pre-samples makes the record start at stream position 100, so record
// sample i holds the ramp value 100 + i.
TEST_F(VirtualBlockModeFixture, GetDataReadsAnyPartOfTheRecord) {
  stream = RampStream({{300, kForever}});
  ASSERT_TRUE(wrapper->start(blockSettings(1000, 0.2, 500), false));
  for (int chunk = 0; chunk < 3; ++chunk)
    deliver(500);
  // Ten values longer than the first read and filled with -1, so a write past the requested 50
  // shows.
  std::vector<int16_t> part(60, -1);
  // A null entry leaves its channel out of the read.
  void* buffers[] = {part.data(), nullptr};
  EXPECT_EQ(wrapper->getData(buffers, 2, 950, 50), 50u);
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(part[i], 100 + 950 + i);
  EXPECT_EQ(part[50], -1);
  EXPECT_EQ(wrapper->getData(buffers, 2, 990, 60), 10u) << "the record ends at 1000";
  EXPECT_EQ(wrapper->getData(buffers, 2, 1000, 10), 0u);
  // Without buffers the count is still worked out from the start and the record length, so 10
  // comes back although nothing is copied.
  EXPECT_EQ(wrapper->getData(buffers, 0, 0, 10), 10u);
}

// A channel that is switched off must be left out of both the wrapper's reads from the inner scope
// and the caller's buffers.
TEST_F(VirtualBlockModeFixture, ADisabledChannelGetsNothing) {
  stream = RampStream({{300, kForever}});
  OscilloscopeSettings settings = blockSettings(1000, 0.2, 500);
  settings.channels[0].enabled = false;
  ASSERT_TRUE(wrapper->start(settings, false));
  // Channel 0 has no data: a read with a buffer for it would come back
  // empty, and no record would complete.
  for (int chunk = 0; chunk < 3; ++chunk)
    deliver(500, false);
  ASSERT_EQ(log.count(Event::DataReady), 1u);
  std::vector<int16_t> ramp(1000, -1);
  std::vector<int16_t> trigger(1000, -1);
  void* buffers[] = {ramp.data(), trigger.data()};
  EXPECT_EQ(wrapper->getData(buffers, 2, 0, 1000), 1000u);
  EXPECT_EQ(ramp, std::vector<int16_t>(1000, -1));
  // Index 200 is the trigger point, since the record has 200 pre-samples; the sample before it is
  // the last low one.
  EXPECT_EQ(trigger[199], kLow);
  EXPECT_EQ(trigger[200], kHigh);
}

// In stream mode the wrapper must add nothing of its own: settings, events, data, answers and
// exceptions are those of the inner scope.
TEST_F(VirtualBlockModeFixture, StreamModePassesEverythingThrough) {
  OscilloscopeSettings settings = blockSettings(5000, 0.5, 500);
  settings.measureMode = MeasureMode::Stream;
  ASSERT_TRUE(wrapper->start(settings, false));
  const OscilloscopeSettings handed = inner->lastStartSettings();
  EXPECT_EQ(handed.measureMode, MeasureMode::Stream);
  EXPECT_EQ(handed.recordLength, 5000u);
  EXPECT_EQ(handed.preSampleRatio, 0.5);
  EXPECT_EQ(handed.triggerTimeout, settings.triggerTimeout);
  for (int chunk = 0; chunk < 3; ++chunk) {
    deliver(200);
    // Each chunk is reported at once, where block mode holds the event back until a record is
    // complete.
    EXPECT_EQ(log.count(Event::DataReady), chunk + 1u);
  }
  std::vector<int16_t> samples(300, 0);
  void* buffers[] = {samples.data(), nullptr};
  // The read goes to the latest chunk of 200 samples: from sample 10 on, 190 are left of the 300
  // asked for. Two chunks came before, so its first value is 400 + 10.
  EXPECT_EQ(wrapper->getData(buffers, 2, 10, 300), 190u) << "the inner scope's answer";
  EXPECT_EQ(samples[0], 410);
  inner->setValidPreSampleCount(17);
  EXPECT_EQ(wrapper->getValidPreSampleCount(), 17u);
  inner->onForceTrigger([] { return false; });
  EXPECT_FALSE(wrapper->forceTrigger());
  inner->onStop([] { return false; });
  EXPECT_FALSE(wrapper->stop());
  EXPECT_FALSE(wrapper->stop());
  // Both stops reached the inner scope. Block mode answers a repeated stop itself, but here the
  // wrapper does not keep track.
  EXPECT_EQ(inner->countCalls("stop"), 2u);
  EXPECT_EQ(inner->countCalls("forceTrigger"), 1u);
  inner->onStart([](const OscilloscopeSettings&, bool) -> bool { throw std::runtime_error("no"); });
  EXPECT_THROW(wrapper->start(settings, true), std::runtime_error);
}

// Checks what the inner scope is given for a block measurement. Record length, pre-samples, delay
// and time-out are the wrapper's own work, so the inner scope gets a plain stream with these
// cleared; the sample rate and channel ranges pass through.
TEST_F(VirtualBlockModeFixture, BlockModeStreamsTenthsOfASecond) {
  OscilloscopeSettings settings = blockSettings(1000, 0.3, 500);
  settings.presamplesValid = true;
  settings.triggerDelay = 0.5;
  settings.triggerTimeout = 2;
  settings.channels[0].rangeIndex = 3;
  ASSERT_TRUE(wrapper->start(settings, true));
  OscilloscopeSettings handed = inner->lastStartSettings();
  EXPECT_EQ(inner->calls(), std::vector<std::string>{"start(true)"});
  EXPECT_EQ(handed.measureMode, MeasureMode::Stream);
  // A tenth of a second at 5000 samples per second, not the 1000 samples of the requested record.
  EXPECT_EQ(handed.recordLength, 500u);
  EXPECT_FALSE(handed.presamplesValid);
  EXPECT_EQ(handed.preSampleRatio, 0);
  EXPECT_EQ(handed.triggerDelay, 0);
  EXPECT_EQ(handed.triggerTimeout, 0);
  EXPECT_EQ(handed.sampleRate, 5000);
  EXPECT_EQ(handed.channels[0].rangeIndex, 3u);
  EXPECT_EQ(handed.channels[1].triggerKind, 0u);
  // A tenth of a second, cut to what the inner scope can stream at once.
  settings.sampleRate = 1e6;
  settings.resolution = 16;
  ASSERT_TRUE(wrapper->start(settings, false));
  EXPECT_EQ(inner->lastStartSettings().recordLength, 100'000u);
  settings.sampleRate = 20e6;
  settings.resolution = 8;
  ASSERT_TRUE(wrapper->start(settings, false));
  // A tenth of a second at 20 MHz would be 2,000,000 samples, above the inner limit of 1,000,000.
  EXPECT_EQ(inner->lastStartSettings().recordLength, 1'000'000u);
  // A failing inner start is the wrapper's.
  inner->onStart([](const OscilloscopeSettings&, bool) { return false; });
  EXPECT_FALSE(wrapper->start(settings, false));
  // An empty record is refused before the inner scope is touched, which the call count proves,
  // since the failing start handler above would also give false.
  settings.recordLength = 0;
  inner->clearCalls();
  EXPECT_FALSE(wrapper->start(settings, false));
  EXPECT_EQ(inner->countCalls("start"), 0u) << "no record to fill";
}

// A stop that worked is remembered and the next one answers false without a call. One that failed
// or threw is not, or the inner scope would go on streaming with no way to stop it through the
// wrapper.
TEST_F(VirtualBlockModeFixture, StopReachesTheInnerScopeUntilItWorks) {
  ASSERT_TRUE(wrapper->start(blockSettings(1000, 0.2, 500), false));
  EXPECT_TRUE(wrapper->stop());
  EXPECT_FALSE(wrapper->stop());
  EXPECT_EQ(inner->countCalls("stop"), 1u);
  deliver(500);
  EXPECT_EQ(inner->countCalls("getData"), 0u) << "chunks after a stop are dropped unread";

  // A stop that fails leaves the inner scope to the next one.
  ASSERT_TRUE(wrapper->start(blockSettings(1000, 0.2, 500), false));
  int failures = 1;
  // The counter is compared before it is lowered: the first call sees 1 and fails, the second sees
  // 0 and works.
  inner->onStop([&failures] { return failures-- <= 0; });
  inner->clearCalls();
  EXPECT_FALSE(wrapper->stop());
  EXPECT_TRUE(wrapper->stop());
  EXPECT_FALSE(wrapper->stop());
  // Two calls for three stops: the third was answered by the wrapper alone.
  EXPECT_EQ(inner->countCalls("stop"), 2u);
  inner->onStop([]() -> bool { throw std::runtime_error("gone"); });
  ASSERT_TRUE(wrapper->start(blockSettings(1000, 0.2, 500), false));
  EXPECT_THROW(wrapper->stop(), std::runtime_error);
  // An empty handler brings back the fake's default stop, which works.
  inner->onStop({});
  EXPECT_TRUE(wrapper->stop());
}

// While a record is being filled, the inner scope's events pass on in order and with their values.
// Once it is complete, a late overflow does not concern its samples and is held back.
TEST_F(VirtualBlockModeFixture, InnerEventsPassOnAndOverflowsEndWithTheRecord) {
  stream = RampStream({{300, kForever}});
  ASSERT_TRUE(wrapper->start(blockSettings(1000, 0.2, 500), false));
  inner->deliverOverflow();
  inner->postEarthLockError(1);
  inner->postTriggered();
  inner->postMeasurementEnded();
  // Events are delivered on the inner scope's event thread, so the log may only be compared after
  // the queue has been worked off.
  inner->waitForEvents();
  EXPECT_EQ(log.events(), (std::vector<std::pair<Event, uint32_t>>{{Event::DataOverflow, 0},
                                                                   {Event::EarthLockError, 1},
                                                                   {Event::Triggered, 0},
                                                                   {Event::MeasurementEnded, 0}}));
  log.clear();
  for (int chunk = 0; chunk < 3; ++chunk)
    deliver(500);
  inner->deliverOverflow();
  inner->waitForEvents();
  EXPECT_EQ(log.events(), (std::vector<std::pair<Event, uint32_t>>{{Event::DataReady, 0}}))
      << "an overflow after the record is complete is dropped";
}

// Feeds short sample lists straight into the trigger search to check how relative levels become
// raw 16-bit values. Levels and hysteresis are shares of the span of 65,535 steps, and a result
// beyond the raw range stops at its end instead of wrapping.
TEST_F(VirtualBlockModeFixture, TriggerLevelsStayInTheRawRange) {
  struct Case {
    const char* name;
    uint32_t kind;
    double level0, level1, hysteresis;
    uint32_t condition;
    double time;
    std::vector<int16_t> samples;
    // Index of the sample that must fire, or empty if none may.
    std::optional<uint32_t> fires;
  };
  // The window levels 0.25 and 0.75 become 16,384 and 49,151 steps above the bottom, which is
  // -16384 and 16383, and both borders belong to the inside. A jump from -16385 to 16384 crosses
  // the whole window and still fires the inside trigger. For the timed cases, leaving the window
  // restarts the count: the three zeros before -20000 are lost, and the fourth of the later ones,
  // index 7, fires.
  const Case cases[] = {
      // Level 0.5 of -32768..32767 is 0 (lround of 32767.5), hysteresis
      // 0.01 is 655 steps.
      {"RisingArmsAtTheHysteresis", 0, 0.5, 0, 0.01, 5, 0, {-654, 0, -655, -1, 0}, 4},
      {"FallingArmsAtTheHysteresis", 1, 0.5, 0, 0.01, 5, 0, {654, 0, 655, 1, 0}, 4},
      // 0.6 of the span is 39,321 steps, more than int16 holds: the arming
      // level is the bottom of the range.
      {"HugeHysteresisArmsAtTheBottom", 0, 0.5, 0, 0.6, 5, 0, {-32767, 5, -32768, 0}, 3},
      {"HugeHysteresisFallingArmsAtTheTop", 1, 0.5, 0, 0.6, 5, 0, {32766, -5, 32767, 0}, 3},
      {"LevelAboveTheRangeIsTheTop", 0, 1.3, 0, 0.01, 5, 0, {-32768, 32766, 32767}, 2},
      {"LevelBelowTheRangeIsTheBottom", 1, -0.2, 0, 0.01, 5, 0, {32767, -32767, -32768}, 2},
      {"WindowLevelsInEitherOrder", 2, 0.75, 0.25, 0, 5, 0, {-16385, -16385, -16384}, 2},
      {"InsideFromBelowFiresAboveToo", 2, 0.75, 0.25, 0, 5, 0, {-16385, 16384}, 1},
      {"OutsideWindow", 3, 0.25, 0.75, 0, 5, 0, {-16384, 16383, 16384}, 2},
      // 2.5 samples round to 3: the fourth sample inside fires.
      {"InsideLongerThanInSamples", 2, 0.25, 0.75, 0, 2, 0.0025, {0, 0, 0, -20000, 0, 0, 0, 0}, 7},
      {"OutsideLongerThanInSamples", 3, 0.25, 0.75, 0, 2, 0.0025, {-20000, -20000, -20000, -20000}, 3},
      {"ANegativeTimeIsNoTime", 3, 0.25, 0.75, 0, 2, -1, {0, 30000}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OscilloscopeSettings settings = blockSettings(1000, 0, 100);  // 1000 samples per second
    ChannelSettings& channel = settings.channels[1];
    channel.triggerKind = c.kind;
    channel.triggerLevels = {c.level0, c.level1};
    // Only the first hysteresis and the first time may be used. The second ones are there to spoil
    // the result: 99 s is 99,000 samples, longer than any list here.
    channel.triggerHysteresis = {c.hysteresis, 0.9};
    channel.triggerCondition = c.condition;
    channel.triggerTimes = {c.time, 99};
    ASSERT_TRUE(wrapper->start(settings, false));
    // createTrigger takes its levels from the settings of the last start, so it must come after
    // it. It also gives each case a fresh trigger that remembers nothing of the previous samples.
    wrapper->createTrigger(1);
    uint32_t position = 0;
    const bool fired = wrapper->searchTrigger(1, c.samples.data(),
                                              static_cast<uint32_t>(c.samples.size()), position);
    // The position counts only when the search returned true, so otherwise it is replaced by an
    // empty value.
    EXPECT_EQ(fired ? std::optional<uint32_t>(position) : std::nullopt, c.fires);
  }
}

TEST_F(VirtualBlockModeFixture, TriggerErrorsNameTheirCause) {
  const auto expectError = [](const std::function<void()>& call, const char* text) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), text);
    }
  };
  OscilloscopeSettings settings = blockSettings(1000, 0, 100);
  settings.channels[1].triggerKind = 4;
  // The start accepts the unknown kind; the error comes only when the trigger is created. In a
  // real measurement that happens during chunk processing, as the next test shows.
  ASSERT_TRUE(wrapper->start(settings, false));
  expectError([&] { wrapper->createTrigger(1); }, "Trigger kind not supported!");
  uint32_t position = 0;
  const int16_t samples[] = {32767, -32768, 0};
  EXPECT_FALSE(wrapper->searchTrigger(1, samples, 3, position)) << "left without a trigger";
  inner->setChannelData(0, fakeChannelData<uint8_t>(DataRawType::UInt8, {}, 0, 128, 255));
  expectError([&] { wrapper->createTrigger(0); }, "Unknown DataType!");
  // The raw type is checked even though channel 0 has no trigger object, whereas channel 1 above,
  // with 16-bit samples and no trigger, simply found nothing.
  expectError([&] { wrapper->searchTrigger(0, samples, 3, position); }, "Unknown DataType!");
  wrapper->deleteTrigger(0);  // without a trigger object: nothing to check
}

// Chunk processing that cannot go on ends the measurement with event 12
// instead of letting an error loose on the inner scope's event thread.
TEST_F(VirtualBlockModeFixture, AFailingChunkEndsTheMeasurement) {
  struct Case {
    const char* name;
    std::function<void(OscilloscopeSettings&)> change;
  };
  // The settings pass the start and fail only once data arrives. The first two run into the errors
  // of the previous test. The last two ask for records that cannot be allocated: 2^63 samples of
  // two bytes are 2^64 bytes, which a 64-bit size cannot even express.
  const Case cases[] = {
      {"TriggerOnAByteChannel",
       [this](OscilloscopeSettings&) { stream.setTriggerType(DataRawType::UInt8); }},
      {"TriggerKindNotSupported", [](OscilloscopeSettings& s) { s.channels[1].triggerKind = 9; }},
      {"RecordLongerThanMemory",
       [](OscilloscopeSettings& s) { s.recordLength = uint64_t{1} << 63; }},
      {"RecordOfTheLargestLengthAllPreSamples",
       [](OscilloscopeSettings& s) {
         s.recordLength = UINT64_MAX;
         s.preSampleRatio = 1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stream = RampStream({{300, kForever}});
    OscilloscopeSettings settings = blockSettings(1000, 0.2, 500);
    c.change(settings);
    ASSERT_TRUE(wrapper->start(settings, false));
    // Cleared after the start so that only what the chunks cause is compared.
    log.clear();
    inner->clearCalls();
    for (int chunk = 0; chunk < 4; ++chunk)
      deliver(500);
    // Four chunks give one event: the first failure ends the measurement and the rest are dropped.
    EXPECT_EQ(log.events(), (std::vector<std::pair<Event, uint32_t>>{{Event::MeasurementEnded, 0}}));
    EXPECT_EQ(inner->countCalls("stop"), 1u);
    EXPECT_FALSE(wrapper->stop()) << "stopped already";
  }
}

// A scope whose reads fail.
class FailingReadScope final : public FakeHardwareOscilloscope {
public:
  FailingReadScope() : FakeHardwareOscilloscope(FakeStreamScope(2).getCapabilities()) {}
  // Counts before it throws, so failed reads are seen too.
  uint32_t getData(void* const*, uint16_t, uint32_t, uint32_t) override {
    ++reads;
    throw std::runtime_error("lost");
  }
  // Atomic because the reads happen on the scope's event thread while the test thread looks at the
  // count.
  std::atomic<int> reads{0};
};

TEST(VirtualBlockModeWrapper, AFailingReadEndsTheMeasurementAndAFailingStopIsRepeated) {
  auto inner = std::make_shared<FailingReadScope>();
  const auto wrapper = HardwareOscilloscopeVirtualBlockMode::create(inner);
  EventValueLog log(*wrapper);
  // The wrapper stops the inner scope when the read fails. That stop fails as well, which must
  // neither hide the event nor count as stopped.
  inner->onStop([] { return false; });
  ASSERT_TRUE(wrapper->start(blockSettings(1000, 0.2, 500), false));
  for (int chunk = 0; chunk < 3; ++chunk) {
    inner->postDataReady();
    inner->waitForEvents();
  }
  EXPECT_EQ(log.events(), (std::vector<std::pair<Event, uint32_t>>{{Event::MeasurementEnded, 0}}));
  // The later two chunks were not read, although the inner scope could not be stopped and goes on
  // announcing data.
  EXPECT_EQ(inner->reads.load(), 1);
  // The stop on failure did not work: the device object's stop tries again.
  inner->onStop({});
  EXPECT_TRUE(wrapper->stop());
  // One call from the failed chunk and one from the caller.
  EXPECT_EQ(inner->countCalls("stop"), 2u);
}

// Starts the next record from inside the event that reports the last one, while the wrapper is
// still busy with the chunk. The new run must begin with the following chunk and keep nothing of
// the old trigger, samples or counts.
TEST_F(VirtualBlockModeFixture, RestartFromTheDataReadyCallback) {
  stream = RampStream({{300, 400}, {1800, 1900}, {3100, kForever}});
  const OscilloscopeSettings settings = blockSettings(1000, 0.2, 500);
  int restarts = 0;
  log.onEvent([&](Event event) {
    // Two restarts only, so that the third record stays in place for the checks at the end.
    if (event == Event::DataReady && restarts < 2) {
      ++restarts;
      EXPECT_TRUE(wrapper->start(settings, false));
    }
  });
  ASSERT_TRUE(wrapper->start(settings, false));
  for (int chunk = 0; chunk < 6; ++chunk)
    deliver(500);
  // 300 completes at 1100 (chunk 3); the restarted search arms at 1500 and
  // fires at 1800, complete at 2600 (chunk 6); the next one fires at 3100
  // and completes at 3900 (chunk 8).
  EXPECT_EQ(log.count(Event::DataReady), 2u);
  EXPECT_EQ(restarts, 2);
  for (int chunk = 0; chunk < 2; ++chunk)
    deliver(500);
  EXPECT_EQ(log.count(Event::DataReady), 3u);
  // The third run started at 3000: 100 of its pre-trigger samples are valid.
  EXPECT_EQ(wrapper->getValidPreSampleCount(), 100u);
  expectRecordAround(3100, 1000, 200, 100);
}

// A caller that lets go of the wrapper from its data-ready callback: the
// wrapper finishes its chunk first and then goes on a thread of its own,
// taking the inner scope with it; neither loop stops itself.
TEST(VirtualBlockModeWrapper, ReleasedFromTheDataReadyCallback) {
  std::weak_ptr<FakeStreamScope> innerAlive;
  std::weak_ptr<HardwareOscilloscopeVirtualBlockMode> wrapperAlive;
  // Declared outside the block because the callbacks that open the gates may run on other threads
  // after the block has been left.
  Gate released;
  Gate innerDestroyed;
  {
    auto inner = std::make_shared<FakeStreamScope>(2);
    auto wrapper = HardwareOscilloscopeVirtualBlockMode::create(inner);
    innerAlive = inner;
    wrapperAlive = wrapper;
    inner->destroyed.connect([&innerDestroyed] { innerDestroyed.open(); });
    RampStream stream({{300, kForever}});
    // A shared slot that the callback can empty. The wrapper's signal holds the callback, which
    // holds the slot, which holds the wrapper; this circle keeps the wrapper alive until reset()
    // breaks it.
    auto owner = std::make_shared<std::shared_ptr<HardwareOscilloscopeVirtualBlockMode>>(wrapper);
    wrapper->eventSignal.connect([owner, &released](Event event, uint32_t) {
      if (event != Event::DataReady)
        return;
      owner->reset();
      released.open();
    });
    ASSERT_TRUE(wrapper->start(blockSettings(1000, 0.2, 500), false));
    // From here on the slot has the only share, so emptying it in the callback lets go of the
    // wrapper for good.
    wrapper.reset();
    // These two chunks leave the record short: it ends at 300 + 800 = 1100, and 1000 samples are
    // in.
    for (int chunk = 0; chunk < 2; ++chunk) {
      inner->deliverChunk(stream.next(500));
      inner->waitForEvents();
    }
    // A plain pointer is enough for one more chunk, as the wrapper still owns the scope at that
    // moment.
    FakeStreamScope* scope = inner.get();
    inner.reset();  // the wrapper holds the last share
    // Completes the record and sets off the release. The scope may be destroyed at any time
    // afterwards, so it must not be used again, not even to wait for its events.
    scope->deliverChunk(stream.next(500));
  }
  ASSERT_TRUE(released.waitFor(std::chrono::seconds(30)));
  ASSERT_TRUE(innerDestroyed.waitFor(std::chrono::seconds(30)));
  // The gate opens while the inner scope is still being destroyed, so the thread that does it is
  // waited for before the test ends.
  HardwareOscilloscopeVirtualBlockMode::waitForDeferredDestructions();
  EXPECT_TRUE(wrapperAlive.expired());
  EXPECT_TRUE(innerAlive.expired());
}

}  // namespace
