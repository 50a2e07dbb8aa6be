// Every trigger kind and time condition a demo oscilloscope offers, set up
// through the C interface on each raw sample type the demo produces (8-bit
// and 16-bit codes, float samples on the ohm coupling), measured in block
// mode over a noise-free signal of the test's choosing. Two truths judge
// where the scope triggered:
//   - numpy, from the channel's signal as the demo defines it
//     (demo_trigger_positions.py): the places where a search that starts
//     where a measurement may start first meets the kind's condition, and
//     where the record, as a stretch of that signal, put the trigger; a
//     condition no pulse of the signal meets must leave the trigger to the
//     time-out;
//   - the reference walk of the trigger kinds over the record itself: the
//     record's sample at the trigger position must be the first at which
//     the kind's condition holds for a search that starts somewhere in the
//     record before it.
// Both take the levels from the channel's settings as the demo's factory
// reads them. Kinds a channel does not offer are refused.
#include "support/bytes.h"
#include "support/child_process.h"
#include "support/python.h"
#include "trigger_reference.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {
namespace demo_trigger_kinds_exports {

using Zorvan::Test::hex;
using Zorvan::Test::pythonCommand;
using Zorvan::Test::Qualifier;
using Zorvan::Test::runWords;
using Zorvan::Test::testDataPath;
using Zorvan::Test::TriggerKind;

constexpr uint32_t kSignalTriangle = 2;
constexpr uint32_t kSignalSquare = 3;
constexpr uint32_t kOhmCoupling = 4;
constexpr uint32_t kBlockMode = 2;
constexpr uint32_t kRawUInt8 = 1u << 4;
constexpr uint32_t kRawUInt16 = 1u << 5;
constexpr uint32_t kRawFloat32 = 1u << 8;
// Samples to a period of the signal; a record holds ten, half of them
// before the trigger, so that the search's start lies inside the record.
// Not a whole number: with edges that fall exactly on samples, the demo's
// phase, accumulated from where each fill starts, may put an edge sample on
// either side in the record and in the search, one sample apart.
constexpr double kPeriod = 200.37;
constexpr uint64_t kRecordLength = 2000;
// Pulse widths and intervals jitter by a sample or two with the signal's
// phase; the time conditions keep this far from them.
constexpr double kMargin = 20;

// What the signal of a kind looks like and where its levels lie, as
// fractions of the channel's span (0 its bottom, 1 its top).
struct SignalShape {
  uint32_t signal;
  double symmetry;
  double level1, level2, hysteresis;
  // The width in samples that the time conditions judge, in periods.
  double width;
};

// The reference walk's kind of each demo kind, and the signal that gives
// the kind something to find.
struct KindCase {
  uint32_t kind;
  TriggerKind reference;
  SignalShape shape;
};

const std::vector<KindCase>& kindCases() {
  static const std::vector<KindCase> cases = {
      {0, TriggerKind::EdgeRising, {kSignalTriangle, 0.5, 0.6, 0.6, 0.05, 0}},
      {1, TriggerKind::EdgeFalling, {kSignalTriangle, 0.5, 0.6, 0.6, 0.05, 0}},
      {2, TriggerKind::WindowInside, {kSignalTriangle, 0.5, 0.65, 0.35, 0.05, 0}},
      {3, TriggerKind::WindowOutside, {kSignalTriangle, 0.5, 0.65, 0.35, 0.05, 0}},
      {4, TriggerKind::WindowEnter, {kSignalTriangle, 0.5, 0.6, 0.6, 0.05, 0}},
      {5, TriggerKind::WindowEnter, {kSignalTriangle, 0.5, 0.65, 0.35, 0.05, 0}},
      {6, TriggerKind::WindowExit, {kSignalTriangle, 0.5, 0.65, 0.35, 0.05, 0}},
      // A square high for 0.3 of a period: positive pulses of 0.3, negative
      // ones of 0.7 periods.
      {7, TriggerKind::PulseWidthPositive, {kSignalSquare, 0.3, 0.5, 0.5, 0.05, 0.3}},
      {8, TriggerKind::PulseWidthNegative, {kSignalSquare, 0.3, 0.5, 0.5, 0.05, 0.7}},
      // The triangle spans 0.1 to 0.9: it rises past 0.5 but never to 0.95
      // (positive runts), or falls past 0.5 but never to 0.05 (negative
      // ones), half a period wide each.
      {10, TriggerKind::RuntPositive, {kSignalTriangle, 0.5, 0.95, 0.5, 0, 0.5}},
      {11, TriggerKind::RuntNegative, {kSignalTriangle, 0.5, 0.5, 0.05, 0, 0.5}},
      {12, TriggerKind::RuntAny, {kSignalTriangle, 0.5, 0.95, 0.5, 0, 0.5}},
      {13, TriggerKind::IntervalPositive, {kSignalTriangle, 0.5, 0.6, 0.6, 0.05, 1}},
      {14, TriggerKind::IntervalNegative, {kSignalTriangle, 0.5, 0.6, 0.6, 0.05, 1}},
  };
  return cases;
}

// Trigger times in samples for a condition: ones that a width w meets, or,
// with met false, ones it does not.
std::pair<double, double> conditionTimes(uint32_t condition, double w, bool met) {
  switch (condition) {
    case 1: return {met ? w + kMargin : w - kMargin, 0};        // shorter than t1
    case 2: return {met ? w - kMargin : w + kMargin, 0};        // longer than t1
    case 3: return met ? std::make_pair(w - kMargin, w + kMargin)  // from t1 to t2
                       : std::make_pair(w + kMargin, w + 2 * kMargin);
    case 4: return met ? std::make_pair(w + kMargin, w + 2 * kMargin)  // outside t1..t2
                       : std::make_pair(w - kMargin, w + kMargin);
    default: return {0, 0};
  }
}

struct Sampling {
  uint32_t rawType;
  uint8_t resolution;
  uint32_t coupling;
};

// The levels of a trigger, in the order the reference walk takes them for
// the kind, from the channel's settings as the demo's trigger factory
// reads them: a and b the two levels over the span, rounded to whole codes
// for integer samples, the higher one U with its hysteresis; shifted levels
// kept within the codes.
template <typename T>
std::vector<T> referenceLevels(const KindCase& c, double level1, double level2, double h1,
                               double h2, bool twoLevels, double base, double span, double bottom,
                               double top) {
  constexpr bool integer = !std::is_floating_point_v<T>;
  const auto whole = [](double v) { return integer ? std::round(v) : v; };
  const double a = whole(level1 * span + base);
  const double b = twoLevels ? whole(level2 * span + base) : a;
  const double ha = whole(h1 * span);
  const double hb = whole(h2 * span);
  const bool swap = b > a;
  const double U = swap ? b : a, hU = swap ? hb : ha;
  const double L = swap ? a : b, hL = swap ? ha : hb;
  const auto clamp = [&](double v) { return std::clamp(v, bottom, top); };
  const auto t = [](double v) { return static_cast<T>(v); };
  switch (c.kind) {
    case 0: return {t(clamp(U - hU)), t(U)};
    case 1: return {t(clamp(U + hU)), t(U)};
    case 2: case 3: case 10: case 11: case 12: return {t(U), t(L)};
    case 4: case 5: return {t(clamp(U + hU)), t(U), t(clamp(L - hL)), t(L)};
    case 6: return {t(clamp(U - hU)), t(U), t(clamp(L + hL)), t(L)};
    case 7: return {t(clamp(U + hU)), t(U)};
    case 8: return {t(U), t(clamp(U - hU))};
    case 13: return {t(U), t(clamp(U - hU))};
    case 14: return {t(clamp(U + hU)), t(U)};
    default: return {};
  }
}

class DemoTriggerKindsThroughTheInterface : public ::testing::Test {
protected:
  DemoTriggerKindsThroughTheInterface() { zorvan_hw_init(); }
  ~DemoTriggerKindsThroughTheInterface() override {
    for (const uint32_t handle : m_opened)
      zorvan_hw_object_close(handle);
    zorvan_hw_fini();
  }

  uint32_t openDemo(uint32_t productId) {
    const uint32_t serial = zorvan_hw_devicelist_create_demo_device(productId);
    if (serial == 0)
      return 0;
    const uint32_t item = zorvan_hw_devicelist_get_item_by_serial_number(serial);
    if (item == 0)
      return 0;
    const uint32_t scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
    zorvan_hw_object_close(item);
    if (scope != 0)
      m_opened.push_back(scope);
    return scope;
  }

  std::vector<uint32_t> m_opened;
};

// What one measurement found: the cause and the record of channel 0.
struct Measured {
  bool channelTriggered = false;
  bool timeoutTriggered = false;
  uint64_t validPreSamples = 0;
  std::vector<uint8_t> raw;
};

std::optional<Measured> measure(uint32_t scope, uint32_t sampleSize) {
  if (!zorvan_hw_oscilloscope_start(scope))
    return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!zorvan_hw_oscilloscope_is_data_ready(scope)) {
    if (std::chrono::steady_clock::now() > deadline) {
      zorvan_hw_oscilloscope_stop(scope);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Measured m;
  m.channelTriggered = zorvan_hw_oscilloscope_channel_trigger_is_triggered(scope, 0);
  m.timeoutTriggered = zorvan_hw_oscilloscope_is_timeout_triggered(scope);
  m.validPreSamples = zorvan_hw_oscilloscope_get_valid_pre_sample_count(scope);
  m.raw.resize(kRecordLength * sampleSize);
  const uint16_t channels = zorvan_hw_oscilloscope_get_channel_count(scope);
  std::vector<void*> buffers(channels, nullptr);
  buffers[0] = m.raw.data();
  if (zorvan_hw_oscilloscope_get_data_raw(scope, buffers.data(), channels, 0, kRecordLength) !=
      kRecordLength)
    return std::nullopt;
  return m;
}

// True when a search of the record that starts at one of the reach
// samples up to position, with no history, first fires at position: the
// demo searched from a start the record does not show, within two periods
// and a bit of the trigger for every signal here.
template <typename T>
bool firstFiresAt(TriggerKind kind, const std::vector<T>& record, const std::vector<T>& levels,
                  Qualifier qualifier, uint64_t position, uint64_t reach) {
  for (uint64_t start = position + 1; start-- > 0 && position - start <= reach;) {
    const std::vector<T> searched(record.begin() + static_cast<ptrdiff_t>(start),
                                  record.begin() + static_cast<ptrdiff_t>(position) + 1);
    const std::vector<uint64_t> fired =
        Zorvan::Test::referenceTriggers(kind, searched, levels.data(), qualifier);
    if (!fired.empty() && fired.front() == position - start)
      return true;
  }
  return false;
}

template <typename T>
std::vector<T> samplesOf(const std::vector<uint8_t>& raw) {
  std::vector<T> samples(raw.size() / sizeof(T));
  std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(T));
  return samples;
}

// The samplings the scope offers: 8-bit and 16-bit codes on the first
// coupling, float samples on the ohm coupling when it has one.
std::vector<Sampling> samplingsOf(uint32_t scope) {
  std::vector<uint8_t> resolutions(zorvan_hw_oscilloscope_get_resolutions(scope, nullptr, 0));
  zorvan_hw_oscilloscope_get_resolutions(scope, resolutions.data(),
                                         static_cast<uint32_t>(resolutions.size()));
  const uint64_t couplings = zorvan_hw_oscilloscope_channel_get_couplings(scope, 0);
  const uint32_t firstCoupling = static_cast<uint32_t>(__builtin_ctzll(couplings));
  std::vector<Sampling> samplings;
  for (const uint8_t bits : resolutions) {
    if (bits <= 8 && std::none_of(samplings.begin(), samplings.end(),
                                  [](const Sampling& s) { return s.rawType == kRawUInt8; }))
      samplings.push_back({kRawUInt8, bits, firstCoupling});
  }
  for (const uint8_t bits : resolutions) {
    if (bits > 8 && bits <= 16 &&
        std::none_of(samplings.begin(), samplings.end(),
                     [](const Sampling& s) { return s.rawType == kRawUInt16; }))
      samplings.push_back({kRawUInt16, bits, firstCoupling});
  }
  if ((couplings & (uint64_t{1} << kOhmCoupling)) != 0 && !resolutions.empty())
    samplings.push_back({kRawFloat32, resolutions.front(), kOhmCoupling});
  return samplings;
}

// One measurement as numpy's oracle reads it (its words are described in
// demo_trigger_positions.py), and what the scope reported.
struct Judged {
  std::string what;
  std::string line;
  bool channelTriggered;
  bool timeoutTriggered;
};

// The words of the channel's signal, acquisition and trigger settings, as
// the scope stores them.
std::string oracleWords(uint32_t scope, uint32_t rawType, uint32_t coupling, uint32_t kind,
                        uint32_t condition, uint64_t pre) {
  std::ostringstream out;
  out.precision(17);
  const auto word = [&out](const char* name, auto value) { out << name << '=' << value << ' '; };
  word("type", rawType == kRawUInt8 ? "u8" : rawType == kRawUInt16 ? "u16" : "f32");
  word("signal", zorvan_hw_oscilloscope_channel_demo_get_signal(scope, 0));
  word("amplitude", zorvan_hw_oscilloscope_channel_demo_get_amplitude(scope, 0));
  word("offset", zorvan_hw_oscilloscope_channel_demo_get_offset(scope, 0));
  word("symmetry", zorvan_hw_oscilloscope_channel_demo_get_symmetry(scope, 0));
  word("phase", zorvan_hw_oscilloscope_channel_demo_get_phase(scope, 0));
  word("frequency", zorvan_hw_oscilloscope_channel_demo_get_frequency(scope, 0));
  word("coupling", coupling);
  word("range", zorvan_hw_oscilloscope_channel_get_range(scope, 0));
  int64_t rawMin = 0, rawZero = 0, rawMax = 0;
  zorvan_hw_oscilloscope_channel_get_data_raw_value_range(scope, 0, &rawMin, &rawZero, &rawMax);
  word("raw_min", rawMin);
  word("raw_zero", rawZero);
  word("raw_max", rawMax);
  const double rate = zorvan_hw_oscilloscope_get_sample_rate(scope);
  word("rate", rate);
  word("kind", kind);
  word("condition", condition);
  const uint32_t times = zorvan_hw_oscilloscope_channel_trigger_get_time_count(scope, 0);
  word("time1", times > 0 ? zorvan_hw_oscilloscope_channel_trigger_get_time(scope, 0, 0) : 0.0);
  word("time2", times > 1 ? zorvan_hw_oscilloscope_channel_trigger_get_time(scope, 0, 1) : 0.0);
  const uint32_t levels = zorvan_hw_oscilloscope_channel_trigger_get_level_count(scope, 0);
  word("levels", levels);
  word("level1", zorvan_hw_oscilloscope_channel_trigger_get_level(scope, 0, 0));
  word("level2", zorvan_hw_oscilloscope_channel_trigger_get_level(scope, 0, levels > 1 ? 1 : 0));
  const uint32_t hystereses = zorvan_hw_oscilloscope_channel_trigger_get_hysteresis_count(scope, 0);
  const double h1 =
      hystereses > 0 ? zorvan_hw_oscilloscope_channel_trigger_get_hysteresis(scope, 0, 0) : 0;
  word("hysteresis1", h1);
  word("hysteresis2",
       hystereses > 1 ? zorvan_hw_oscilloscope_channel_trigger_get_hysteresis(scope, 0, 1) : h1);
  word("pre", pre);
  word("budget",
       static_cast<uint64_t>(std::ceil(zorvan_hw_oscilloscope_trigger_get_timeout(scope) * rate)));
  return out.str();
}

// numpy's verdict on each measurement, in one run of the oracle: where the
// condition first holds on the channel's signal, and whether the scope's
// trigger lies there.
void expectWhereNumpyFindsTheCondition(const std::vector<Judged>& judged) {
  std::string input;
  for (const Judged& j : judged)
    input += j.line + '\n';
  std::istringstream verdicts(
      runWords(pythonCommand(testDataPath("hw/demo_trigger_positions.py")), input));
  for (const Judged& j : judged) {
    SCOPED_TRACE(j.what);
    std::string verdict;
    ASSERT_TRUE(std::getline(verdicts, verdict)) << "numpy gave no verdict";
    std::istringstream words(verdict);
    std::string outcome;
    words >> outcome;
    if (outcome == "timeout") {
      EXPECT_FALSE(j.channelTriggered) << "numpy finds the condition nowhere before the time-out";
      EXPECT_TRUE(j.timeoutTriggered);
      continue;
    }
    long offset = 0;
    if (outcome != "trigger" || !(words >> offset)) {
      ADD_FAILURE() << "numpy: " << verdict;
      continue;
    }
    EXPECT_TRUE(j.channelTriggered) << "numpy finds the condition before the time-out";
    EXPECT_EQ(offset, 0) << "the record puts the trigger " << offset
                         << " samples from where numpy first finds the condition (\"trigger "
                         << "OFFSET AT PLACE...\" in samples of the measurement): " << verdict;
  }
}

TEST_F(DemoTriggerKindsThroughTheInterface, EveryOfferedKindAndConditionFiresWhereItHolds) {
  // One demo of each set of trigger kinds the catalogue offers.
  std::set<uint64_t> kindSetsSeen;
  std::set<uint32_t> rawTypesSeen;
  std::set<uint32_t> kindsSeen;
  std::vector<Judged> judged;
  for (const zorvan_hw_demo_info* info = zorvan_hw_devicelist_get_demo_device_info();
       info->product_id != 0; ++info) {
    const uint32_t scope = openDemo(info->product_id);
    if (scope == 0)
      continue;
    const uint64_t kinds = zorvan_hw_oscilloscope_channel_trigger_get_kinds(scope, 0);
    if (!kindSetsSeen.insert(kinds).second)
      continue;
    SCOPED_TRACE(info->name);

    // Kinds the channel does not offer are refused and change nothing.
    for (uint32_t kind = 0; kind < 64; ++kind) {
      if ((kinds & (uint64_t{1} << kind)) != 0)
        continue;
      const uint64_t before = zorvan_hw_oscilloscope_channel_trigger_get_kind(scope, 0);
      EXPECT_EQ(zorvan_hw_oscilloscope_channel_trigger_set_kind(scope, 0, uint64_t{1} << kind),
                before)
          << "kind " << kind;
      EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_INVALID_VALUE) << "kind " << kind;
      EXPECT_EQ(zorvan_hw_oscilloscope_channel_trigger_get_kind(scope, 0), before);
    }

    ASSERT_EQ(zorvan_hw_oscilloscope_set_measure_mode(scope, kBlockMode), kBlockMode);
    const uint16_t channels = zorvan_hw_oscilloscope_get_channel_count(scope);
    for (uint16_t ch = 1; ch < channels; ++ch) {
      zorvan_hw_oscilloscope_channel_trigger_set_enabled(scope, ch, false);
      zorvan_hw_oscilloscope_channel_set_enabled(scope, ch, false);
    }
    zorvan_hw_oscilloscope_channel_set_enabled(scope, 0, true);
    zorvan_hw_oscilloscope_channel_set_auto_ranging(scope, 0, false);
    zorvan_hw_oscilloscope_channel_demo_set_noise_enabled(scope, 0, false);

    for (const Sampling& sampling : samplingsOf(scope)) {
      SCOPED_TRACE("raw type bit " + std::to_string(sampling.rawType));
      zorvan_hw_oscilloscope_set_resolution(scope, sampling.resolution);
      zorvan_hw_oscilloscope_channel_set_coupling(scope, 0, uint64_t{1} << sampling.coupling);
      ASSERT_EQ(zorvan_hw_oscilloscope_channel_get_coupling(scope, 0),
                uint64_t{1} << sampling.coupling);
      // A rate well below the top, so that the demo's chunks stay short.
      const double rate = zorvan_hw_oscilloscope_set_sample_rate(
          scope, zorvan_hw_oscilloscope_get_sample_rate_max(scope) / 100);
      ASSERT_GT(rate, 0);
      ASSERT_EQ(zorvan_hw_oscilloscope_set_record_length(scope, kRecordLength), kRecordLength);
      zorvan_hw_oscilloscope_set_pre_sample_ratio(scope, 0.5);
      zorvan_hw_oscilloscope_set_presamples_valid(scope, true);
      const uint64_t pre = kRecordLength / 2;
      const auto searchReach = static_cast<uint64_t>(2.2 * kPeriod);
      // A time-out of three of the demo's search chunks ends a search that
      // finds nothing; a condition met is found within two periods.
      const double chunk = std::max(1.0, std::min(std::trunc(rate / 10), 100000.0));
      const double timeout = 3 * chunk / rate;
      ASSERT_GT(timeout * rate, 4 * kPeriod);
      zorvan_hw_oscilloscope_trigger_set_timeout(scope, timeout);

      const double range = zorvan_hw_oscilloscope_channel_get_range(scope, 0);
      const bool ohm = sampling.coupling == kOhmCoupling;
      const double baseVolts = ohm ? 0 : -range;
      const double spanVolts = ohm ? range : 2 * range;
      const double frequency =
          zorvan_hw_oscilloscope_channel_demo_set_frequency(scope, 0, rate / kPeriod);
      ASSERT_GT(frequency, 0);
      const double period = rate / frequency;
      ASSERT_NEAR(period, kPeriod, 1);

      for (const KindCase& c : kindCases()) {
        if ((kinds & (uint64_t{1} << c.kind)) == 0)
          continue;
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        ASSERT_EQ(zorvan_hw_oscilloscope_channel_trigger_set_kind(scope, 0, uint64_t{1} << c.kind),
                  uint64_t{1} << c.kind);
        ASSERT_TRUE(zorvan_hw_oscilloscope_channel_trigger_set_enabled(scope, 0, true));
        const SignalShape& s = c.shape;
        zorvan_hw_oscilloscope_channel_demo_set_signal(scope, 0, s.signal);
        ASSERT_EQ(zorvan_hw_oscilloscope_channel_demo_get_signal(scope, 0), s.signal);
        zorvan_hw_oscilloscope_channel_demo_set_amplitude(scope, 0, 0.4 * spanVolts);
        zorvan_hw_oscilloscope_channel_demo_set_offset(scope, 0, baseVolts + 0.5 * spanVolts);
        if (zorvan_hw_oscilloscope_channel_demo_has_symmetry(scope, 0))
          zorvan_hw_oscilloscope_channel_demo_set_symmetry(scope, 0, s.symmetry);
        zorvan_hw_oscilloscope_channel_trigger_set_level_mode(scope, 0, 1);  // relative
        const uint32_t levels = zorvan_hw_oscilloscope_channel_trigger_get_level_count(scope, 0);
        zorvan_hw_oscilloscope_channel_trigger_set_level(scope, 0, 0, s.level1);
        if (levels > 1)
          zorvan_hw_oscilloscope_channel_trigger_set_level(scope, 0, 1, s.level2);
        const uint32_t hystereses =
            zorvan_hw_oscilloscope_channel_trigger_get_hysteresis_count(scope, 0);
        for (uint32_t i = 0; i < hystereses; ++i)
          zorvan_hw_oscilloscope_channel_trigger_set_hysteresis(scope, 0, i, s.hysteresis);
        // The settings as stored, which the demo's factory reads.
        const double level1 = zorvan_hw_oscilloscope_channel_trigger_get_level(scope, 0, 0);
        const double level2 =
            levels > 1 ? zorvan_hw_oscilloscope_channel_trigger_get_level(scope, 0, 1) : level1;
        const double h1 =
            hystereses > 0 ? zorvan_hw_oscilloscope_channel_trigger_get_hysteresis(scope, 0, 0) : 0;
        const double h2 =
            hystereses > 1 ? zorvan_hw_oscilloscope_channel_trigger_get_hysteresis(scope, 0, 1) : h1;

        uint32_t conditions = zorvan_hw_oscilloscope_channel_trigger_get_conditions(scope, 0);
        if (conditions == 0)
          conditions = 1;  // the kind takes no time condition
        for (uint32_t condition = 0; condition < 5; ++condition) {
          if ((conditions & (1u << condition)) == 0)
            continue;
          if (conditions != 1) {
            ASSERT_EQ(zorvan_hw_oscilloscope_channel_trigger_set_condition(scope, 0,
                                                                         1u << condition),
                      1u << condition);
          }
          for (const bool met : {true, false}) {
            if (condition == 0 && !met)
              continue;
            SCOPED_TRACE("condition " + std::to_string(condition) + (met ? " met" : " not met"));
            const auto [t1, t2] = conditionTimes(condition, s.width * period, met);
            const uint32_t times = zorvan_hw_oscilloscope_channel_trigger_get_time_count(scope, 0);
            if (times > 0)
              zorvan_hw_oscilloscope_channel_trigger_set_time(scope, 0, 0, t1 / rate);
            if (times > 1)
              zorvan_hw_oscilloscope_channel_trigger_set_time(scope, 0, 1, t2 / rate);
            Qualifier qualifier;
            qualifier.kind = condition;
            if (times > 0)
              qualifier.t1 = static_cast<uint32_t>(
                  std::lround(rate * zorvan_hw_oscilloscope_channel_trigger_get_time(scope, 0, 0)));
            if (times > 1)
              qualifier.t2 = static_cast<uint32_t>(
                  std::lround(rate * zorvan_hw_oscilloscope_channel_trigger_get_time(scope, 0, 1)));

            const uint32_t rawType = sampling.rawType;
            const uint32_t sampleSize = rawType == kRawUInt8 ? 1 : rawType == kRawUInt16 ? 2 : 4;
            const std::optional<Measured> m = measure(scope, sampleSize);
            ASSERT_TRUE(m) << "no record";
            ASSERT_EQ(zorvan_hw_oscilloscope_channel_get_data_raw_type(scope, 0), rawType);
            rawTypesSeen.insert(rawType);
            kindsSeen.insert(c.kind);
            judged.push_back(
                {std::string(info->name) + " raw type bit " + std::to_string(rawType) +
                     " kind " + std::to_string(c.kind) + " condition " +
                     std::to_string(condition) + (met ? " met" : " not met"),
                 oracleWords(scope, rawType, sampling.coupling, c.kind, condition, pre) +
                     "record=" + hex(m->raw.data(), m->raw.size()),
                 m->channelTriggered, m->timeoutTriggered});
            if (!met) {
              EXPECT_FALSE(m->channelTriggered) << "fired on a condition no pulse meets";
              EXPECT_TRUE(m->timeoutTriggered);
              continue;
            }
            ASSERT_TRUE(m->channelTriggered) << "the channel did not trigger";
            EXPECT_FALSE(m->timeoutTriggered);
            EXPECT_EQ(m->validPreSamples, pre);

            int64_t rawMin = 0, rawZero = 0, rawMax = 0;
            zorvan_hw_oscilloscope_channel_get_data_raw_value_range(scope, 0, &rawMin, &rawZero,
                                                                    &rawMax);
            const auto check = [&](auto sample) {
              using T = decltype(sample);
              const bool integer = !std::is_floating_point_v<T>;
              const double base = integer ? static_cast<double>(rawMin) : baseVolts;
              const double span =
                  integer ? static_cast<double>(rawMax - rawMin + 1) : spanVolts;
              const double bottom = integer ? static_cast<double>(rawMin) : baseVolts;
              const double top = integer ? static_cast<double>(rawMax) : baseVolts + spanVolts;
              const std::vector<T> l = referenceLevels<T>(c, level1, level2, h1, h2, levels > 1,
                                                          base, span, bottom, top);
              const std::vector<T> record = samplesOf<T>(m->raw);
              EXPECT_TRUE(firstFiresAt(c.reference, record, l, qualifier, pre, searchReach))
                  << "no search that starts up to " << searchReach << " samples before the "
                  << "trigger position " << pre << " first fires there; levels "
                  << ::testing::PrintToString(l);
            };
            if (rawType == kRawUInt8)
              check(uint8_t{});
            else if (rawType == kRawUInt16)
              check(uint16_t{});
            else
              check(float{});
          }
        }
      }
      zorvan_hw_oscilloscope_channel_trigger_set_kind(scope, 0, 1);
    }
  }
  expectWhereNumpyFindsTheCondition(judged);
  // The catalogue reaches every raw type, and every kind some demo offers
  // was measured.
  EXPECT_EQ(rawTypesSeen, (std::set<uint32_t>{kRawUInt8, kRawUInt16, kRawFloat32}));
  std::set<uint32_t> offered;
  for (const uint64_t kinds : kindSetsSeen) {
    for (uint32_t kind = 0; kind < 64; ++kind) {
      if ((kinds & (uint64_t{1} << kind)) != 0)
        offered.insert(kind);
    }
  }
  EXPECT_EQ(kindsSeen, offered);
  EXPECT_EQ(offered.count(14), 1u) << "no demo offers the interval kinds";
}

}  // namespace demo_trigger_kinds_exports
}  // namespace
