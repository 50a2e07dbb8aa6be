// The demo bus patterns as other tools read them: one period of each, and
// its wrap, rendered by the signal generator at 8 or more samples a bit,
// cut to logic levels and decoded by sigrok-cli; the CAN CRCs and the SENT
// frames, which sigrok does not check, by an independent Python checker
// (demo_bus_check.py). The decoded frames must be the generator's frame
// list, without a warning or error.
#include "demo/demo_pattern_tables.h"
#include "demo/demo_signal_generator.h"

#include "support/python.h"
#include "support/temporary_directory.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

using Zorvan::DemoSignalGenerator;
using namespace Zorvan::DemoPatterns;

namespace {

const std::string checker = "/usr/bin/python3 " ZORVAN_SOURCE_DIR "/tests/hw/demo_bus_check.py ";

struct Line {
  uint32_t id;
  double threshold;  // volts
  bool highIsOne;    // a level above the threshold reads as logic 1
};

struct DecodeCase {
  const char* table;
  std::vector<Line> lines;  // channel 0, 1, ...
  double rate;
  double startSeconds;  // in the idle before the first frame
  bool invert = false;  // the decoder inverts the line
};

double periodSeconds(const std::string& table) {
  const std::pair<const char*, double> periods[] = {
      {"twoWireTable", twoWireTable.seconds},       {"serialTable1", serialTable1.seconds},
      {"serialTable2", serialTable2.seconds},       {"serialTable3", serialTable3.seconds},
      {"serialTable4", serialTable4.seconds},       {"breakTable", breakTable.seconds},
      {"singleWireTable", singleWireTable.seconds}, {"twoLevelTable1", twoLevelTable1.seconds},
      {"twoLevelTable2", twoLevelTable2.seconds},   {"flexRayTable1", flexRayTable1.seconds},
      {"flexRayTable2", flexRayTable2.seconds}};
  for (auto [name, seconds] : periods)
    if (table == name)
      return seconds;
  return 0;
}

// One period from the start, one bit per channel and sample, rendered in
// blocks of uneven sizes, so that block ends fall inside records and one
// falls on the period's wrap.
std::vector<uint8_t> render(const DecodeCase& c) {
  const uint64_t total = static_cast<uint64_t>(std::llround(periodSeconds(c.table) * c.rate));
  std::vector<uint8_t> logic(total, 0);
  std::vector<float> block;
  for (size_t channel = 0; channel < c.lines.size(); ++channel) {
    const Line& line = c.lines[channel];
    DemoSignalGenerator g;
    g.setSignalType(line.id);
    g.setAmplitude(3.3);
    g.setNoiseEnabled(false);
    g.setRange(-20, 20);
    g.setCoupling(0);
    g.setDataRawType(9, 0, 0, 0);
    g.setSampleRate(c.rate);
    g.setPosition(static_cast<uint64_t>(std::llround(c.startSeconds * c.rate)));
    for (uint64_t done = 0, k = 0; done < total; ++k) {
      const uint64_t n = std::min<uint64_t>(999'983 + 7919 * (k % 5), total - done);
      block.resize(n);
      g.fill(block.data(), n);
      for (uint64_t i = 0; i < n; ++i)
        if ((block[i] > line.threshold) == line.highIsOne)
          logic[done + i] |= static_cast<uint8_t>(1u << channel);
      done += n;
    }
  }
  return logic;
}

class DemoBusDecode : public testing::TestWithParam<DecodeCase> {
protected:
  void SetUp() override { zorvan_m_init(); }
  void TearDown() override { zorvan_m_fini(); }
};

TEST_P(DemoBusDecode, SigrokReadsTheGeneratorsFrames) {
  const DecodeCase& c = GetParam();
  Zorvan::Test::TemporaryDirectory directory;
  const std::string path = directory.file("logic.bin");
  const auto logic = render(c);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(logic.data()), static_cast<std::streamsize>(logic.size()));
  const std::string command = checker + "sigrok " + c.table + " " + path + " " +
                              std::to_string(static_cast<uint64_t>(c.rate)) +
                              (c.invert ? " invert" : "");
  std::string out;
  try {
    out = Zorvan::Test::runCommand(command);
  } catch (const std::exception& e) {
    out = e.what();
  }
  EXPECT_EQ(out, "ok\n") << "id " << c.lines[0].id;
}

// Logic 1 is: I2C lines high; UART mark; DMX mark (idle, 0 V, reads as mark);
// LIN recessive; CAN recessive (the logic signal's active level, 5 V, is
// dominant); FlexRay Data_1 and idle.
const DecodeCase cases[] = {
    {"twoWireTable", {{100, 1.65, true}, {101, 1.65, true}}, 4e6, 0},
    {"serialTable1", {{200, 1.65, true}}, 1e5, 0},
    {"serialTable2", {{201, 1.65, true}}, 1e5, 0},
    {"serialTable1", {{300, 0, true}}, 1e5, 0, true},
    {"serialTable3", {{301, 0, false}}, 1e5, 0},
    {"serialTable4", {{401, -1.65, true}}, 1e5, 0},
    {"breakTable", {{700, -1.65, true}}, 2.5e6, 0.00195},
    {"singleWireTable", {{800, 7, true}}, 2e5, 0},
    {"twoLevelTable1", {{500, 2.5, false}}, 2e7, 0},
    {"twoLevelTable2", {{600, 2.5, false}}, 2e7, 0},
    {"flexRayTable1", {{1100, -0.65, true}}, 1e8, 0},
    {"flexRayTable2", {{1103, -0.65, true}}, 1e8, 0},
};

INSTANTIATE_TEST_SUITE_P(Tables, DemoBusDecode, testing::ValuesIn(cases),
                         [](const auto& info) {
                           return std::string(info.param.table) + "_" +
                                  std::to_string(info.param.lines[0].id);
                         });

// The checker's CRC routine first meets the catalogue's check values.
TEST(DemoBusCheck, CrcRoutineMeetsTheCatalogue) {
  EXPECT_EQ(Zorvan::Test::runCommand(checker + "catalogue"), "0x059e 0x04f03 0x0ed841\n");
}

template <typename Record>
std::string recordsText(const PatternTable<Record>& table, bool withLevels) {
  std::string text = std::to_string(table.totalTicks) + "\n";
  for (uint64_t i = 0; i < table.recordCount; ++i) {
    text += std::to_string(table.records[i].tick);
    if constexpr (requires { table.records[i].level; })
      if (withLevels) {
        text += ' ';
        text += std::to_string(table.records[i].level);
      }
    text += "\n";
  }
  return text;
}

template <typename Record>
void check(const std::string& kind, const std::string& name, const PatternTable<Record>& table) {
  Zorvan::Test::TemporaryDirectory directory;
  const std::string path = directory.file("records.txt");
  std::ofstream(path) << recordsText(table, kind == "can");
  std::string out;
  try {
    out = Zorvan::Test::runCommand(checker + kind + " " + name + " " + path);
  } catch (const std::exception& e) {
    out = e.what();
  }
  EXPECT_EQ(out, "ok\n") << name;
}

TEST(DemoBusCheck, CanFramesDestuffWithValidCrcs) {
  check("can", "twoLevelTable1", twoLevelTable1);
  check("can", "twoLevelTable2", twoLevelTable2);
}

TEST(DemoBusCheck, SentFramesHaveValidIntervalsAndCrcs) {
  check("sent", "pulseTable1", pulseTable1);
  check("sent", "pulseTable2", pulseTable2);
}

}  // namespace
