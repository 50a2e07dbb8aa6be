#include "hw/kxc_measurement_world.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using BlockScript = Zorvan::Test::Instruments::KxcMeasurementModel::Script;
using BlockSegment = Zorvan::Test::Instruments::KxcMeasurementModel::Segment;

namespace {

std::string segmentOracleScript() {
  std::ifstream in(testDataPath("hw/kxc_segment_oracle.py"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<uint32_t> samplesOf(const std::vector<uint8_t>& bytes, uint32_t count, uint32_t size) {
  std::vector<uint32_t> values(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (size == 2) {
      uint16_t word;
      std::memcpy(&word, bytes.data() + 2 * i, 2);
      values[i] = word;
    } else {
      values[i] = bytes[i];
    }
  }
  return values;
}

std::vector<uint32_t> parsedSamples(const std::string& line) {
  std::istringstream in(line);
  std::vector<uint32_t> values;
  for (uint32_t v; in >> v;)
    values.push_back(v);
  return values;
}

}  // namespace

TEST(KxcBlockData, SamplesEqualTheSegmentExtraction) {
  struct Read {
    std::vector<bool> wanted;  // per channel
    uint32_t start;
    uint32_t length;
  };
  struct Row {
    std::string name;
    bool twoChannels;
    uint8_t bits;
    std::vector<uint32_t> addresses;  // one segment each
    std::vector<Read> reads;
  };
  const std::vector<Row> rows = {
    {"one channel, 12 bits, start and length wrap", false, 12, {0x123, 0x4000077, 0x3},
     {{{true}, 0, 1000}, {{true}, 700, 900}, {{true}, 5, 4000}}},
    {"one channel, 8 bits", false, 8, {0x200, 0x201}, {{{true}, 0, 1000}, {{true}, 333, 1000}}},
    {"one channel, 16 bits", false, 16, {0x321, 0x4000123}, {{{true}, 17, 990}, {{true}, 1500, 600}}},
    {"two channels, 12 bits, channel 0 skipped while its ring holds data", true, 12,
     {0x10, 0x4000020, 0x30},
     {{{true, true}, 0, 1000}, {{false, true}, 100, 800}, {{true, true}, 999, 2000}}},
    {"two channels, 8 bits, only channel 1", true, 8, {0x40, 0x50},
     {{{false, true}, 0, 1000}, {{false, true}, 10, 1000}}},
  };
  // One oracle run for every read: its input lines, and what each read gave.
  std::string input;
  std::vector<std::string> names;
  std::vector<std::vector<uint32_t>> got;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KxcMeasurementRig rig;
    rig.sendEvents(false, true);
    std::vector<BlockSegment> segments;
    for (uint32_t a : row.addresses)
      segments.push_back({a, 0, 0, 0, 0, 0});
    rig.measurement.setScripts({BlockScript{segments, 0, {}}});
    const auto segmentCount = static_cast<uint32_t>(row.addresses.size());
    ASSERT_NO_FATAL_FAILURE(rig.measure(
      kxcMeasurementSettings(row.twoChannels ? 4e7 : row.bits == 16 ? 6.25e6 : 1e8, row.twoChannels,
                             row.bits, 1000,
                             segmentCount)));
    const uint32_t size = row.bits == 8 ? 1 : 2;
    const uint64_t positionPeriod = rig.scope->getSamplePositionPeriod();
    const uint64_t period = positionPeriod * (row.twoChannels ? 2 : 1);
    const uint64_t half = row.twoChannels ? period / 2 : period;
    for (size_t k = 0; k < row.reads.size(); ++k) {
      const Read& read = row.reads[k];
      const uint64_t position = rig.scope->getSamplePosition();
      std::vector<std::vector<uint8_t>> bytes(2, std::vector<uint8_t>(size_t{read.length} * 2, 0));
      void* buffers[2] = {nullptr, nullptr};
      for (size_t c = 0; c < read.wanted.size(); ++c) {
        if (!read.wanted[c])
          continue;
        buffers[c] = bytes[c].data();
        const unsigned selector = row.twoChannels ? 1 + static_cast<unsigned>(c) : 0;
        input += std::to_string(selector) + " " + std::to_string(k) + " " +
                 std::to_string(period) + " " + std::to_string(half) + " " +
                 std::to_string(read.start) + " " + std::to_string(read.length) + " " +
                 std::to_string(position) + " 500 " + std::to_string(size) + "\n";
      }
      const uint32_t count = rig.scope->readData(buffers, 2, read.start, read.length);
      for (size_t c = 0; c < read.wanted.size(); ++c) {
        if (!read.wanted[c])
          continue;
        names.push_back(row.name + ", read " + std::to_string(k) + ", channel " + std::to_string(c));
        got.push_back(samplesOf(bytes[c], count, size));
      }
    }
  }
  std::istringstream lines(runPython(segmentOracleScript(), input));
  for (size_t i = 0; i < got.size(); ++i) {
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(got[i], parsedSamples(line)) << names[i];
  }
}
