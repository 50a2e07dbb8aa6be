/*
 * Runs scripted measurements on a simulated scope and checks the segment records, the queries on
 * them and the size of the data transfers. A KxcMeasurementRig takes a script of segment
 * registers, measures, and then offers records and samples. Record contents are compared with a
 * Python oracle that gets the same registers and the rates the scope chose. The later tests rely
 * on records being a queue: queries look at the oldest one, and a data read removes it.
 */
#include "hw/kxc_measurement_world.h"
#include "usb/kxc/segment_records_kxc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using RecordSegment = Zorvan::Test::Instruments::KxcMeasurementModel::Segment;
using RecordScript = Zorvan::Test::Instruments::KxcMeasurementModel::Script;

namespace {

std::string recordsOracleScript() {
  std::ifstream in(testDataPath("hw/kxc_records_oracle.py"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The order and spacing must match the oracle's output exactly, since whole lines are compared:
// position, valid pre-samples, sync position, channel flags, input flags, time-out, force, origin,
// latency.
std::string recordText(const KxcSegmentRecord& r) {
  std::ostringstream text;
  text << r.position << ' ' << r.validPreSamples << ' ' << r.syncPosition;
  for (bool b : r.channelTriggered)
    text << ' ' << (b ? 1 : 0);
  for (bool b : r.inputTriggered)
    text << ' ' << (b ? 1 : 0);
  text << ' ' << (r.timeoutTriggered ? 1 : 0) << ' ' << (r.forceTriggered ? 1 : 0) << ' '
       << (r.triggerOrigin ? 1 : 0) << ' ' << r.latency;
  return text.str();
}

// One measurement set-up with the registers its segments report. The notMeasured count is taken
// off the end of registers, so the remaining ones line up with the records by index.
struct RecordRow {
  std::string name;
  double rate;
  uint8_t bits;
  bool channel1;
  bool channel0 = true;
  double timeout = 1.0;
  uint32_t segments = 1;
  uint32_t combineMode = 0;
  double triggerDelay = 0;
  std::vector<RecordSegment> registers;
  uint16_t notMeasured = 0;
};

// What the oracle needs of the start the scope made.
std::string recordOracleInput(const RecordRow& row, HardwareOscilloscopeKXC& scope,
                        const OscilloscopeSettings& s, const RecordSegment& r) {
  // A time-out of 0 means that the measurement doesn't wait for a trigger, so the oracle is told
  // that it is not armed.
  const bool armed = std::fabs(row.timeout) >= 1e-12;
  const auto pre = static_cast<uint64_t>(std::llround(static_cast<double>(s.recordLength) * 0.5));
  const uint64_t delay = static_cast<uint64_t>(std::llround(row.rate * row.triggerDelay));
  // The delay eats into the pre-samples and must not push the unsigned difference below 0. With
  // 1000 samples at 1e8 Hz and a delay of 2e-6 s, pre is 500, delay 200 and valid 300.
  const uint64_t valid = pre > delay ? pre - delay : 0;
  const bool two = row.channel0 && row.channel1;
  // With both channels on, the oracle takes twice the period the scope states per channel.
  const uint64_t period = scope.getSamplePositionPeriod() * (two ? 2 : 1);
  std::ostringstream line;
  // The bit counts are uint8_t, which a stream would write as characters, hence the int casts.
  line << scope.getAdcMode() << ' ' << scope.getSampleRateDivider() << ' ' << int(row.bits) << ' '
       << (armed ? 1 : 0) << ' ' << (row.channel0 ? 1 : 0) << ' ' << (row.channel1 ? 1 : 0) << ' '
       << (two ? 1 : 0) << ' ' << pre << ' ' << valid << ' ' << delay << ' ' << period << ' '
       << row.combineMode << ' ';
  // In scientific form this gives 18 significant digits, enough for a rate such as 1e8 / 48 to
  // reach Python without loss.
  line.precision(17);
  line << std::scientific << scope.getSampleRate() << ' ' << r.address << ' ' << r.syncWord << ' '
       << int(r.channelBits) << ' ' << int(r.externalBits) << ' ' << int(r.generatorBits) << ' '
       << int(r.status) << '\n';
  return line.str();
}

}  // namespace

TEST(KxcRecords, MatchTheOracleOfTheInstrumentRules) {
  // The register values are address, sync word, channel bits, external bits, generator bits and
  // status. Status 1 is a forced trigger, 2 a time-out and 4 the combine origin. Some rows set
  // bits that their set-up may have to disregard, such as trigger bits with a time-out of 0, or
  // the origin bit without a combination.
  const std::vector<RecordRow> rows = {
    {"mode 1, both channels in one step", 4e7, 12, true, true, 1.0, 1, 0, 0,
     {{0x0000123, 100, 0x24, 0, 0, 0}}},
    {"mode 1, channel 1 alone", 4e7, 12, true, false, 1.0, 1, 0, 0,
     {{0x4000010, 7, 0x02, 0, 0, 0}}},
    {"mode 1 divider 5, generator input", 4e7, 12, true, true, 1.0, 1, 0, 0,
     {{0x0000200, 65530, 0, 0, 0x28, 0}}},
    {"mode 1 divider 5, external input", 4e7, 12, false, true, 1.0, 1, 0, 0,
     {{0x0000201, 9, 0, 0x30, 0, 0}}},
    {"mode 0, channel bit 6", 5e8, 8, false, true, 1.0, 1, 0, 0, {{0x0000021, 3, 0x40, 0, 0, 0}}},
    {"mode 0, generator input", 5e8, 8, false, true, 1.0, 1, 0, 0,
     {{0x0000300, 3, 0, 0, 0x08, 0}}},
    {"mode 3 divider 2, external input", 5e7, 12, true, true, 1.0, 1, 0, 0,
     {{0x0000040, 11, 0, 0x08, 0, 0}}},
    {"mode 3 divider 16, 16 bits, generator input", 6.25e6, 16, false, true, 1.0, 1, 0, 0,
     {{0x0000050, 12, 0, 0, 0x20, 0}}},
    {"mode 3 divider 48, 16 bits, generator input", 1e8 / 48, 16, false, true, 1.0, 1, 0, 0,
     {{0x0000051, 13, 0, 0, 0x10, 0}}},
    {"mode 3 divider 16, 14 bits, generator input", 6.25e6, 14, false, true, 1.0, 1, 0, 0,
     {{0x0000052, 14, 0, 0, 0x10, 0}}},
    {"forced, time-out and combine origin", 4e7, 12, false, true, 1.0, 1, 1, 0,
     {{0x0000060, 20, 0, 0, 0, 0x07}}},
    {"origin bit outside a combination", 4e7, 12, false, true, 1.0, 1, 0, 0,
     {{0x0000061, 21, 0, 0, 0, 0x04}}},
    {"untriggered single block", 1e8, 12, false, true, 0.0, 1, 0, 0,
     {{0x0000100, 22, 0x01, 0, 0x38, 0x03}}},
    {"trigger delay", 1e8, 12, false, true, 1.0, 1, 0, 2e-6, {{0x0000100, 23, 0x01, 0, 0, 0}}},
    {"segments with some not measured", 1e8, 12, true, true, 1.0, 4, 0, 0,
     {{0x010, 1, 0x01, 0, 0, 0}, {0x4000020, 2, 0, 0, 0, 2}, {0x030, 3, 0, 0x10, 0, 0},
      {0x040, 4, 0, 0, 0, 0}},
     1},
  };
  // One oracle run for every row: what each record must be, and what it is.
  std::string input;
  std::vector<std::string> names;
  std::vector<std::string> got;
  for (const RecordRow& row : rows) {
    SCOPED_TRACE(row.name);
    KxcMeasurementRig rig;
    if (row.combineMode != 0)
      rig.scope->setCombineMode(row.combineMode);
    // The first argument is true just for a single segment with a time-out set.
    rig.sendEvents(row.timeout != 0 && row.segments == 1, true);
    rig.measurement.setScripts({RecordScript{row.registers, row.notMeasured, {}}});
    OscilloscopeSettings s =
      kxcMeasurementSettings(row.rate, row.channel1, row.bits, 1000, row.segments, row.timeout);
    s.channels[0].enabled = row.channel0;
    s.triggerDelay = row.triggerDelay;
    ASSERT_NO_FATAL_FAILURE(rig.measure(s));
    const auto records = rig.scope->getSegmentRecords();
    const size_t expectedCount = row.registers.size() - row.notMeasured;
    // Stops here on a wrong count, because the loop indexes both lists up to expectedCount.
    ASSERT_EQ(records.size(), expectedCount);
    for (size_t i = 0; i < expectedCount; ++i) {
      // The line has to be built while this row's rig is alive, as it asks the scope for the mode,
      // divider and rate it settled on.
      input += recordOracleInput(row, *rig.scope, s, row.registers[i]);
      names.push_back(row.name + ", record " + std::to_string(i));
      got.push_back(recordText(records[i]));
    }
  }
  // Python answers with one line per input line, so line i belongs to got[i] and names[i].
  std::istringstream expected(runPython(recordsOracleScript(), input));
  for (size_t i = 0; i < got.size(); ++i) {
    std::string line;
    // If the oracle printed too few lines, line stays empty and the comparison fails, since a
    // record's text is never empty.
    std::getline(expected, line);
    EXPECT_EQ(got[i], line) << names[i];
  }
}

TEST(KxcRecords, QueriesAnswerTheOldestRecord) {
  KxcMeasurementRig rig;
  rig.sendEvents(false, true);
  // The first segment reports an external input and the second a forced trigger, so the answers
  // show which record is being asked.
  rig.measurement.setScripts({RecordScript{{{0x10, 0x1234, 0, 0x08, 0, 0}, {0x20, 5, 0, 0, 0, 1}}, 0, {}}});
  ASSERT_NO_FATAL_FAILURE(rig.measure(kxcMeasurementSettings(1e8, false, 12, 1000, 2)));
  ASSERT_EQ(rig.scope->getMeasuredSegmentCount(), 2u);
  const auto& inputs = rig.scope->getCapabilities().triggerInputs;
  ASSERT_FALSE(inputs.empty());
  EXPECT_TRUE(rig.scope->isTriggerInputTriggered(inputs[0].id));
  EXPECT_FALSE(rig.scope->isTriggerInputTriggered(0xDEAD));
  EXPECT_FALSE(rig.scope->isForceTriggered());
  EXPECT_EQ(rig.scope->getSyncPosition(), rig.scope->getSegmentRecords().front().syncPosition);
  std::vector<uint16_t> samples(10);
  void* buffers[2] = {samples.data(), nullptr};
  // Reading data uses up the first record, although just 10 of its 1000 samples are fetched, and
  // the queries move on to the second.
  EXPECT_EQ(rig.scope->readData(buffers, 2, 0, 10), 10u);
  EXPECT_TRUE(rig.scope->isForceTriggered());
  EXPECT_FALSE(rig.scope->isTriggerInputTriggered(inputs[0].id));
  EXPECT_EQ(rig.scope->readData(buffers, 2, 0, 10), 10u);
  // No record left: every query answers false or 0.
  EXPECT_FALSE(rig.scope->isForceTriggered());
  EXPECT_FALSE(rig.scope->isChannelTriggered(0));
  EXPECT_EQ(rig.scope->getValidPreSampleCount(), 0u);
  EXPECT_EQ(rig.scope->getSamplePosition(), 0u);
  EXPECT_EQ(rig.scope->getSyncPosition(), 0u);
  EXPECT_EQ(rig.scope->readData(buffers, 2, 0, 10), 0u);
}

TEST(KxcRecords, RingReadsTakeWholeSegmentsInFewTransfers) {
  struct Row {
    uint64_t queued;
    uint64_t segmentBytes;
    uint64_t bytes;
  };
  // Up to 0x200000 bytes go in one read; above that, as many whole segments as first reach
  // 0x100000. Three of 0xAAAAB bytes make 0x200001, one too many, so two are read: 0x155556. A
  // segment that alone fills 0x100000 bytes is read singly, which is why 2 x 0x100000 and 4 x
  // 0x80000 differ despite equal totals.
  const Row rows[] = {{1, 4048, 4048},
                      {100, 4048, 404800},
                      {2, 0x100000, 0x100000},
                      {4, 0x80000, 0x200000},
                      {0x200001, 1, 0x100000},
                      {3, 0xAAAAB, 0x155556},
                      {2, 0xFFFFF, 0x1FFFFE}};
  for (const Row& row : rows)
    EXPECT_EQ(ringBytesKXC(row.queued, row.segmentBytes), row.bytes)
      << row.queued << " x " << row.segmentBytes;
}

TEST(KxcRecords, HundredSegmentsComeInOneTransfer) {
  KxcMeasurementRig rig;
  rig.sendEvents(false, true);
  std::vector<RecordSegment> segments(100);
  // Differing addresses give the segments differing start positions, so a start index taken from
  // the wrong record would show in the samples.
  for (size_t i = 0; i < segments.size(); ++i)
    segments[i].address = static_cast<uint32_t>(0x100 + i);
  rig.measurement.setScripts({RecordScript{segments, 0, {}}});
  ASSERT_NO_FATAL_FAILURE(rig.measure(kxcMeasurementSettings(1e8, false, 12, 1000, 100)));
  // The start index and the byte counts below are written for a period of 2024 samples, or 4048
  // bytes.
  ASSERT_EQ(rig.scope->getSamplePositionPeriod(), 2024u);
  ASSERT_EQ(rig.scope->getMeasuredSegmentCount(), 100u);
  std::vector<uint16_t> samples(1000);
  void* buffers[1] = {samples.data()};
  for (uint32_t k = 0; k < 100; ++k) {
    // The position must be fetched before readData, which drops the record it comes from.
    const uint64_t j = segmentStartIndexKXC(2024, 0, 2024, rig.scope->getSamplePosition(), 500);
    ASSERT_EQ(rig.scope->readData(buffers, 1, 0, 1000), 1000u) << k;
    // Steps of 111 reach samples 0 to 999, both ends included. The segment is a ring, so the
    // expected index wraps at 2024.
    for (uint32_t i = 0; i < 1000; i += 111)
      ASSERT_EQ(samples[i], Instruments::KxcMeasurementModel::numberedSample(0, k, (j + i) % 2024))
        << "segment " << k << " sample " << i;
  }
  const auto reads = rig.measurement.dataReads();
  ASSERT_EQ(reads.size(), 1u);
  // The length is counted in 16-bit samples: 404800 bytes are 202400 of them.
  EXPECT_EQ(reads[0], (Instruments::KxcMeasurementModel::DataRead{0, 0, 404800 / 2}));
}

TEST(KxcRecords, RingsOfManySegmentsReadAMebibyteAtATime) {
  // 600 segments of 2 x 2024 bytes exceed 0x200000 bytes: 260 segments
  // reach a mebibyte first; the 340 left fit into one read.
  KxcMeasurementRig rig;
  rig.sendEvents(false, true);
  rig.measurement.setScripts({RecordScript{std::vector<RecordSegment>(600), 0, {}}});
  ASSERT_NO_FATAL_FAILURE(rig.measure(kxcMeasurementSettings(1e8, false, 12, 1000, 600)));
  // Ten samples per segment are enough here, because the transfers are sized by whole segments and
  // not by what the caller asks for.
  std::vector<uint16_t> samples(10);
  void* buffers[1] = {samples.data()};
  for (int k = 0; k < 600; ++k)
    ASSERT_EQ(rig.scope->readData(buffers, 1, 0, 10), 10u) << k;
  const auto reads = rig.measurement.dataReads();
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0], (Instruments::KxcMeasurementModel::DataRead{0, 0, 260 * 2024}));
  // The start is counted in units of four samples, so the second read begins at 260 x 2024 / 4 =
  // 131560, while its length is in samples.
  EXPECT_EQ(reads[1], (Instruments::KxcMeasurementModel::DataRead{0, 260 * 2024 / 4, 340 * 2024}));
}
