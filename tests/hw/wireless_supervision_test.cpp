// Supervision of wireless measurements: every member must report its
// trigger in time, each slave's radio latency must pass its check, and
// the slaves' sample positions follow the master's measured latency.

#include "combined/hardware_oscilloscope_combined_wqmb.h"
#include "hw/wireless_supervised.h"

#include <gtest/gtest.h>


namespace Zorvan::Test {
namespace {

using Combination = HardwareOscilloscopeCombinedWQMB;

constexpr uint8_t kPhy2 = 2;

TEST(WirelessSupervision, TwoMembersReportingRaiseTriggeredAfterTheSlavesCheck) {
  Supervised s({{1001}, {1002}});
  ASSERT_TRUE(s.combination->start(wirelessSettings(*s.combination, MeasureMode::Block), false));
  // Drops the traffic of the start, so that the counts below cover only what the trigger reports
  // cause.
  s.bench.members[0]->module->clearRequests();
  s.bench.members[1]->module->clearRequests();
  s.reportTriggered(0);
  s.reportTriggered(1);
  s.settle();
  EXPECT_EQ(s.count(Event::Triggered), 1u);
  EXPECT_EQ(s.count(Event::MeasurementEnded), 0u);
  // The master is not checked; the slave's check is read once.
  auto checks = [](const FakeWirelessModule& module) {
    size_t n = 0;
    for (const ModuleRequest& request : module.requests())
      n += !request.write && request.device == 56 && request.reg == 10;
    return n;
  };
  EXPECT_EQ(checks(*s.bench.members[0]->module), 0u);
  EXPECT_EQ(checks(*s.bench.members[1]->module), 1u);
  s.reportDataReady();
  EXPECT_EQ(s.count(Event::DataReady), 1u);
  s.combination->stop();
}

// With a single member there is no slave to wait for or to check, so its own report is enough to
// raise Triggered.
TEST(WirelessSupervision, OneMemberReportingRaisesTriggered) {
  Supervised s({WirelessMemberSpec{1001}});
  ASSERT_TRUE(s.combination->start(wirelessSettings(*s.combination, MeasureMode::Block), false));
  s.reportTriggered(0);
  s.settle();
  EXPECT_EQ(s.count(Event::Triggered), 1u);
  s.combination->stop();
}

TEST(WirelessSupervision, FailedLatencyCheckEndsTheMeasurementAndDropsDataReady) {
  Supervised s({{1001}, {1002}});
  // Status 2 marks the count as valid, so it is the size of the count that fails the check.
  s.bench.members[1]->module->setLatencyCheck(1'000'000, 2);
  ASSERT_TRUE(s.combination->start(wirelessSettings(*s.combination, MeasureMode::Block), false));
  s.reportTriggered(0);
  s.reportTriggered(1);
  s.settle();
  EXPECT_EQ(s.count(Event::Triggered), 0u);
  EXPECT_EQ(s.count(Event::MeasurementEnded), 1u);
  s.reportDataReady();
  EXPECT_EQ(s.count(Event::DataReady), 0u);
  s.combination->stop();
}

// The result of a failed check must not outlive its measurement: the stream that follows has to
// deliver its data ready. The slave's period of 1000 would allow a shift, so a position still at
// 10 shows that a stream is not aligned.
TEST(WirelessSupervision, StreamAfterAFailedBlockCheckStillReportsDataUnmoved) {
  Supervised s({{1001}, {1002}});
  s.bench.members[1]->module->setLatencyCheck(1'000'000, 2);
  s.bench.members[1]->scope->setSamplePositionPeriod(1000);
  s.bench.members[1]->scope->setSamplePosition(10);
  ASSERT_TRUE(s.combination->start(wirelessSettings(*s.combination, MeasureMode::Block), false));
  s.reportTriggered(0);
  s.reportTriggered(1);
  s.settle();
  s.combination->stop();
  ASSERT_TRUE(s.combination->start(wirelessSettings(*s.combination, MeasureMode::Stream), false));
  s.reportDataReady();
  EXPECT_EQ(s.count(Event::DataReady), 1u);
  EXPECT_EQ(s.bench.members[1]->scope->getSamplePosition(), 10u);
  s.combination->stop();
}

TEST(WirelessSupervision, AlignsTheSlavesByTheMastersLatency) {
  Supervised s({{1001}, {1002}, {1003}});
  FakeWirelessModule& masterModule = *s.bench.members[0]->module;
  masterModule.setMcuRegister(54, 3, kPhy2);
  // 100'500 ticks at 100.5 MHz are 1 ms, and PHY 2 adds its fixed 0.2963 ms. At 1e8 samples per
  // second that makes 129'630 samples, and the master's correction of -5 leaves a reference of
  // 129'625. A slave at 10 lands on -129'615, which wraps in its period of 1'000'000 to 870'385.
  masterModule.setLatency(100'500, 2);  // 0.0012963 s
  s.bench.members[0]->setTriggerPositionCorrection(-5);
  s.bench.members[0]->scope->setSamplePositionPeriod(1'000'000);
  s.bench.members[0]->scope->setSamplePosition(10);
  s.bench.members[1]->scope->setSamplePositionPeriod(1'000'000);
  s.bench.members[1]->scope->setSamplePosition(10);
  // A period of 0 gives nothing to wrap in, so this slave must keep its position of 10.
  s.bench.members[2]->scope->setSamplePositionPeriod(0);
  s.bench.members[2]->scope->setSamplePosition(10);
  const auto settings = wirelessSettings(*s.combination, MeasureMode::Block, 1e8);
  ASSERT_TRUE(s.combination->start(settings, false));
  // The latency and the correction were set on member 0, so the expected numbers hold only while
  // it is the master.
  ASSERT_EQ(s.combination->getMasterIndex(), 0u);
  for (size_t k = 0; k < 3; ++k)
    s.reportTriggered(k);
  s.reportDataReady();
  EXPECT_EQ(s.count(Event::DataReady), 1u);
  EXPECT_EQ(s.bench.members[0]->scope->getSamplePosition(), 10u);
  EXPECT_EQ(s.bench.members[1]->scope->getSamplePosition(), 870'385u);
  EXPECT_EQ(s.bench.members[2]->scope->getSamplePosition(), 10u);
  s.combination->stop();
}

TEST(WirelessSupervision, FailedLatencyReadStillReportsDataReady) {
  Supervised s({{1001}, {1002}});
  s.bench.members[1]->scope->setSamplePositionPeriod(1000);
  s.bench.members[1]->scope->setSamplePosition(10);
  ASSERT_TRUE(s.combination->start(wirelessSettings(*s.combination, MeasureMode::Block), false));
  s.reportTriggered(0);
  s.reportTriggered(1);
  s.settle();
  // Failing register 5 only now lets the start and the trigger check pass first, so just the
  // latency read at data ready fails. The data are still reported, with the slave left at 10.
  s.bench.members[0]->module->failDevice(56, 5);
  s.reportDataReady();
  EXPECT_EQ(s.count(Event::DataReady), 1u);
  EXPECT_EQ(s.bench.members[1]->scope->getSamplePosition(), 10u);
  s.combination->stop();
}

// The expected value is position minus reference, brought into the range from 0 up to but not
// including the period.
struct AlignmentCase {
  uint64_t position;
  int64_t reference;
  uint64_t period;
  uint64_t aligned;
};

// The difference may be negative by several periods: 100 - 865'000 is -864'900, and three periods
// of 300'000 bring it to 35'100. A negative reference moves the position forward, so 0 with -5
// gives 5.
TEST(WirelessSupervision, AlignedPositionIsTheTrueRemainder) {
  for (const AlignmentCase& c : std::vector<AlignmentCase>{
           {10, 129'625, 1'000'000, 870'385},
           {10, 129'625, 1u << 20, (1u << 20) - 129'615},
           // A record-sized period below the reference: a wrapping unsigned
           // sum would leave 2^64 mod period behind.
           {100, 865'000, 300'000, 35'100},
           {0, -5, 1000, 5},
           {999, 0, 1000, 999}})
    EXPECT_EQ(Combination::alignedPosition(c.position, c.reference, c.period), c.aligned)
        << c.position << ' ' << c.reference << ' ' << c.period;
}

}  // namespace
}  // namespace Zorvan::Test
