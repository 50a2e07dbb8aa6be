// Pattern players: the given step and charging patterns, blocks that start
// inside a record or span the period end, and low sample rates, where each
// sample must take the level of the record holding its own time (a numpy
// point-sampling oracle) instead of the player looping for ever.
#include "demo/demo_pattern_players.h"

#include "support/python.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Zorvan::DemoPatterns;

namespace {

// Output levels, distinct so that the record behind each sample shows.
constexpr uint8_t low = 10, middle = 20, high = 30;

// A tick player for one id, writing uint8 samples.
struct Player {
  uint32_t id;
  const char* mapping;  // the oracle's level mapping
  std::vector<uint32_t> ticks, levels;
  double ticksPerSecond;
  uint64_t totalTicks;

  std::vector<uint8_t> play(uint64_t position, double rate, uint64_t count) const {
    std::vector<uint8_t> out(count, 0);
    uint8_t* d = out.data();
    if (id == 5)
      generateStepPattern<uint8_t>(d, count, position, rate, low, middle, high);
    else if (id == 100 || id == 101)
      generateI2cPattern<uint8_t>(d, count, position, rate, id == 100, low, high);
    else if (id >= 500 && id <= 602)
      generateCanPattern<uint8_t>(d, count, position, rate, id, high, low);
    else if (id >= 1100)
      generateFlexRayPattern<uint8_t>(d, count, position, rate, id, low, middle, high);
    else
      generateSerialPattern<uint8_t>(d, count, position, rate, id, low, middle, high);
    return out;
  }
};

template <typename Record>
Player player(uint32_t id, const char* mapping, const PatternTable<Record>& table, double rate) {
  Player p{id, mapping, {}, {}, rate, table.totalTicks};
  for (uint64_t i = 0; i < table.recordCount; ++i) {
    p.ticks.push_back(table.records[i].tick);
    p.levels.push_back(table.records[i].level);
  }
  return p;
}

std::vector<Player> tickPlayers() {
  return {
      player(5, "step", stepTable, tickRate100ns),
      player(100, "bit0", twoWireTable, tickRate100ns),
      player(101, "bit1", twoWireTable, tickRate100ns),
      player(200, "serial", serialTable1, tickRate100ns),
      player(201, "serial", serialTable2, tickRate100ns),
      player(301, "serial", serialTable3, tickRate100ns),
      player(400, "three", serialTable1, tickRate100ns),
      player(401, "three", serialTable4, tickRate100ns),
      player(700, "three", breakTable, tickRate100ns),
      player(800, "serial", singleWireTable, tickRate100ns),
      player(500, "two", twoLevelTable1, tickRate10ns),
      player(600, "two", twoLevelTable2, tickRate10ns),
      player(1100, "flexray", flexRayTable1, tickRate100ns),
      player(1103, "flexray", flexRayTable2, tickRate100ns),
  };
}

// A block of a player's output that the oracle computes.
struct PointRequest {
  const Player* player;
  uint64_t position;
  double rate;
  uint64_t count;
};

// Each sample takes the mapped level of the record holding its own time.
// One Python run answers all requests, in their order.
std::vector<std::vector<uint8_t>> pointSamples(const std::vector<PointRequest>& requests) {
  std::ostringstream in;
  in.precision(17);
  for (const PointRequest& r : requests) {
    const Player& p = *r.player;
    in << p.mapping << ' ' << p.ticksPerSecond << ' ' << p.totalTicks << ' ' << r.rate << ' '
       << r.position << ' ' << r.count << ' ' << p.ticks.size() << '\n';
    for (size_t i = 0; i < p.ticks.size(); ++i)
      in << p.ticks[i] << ' ' << p.levels[i] << '\n';
  }
  const std::string script = R"(
import sys
import numpy as np
lines = iter(sys.stdin.read().splitlines())
low, middle, high = 10, 20, 30
for head in lines:
    head = head.split()
    mapping, R, T, rate = head[0], float(head[1]), float(head[2]), float(head[3])
    position, count, rows = int(head[4]), int(head[5]), int(head[6])
    table = np.array([next(lines).split() for _ in range(rows)], dtype=np.int64).reshape(rows, 2)
    ticks, raw = table[:, 0], table[:, 1] & 0xFF
    levels = {
        'step': np.where(raw == 0, low, np.where(raw == 1, middle, high)),
        'bit0': np.where(raw & 1, high, low),
        'bit1': np.where(raw & 2, high, low),
        'serial': np.where(raw < 2, middle, high),
        'three': np.where(raw == 0, low, np.where(raw == 1, middle, high)),
        'two': np.where(raw != 0, high, low),
        'flexray': np.where(raw == 2, low, np.where(raw == 1, middle, high)),
    }[mapping]
    samples = np.arange(position, position + count, dtype=np.uint64).astype(np.float64)
    t = np.fmod(samples / rate * R, T)
    record = np.searchsorted(ticks[1:], t, side='right')
    sys.stdout.buffer.write(levels[record].astype(np.uint8).tobytes())
)";
  const std::string out = Zorvan::Test::runPython(script, in.str());
  std::vector<std::vector<uint8_t>> blocks;
  size_t offset = 0;
  for (const PointRequest& r : requests) {
    const size_t end = std::min(out.size(), offset + r.count);
    blocks.emplace_back(out.begin() + offset, out.begin() + end);
    offset = end;
  }
  return blocks;
}

// Run arithmetic puts a boundary at the sample nearest a record's start,
// point sampling at the first sample after it: they may differ next to an
// oracle transition only, and then by taking a neighbour's level.
void expectCloseToPointSamples(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                               const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] == want[i])
      continue;
    const bool before = i > 0 && want[i - 1] == got[i];
    const bool after = i + 1 < want.size() && want[i + 1] == got[i];
    ASSERT_TRUE(before || after) << what << " sample " << i;
  }
}

class Players : public testing::Test {
protected:
  void SetUp() override { zorvan_m_init(); }
  void TearDown() override { zorvan_m_fini(); }
};

TEST_F(Players, StepPatternAtOneMegasampleRepeatsEvery11Samples) {
  std::vector<uint8_t> x(110);
  generateStepPattern<uint8_t>(x.data(), x.size(), 0, 1e6, low, middle, high);
  const std::vector<uint8_t> period = {high, low, high, middle, high, low,
                                       high, low, middle, low, high};
  for (size_t i = 0; i < x.size(); ++i)
    ASSERT_EQ(x[i], period[i % 11]) << i;
}

// Where no run of a whole pass reaches one sample, the players would loop
// for ever; below such rates every sample is point-sampled.
TEST_F(Players, LowRatesReturnThePointSamples) {
  struct Case {
    uint32_t id;
    double rate;
  };
  std::vector<Case> cases = {{5, 1e3}, {5, 30e3}};
  for (const Player& p : tickPlayers())
    cases.push_back({p.id, 0.01});
  const auto players = tickPlayers();
  std::vector<PointRequest> requests;
  for (const auto& c : cases) {
    const Player& p = *std::find_if(players.begin(), players.end(),
                                    [&](const Player& q) { return q.id == c.id; });
    for (uint64_t position : {uint64_t{0}, uint64_t{987654321}})
      requests.push_back({&p, position, c.rate, 300});
  }
  const auto want = pointSamples(requests);
  for (size_t i = 0; i < requests.size(); ++i) {
    const PointRequest& r = requests[i];
    EXPECT_EQ(r.player->play(r.position, r.rate, r.count), want[i])
        << "id " << r.player->id << " rate " << r.rate << " position " << r.position;
  }
}

// One period of each table, at a rate that resolves its shortest record,
// and at 5 MSa/s, where runs after 1-tick or equal-tick records round to
// -1 unless a negative run writes nothing.
TEST_F(Players, OnePeriodFollowsTheRecords) {
  const auto players = tickPlayers();
  std::vector<PointRequest> requests;
  for (const Player& p : players) {
    // FlexRay cells last one tick: rates that resolve them.
    const bool oneTickCells = p.id >= 1100;
    for (double rate : {oneTickCells ? 20e6 : 5e6, oneTickCells ? 33e6 : 12.5e6}) {
      const double seconds = p.totalTicks / p.ticksPerSecond;
      const uint64_t count = std::min<uint64_t>(std::floor(seconds * rate), 500'000);
      requests.push_back({&p, 0, rate, count});
    }
  }
  const auto want = pointSamples(requests);
  for (size_t i = 0; i < requests.size(); ++i) {
    const PointRequest& r = requests[i];
    expectCloseToPointSamples(r.player->play(0, r.rate, r.count), want[i],
                              "id " + std::to_string(r.player->id) + " rate " +
                                  std::to_string(r.rate));
  }
}

TEST_F(Players, BlocksInsideARecordAndAcrossThePeriodEnd) {
  const auto players = tickPlayers();
  const Player& serial = players[3];  // id 200: 0.2 s, 200000 samples at 1 MSa/s
  const double rate = 1e6;
  const auto whole = serial.play(0, rate, 200'600);
  // The period restarts exactly at sample 200000.
  EXPECT_TRUE(std::equal(whole.begin() + 200'000, whole.end(), whole.begin()));
  for (uint64_t start : {uint64_t{12'345}, uint64_t{115'000}, uint64_t{199'900}}) {
    const auto block = serial.play(start, rate, 600);
    expectCloseToPointSamples(
        block, std::vector<uint8_t>(whole.begin() + start, whole.begin() + start + 600),
        "start " + std::to_string(start));
  }
}

template <typename T>
std::vector<T> charging(double rate, double symmetry, uint64_t position, uint64_t count,
                        bool codes) {
  std::vector<T> x(count);
  if (codes)  // 16-bit codes of a +-20 V range
    generateChargingStatePattern<T>(x.data(), count, position, rate, 32768, 0, 65535,
                                    40.0 / 65536, symmetry);
  else
    generateChargingStatePattern<T>(x.data(), count, position, rate, 0, -20, 20, 0, symmetry);
  return x;
}

std::vector<double> runs(std::initializer_list<std::pair<int, double>> parts) {
  std::vector<double> x;
  for (auto [n, v] : parts)
    x.insert(x.end(), n, v);
  return x;
}

TEST_F(Players, ChargingStatesAtOneKilosample) {
  const auto half = charging<float>(1e3, 0.5, 0, 170, false);
  EXPECT_EQ(std::vector<double>(half.begin(), half.end()),
            runs({{7, 12}, {50, 9}, {100, 6}, {3, 9}, {10, 12}}));
  const auto low40 = charging<float>(1e3, 0.4, 0, 170, false);
  EXPECT_EQ(std::vector<double>(low40.begin(), low40.end()),
            runs({{7, 12}, {50, -12}, {100, -12}, {3, -12}, {10, 12}}));
  // The same in codes: 9 V is 32768 + 9 / (40 / 65536).
  const auto codes = charging<uint16_t>(1e3, 0.5, 170 * 3 + 7, 50, true);
  for (uint16_t v : codes)
    EXPECT_EQ(v, 32768 + 14746) << "state 1 of the fourth period";
}

TEST_F(Players, ChargingPwmAtTenKilosamples) {
  // Ten samples a PWM cycle: 3 high and 7 at -12 V for a duty of 0.3.
  const auto x = charging<float>(1e4, 0.3, 70, 20, false);
  EXPECT_EQ(std::vector<double>(x.begin(), x.end()),
            runs({{3, 9}, {7, -12}, {3, 9}, {7, -12}}));
  // A block starting inside a cycle continues it.
  const auto inside = charging<float>(1e4, 0.3, 72, 10, false);
  EXPECT_EQ(std::vector<double>(inside.begin(), inside.end()),
            runs({{1, 9}, {7, -12}, {2, 9}}));
}

TEST_F(Players, NoPwmBelow500Samples) {
  // W rounds to 0: every record at its state voltage; lengths 3, 20, 40, 1, 4.
  const auto x = charging<float>(400, 0.1, 0, 68, false);
  EXPECT_EQ(std::vector<double>(x.begin(), x.end()),
            runs({{3, 12}, {20, 9}, {40, 6}, {1, 9}, {4, 12}}));
}

// Below about 5 Sa/s every record rounds to no sample; below 2.95 Sa/s the
// period does too. Each sample then takes the state of its own time.
TEST_F(Players, ChargingAtLowRatesReturnsThePointSamples) {
  const double ends[] = {7, 57, 157, 160, 170};
  const double volts[] = {12, 9, 6, 9, 12};
  for (double rate : {1.0, 4.0}) {
    for (uint64_t position : {uint64_t{0}, uint64_t{1'000'003}}) {
      const auto x = charging<float>(rate, 0.5, position, 400, false);
      for (uint64_t i = 0; i < x.size(); ++i) {
        const double ms = std::fmod(static_cast<double>(position + i) / rate * 1000.0, 170.0);
        const size_t k = std::upper_bound(std::begin(ends), std::end(ends), ms) - std::begin(ends);
        ASSERT_EQ(x[i], volts[k]) << "rate " << rate << " sample " << position + i;
      }
    }
  }
}

// Pulses at the start of a run of the pulse level, the idle level before.
int countPulses(const std::vector<uint8_t>& x) {
  int pulses = 0;
  for (size_t i = 0; i < x.size(); ++i)
    pulses += x[i] == low && (i == 0 || x[i - 1] == high);
  return pulses;
}

TEST_F(Players, SentShowsEveryPulseOfAPeriod) {
  // At 80 kSa/s a 4-tick pulse of table 1 is 0.96 samples, yet each takes a
  // whole one; the other rates are the lowest at which the shortest interval
  // (12 ticks) still spans two samples, so a pulse and the idle after it
  // each get one.
  struct Case {
    uint32_t id;
    const PatternTable<PulseRecord>& table;
    double rate;
  };
  const Case cases[] = {{1000, pulseTable1, 80e3},
                        {1000, pulseTable1, std::ceil(pulseTable1TickRate / 6)},
                        {1001, pulseTable2, std::ceil(pulseTable2TickRate / 6)}};
  for (const Case& c : cases) {
    const int pulsesPerPeriod = static_cast<int>(c.table.recordCount) - 1;
    const uint64_t period = static_cast<uint64_t>(c.table.seconds * c.rate);
    for (uint64_t position : {uint64_t{0}, uint64_t{777}, 5 * period + 3}) {
      std::vector<uint8_t> x(period);
      generateSentPattern<uint8_t>(x.data(), x.size(), position, c.rate, c.id, low, high);
      const int pulses = countPulses(x);
      // A window of one period shows each pulse once; where it cuts a pulse
      // that started before it, that one is counted too.
      EXPECT_GE(pulses, pulsesPerPeriod) << c.id << " at " << c.rate << ", position " << position;
      EXPECT_LE(pulses, pulsesPerPeriod + 1) << c.id << " at " << c.rate;
    }
  }
  // At 0.01 Sa/s a sample spans thousands of periods: the player returns.
  std::vector<uint8_t> slow(200);
  generateSentPattern<uint8_t>(slow.data(), slow.size(), 12345, 0.01, 1001, low, high);
  for (uint8_t v : slow)
    EXPECT_TRUE(v == low || v == high);
}

TEST_F(Players, SentBlocksSplitAnywhereGiveTheSameSignal) {
  for (const double rate : {80e3, 1e6, 12345.6}) {
    const uint64_t count = 30'000;
    std::vector<uint8_t> whole(count), pieces(count);
    generateSentPattern<uint8_t>(whole.data(), count, 1'000'000, rate, 1000, low, high);
    for (uint64_t at = 0, step = 1; at < count; at += step, step = step * 3 % 997 + 1) {
      const uint64_t n = std::min(step, count - at);
      generateSentPattern<uint8_t>(pieces.data() + at, n, 1'000'000 + at, rate, 1000, low, high);
    }
    EXPECT_EQ(pieces, whole) << rate;
  }
}

TEST_F(Players, SentIntervalsAtAResolvingRate) {
  // At 3.33333 MSa/s a tick of table 1 is 10 samples: the pulses are 40
  // samples long and start at ten times their record's tick.
  const double rate = 3'333'330;
  std::vector<uint8_t> x(2000);
  generateSentPattern<uint8_t>(x.data(), x.size(), 0, rate, 1000, low, high);
  for (uint64_t k = 0; k < 10; ++k) {
    const uint64_t start = pulseTable1.records[k].tick * 10;
    if (start + 41 > x.size())
      break;
    EXPECT_EQ(x[start], low) << k;
    EXPECT_EQ(x[start + 39], low) << k;
    EXPECT_EQ(x[start + 40], high) << k;
  }
}

TEST_F(Players, ErrorsNameTheirCause) {
  std::vector<float> x(4);
  try {
    generateSerialPattern<float>(x.data(), 4, 0, 1e6, 500, 0, 1, 2);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unknown signal type");
  }
  EXPECT_THROW(generateCanPattern<float>(x.data(), 4, 0, 1e6, 200, 0, 1), std::runtime_error);
  EXPECT_THROW(generateFlexRayPattern<float>(x.data(), 4, 0, 1e6, 1106, 0, 1, 2),
               std::runtime_error);
  EXPECT_THROW(generateSentPattern<float>(x.data(), 4, 0, 1e6, 1002, 0, 1), std::runtime_error);
  EXPECT_THROW(patternSeconds(5), std::runtime_error);
  EXPECT_THROW(patternTotalTicks(1100), std::runtime_error);
  EXPECT_THROW(patternRecordCount(7), std::runtime_error);
  EXPECT_THROW(patternLevel<float>(500, serialTable1.records, 0, 0, 1, 2), std::runtime_error);
  EXPECT_EQ(patternLevel<float>(400, serialTable1.records, 0, 5, 6, 7), 5);  // idle
  EXPECT_EQ(patternSeconds(401), 0.2);
  EXPECT_EQ(patternTotalTicks(700), 2'500'000u);
  EXPECT_EQ(patternRecordCount(800), singleWireTable.recordCount);
}

// Ticks never decrease, every table starts at tick 0, the tick tables end
// before their total, the pulse tables at it, and each period is its total
// ticks times the tick length.
TEST_F(Players, TablesKeepTheirInvariants) {
  for (const Player& p : tickPlayers()) {
    SCOPED_TRACE(p.id);
    EXPECT_EQ(p.ticks.front(), 0u);
    EXPECT_TRUE(std::is_sorted(p.ticks.begin(), p.ticks.end()));
    EXPECT_LT(p.ticks.back(), p.totalTicks);
  }
  const std::pair<const PatternTable<PulseRecord>*, double> pulses[] = {
      {&pulseTable1, pulseTable1TickRate}, {&pulseTable2, pulseTable2TickRate}};
  for (auto [table, rate] : pulses) {
    EXPECT_EQ(table->records[0].tick, 0u);
    EXPECT_EQ(table->records[table->recordCount - 1].tick, table->totalTicks);
    for (uint64_t i = 1; i < table->recordCount; ++i)
      EXPECT_GE(table->records[i].tick - table->records[i - 1].tick, 12u);
    EXPECT_DOUBLE_EQ(table->seconds, table->totalTicks / rate);
  }
  EXPECT_EQ(pulseTable1.totalTicks, 20'646u);
  EXPECT_EQ(pulseTable2.totalTicks, 24'646u);
  EXPECT_EQ(twoWireTable.totalTicks, 100'000'000u);
  EXPECT_EQ(breakTable.totalTicks, 2'500'000u);
  EXPECT_EQ(flexRayTable1.totalTicks, 21'384u);
  EXPECT_EQ(flexRayTable2.totalTicks, 21'384u);
  EXPECT_DOUBLE_EQ(twoLevelTable2.seconds, 0.02);
  EXPECT_DOUBLE_EQ(flexRayTable2.seconds, 2.1384e-3);
}

// The library carries exactly what the committed generator encodes.
TEST_F(Players, TablesAreTheGeneratorsOutput) {
  const std::string dir = ZORVAN_SOURCE_DIR "/hw/demo/";
  std::ifstream file(dir + "demo_pattern_tables_generated.cpp", std::ios::binary);
  const std::string committed((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(Zorvan::Test::runCommand("/usr/bin/python3 " + dir + "generate_pattern_tables.py cpp"),
            committed);
}

}  // namespace
