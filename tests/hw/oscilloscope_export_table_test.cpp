// The oscilloscope and device functions of the C interface on live
// oscilloscopes: the demo of every model and remote twins through the
// simulated instrument server. Each header section has its table; each row
// answers as the model's capabilities say, unsupported features included.

#include "hw/export_table.h"
#include "hw/remote_scope_fixture.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <thread>
#include <utility>
#include <string>
#include <vector>

using namespace Zorvan::Test;

namespace {
namespace scope_table {

// The capabilities of a model's oscilloscope that the rows ask about.
struct ScopeModel {
  // Becomes part of the test name, so it holds letters and digits only; the names the device
  // reports come from kNames.
  const char* name;
  // Selects the instrument that SetUp opens and the entry of kNames that gives its expected names.
  uint32_t productId;
  // Set by remoteTwin alone. It makes SetUp share the instrument and open it over the loopback,
  // and it turns the expected answers round: the demo functions refuse, the network functions
  // answer.
  bool remote = false;
  // Also serves as the first index past the last channel, which the refusal rows ask for.
  uint16_t channels;
  // DC volt ranges: how many, the first and the largest.
  uint32_t rangeCount;
  // The largest is the range a scope starts on and the one a request beyond it is clipped to.
  double firstRange, largestRange;
  // A set of bits: 1 is the disabled output, which every record has, and 4 the fixed-frequency
  // one. A record with bit 4 needs outputFirst and outputLast too, because clockRows tests the bit
  // and rateRows the frequency.
  uint32_t clockOutputs;
  // The external clock source's frequencies (none: 0).
  double externalFirst = 0, externalLast = 0;
  // The fixed-frequency clock output's frequencies (none: 0).
  double outputFirst = 0, outputLast = 0;
  // Where this is false, the presamples-valid getter and setters are expected to refuse with
  // kNotSupported instead of answering false.
  bool presamplesValid;
  // Samples per channel in block mode and in stream mode; either one may be the larger.
  uint64_t recordLengthMax, streamRecordLengthMax;
  // External trigger inputs; the first, where there is one, is "EXT 1" for
  // rising and falling edges. Outputs, each for events 3 and 4.
  uint16_t triggerInputs, triggerOutputs;
  // Resolutions: how many, the first and the last (whether it is enhanced).
  uint32_t resolutionCount;
  // The first resolution fixes the raw codes that dataRows expects: at 8 bits zero is 128 and the
  // maximum 255, at 12 bits 2048 and 4095.
  uint8_t firstResolution, lastResolution;
  // Describes lastResolution only; the rows expect the first resolution to be a native one on
  // every model.
  bool lastEnhanced;
  // The block-mode sample rate maximum of the first resolution, one channel,
  // as the capabilities state it and as the verification grants it.
  double firstRateMax;
  // The default copies firstRateMax when the record is built. Changing firstRateMax in a copy
  // later does not carry over, so such a change has to set this field as well.
  double grantedRateMax = firstRateMax;
  // The first rate the capabilities list for block mode, or for stream mode
  // on a scope that streams only.
  double listedRate = firstRateMax;
  // The longest trigger delay in sample periods (none: 0).
  double delaySamplesMax = 0;
  // A demo keeps one segment whatever its model stores.
  uint32_t segmentCountMax = 1;
  // The time conditions of the first channel's pulse-width trigger (none:
  // the model has no such trigger). A demo qualifies no window trigger.
  uint32_t pulseConditions = 0;
  // LinkTest without a resistance calibration.
  bool linkTest = false;
  // Set through model() for the variants that simulate one. Without it the charge and time rows
  // expect -1 and kNotSupported, and the flag rows false and kNotSupported.
  bool battery = false;
  // The first channel: connector (as the interface gives it), couplings,
  // input, its one bandwidth (a demo keeps the last), the resistance ranges
  // (none: 0), trigger kinds as a demo offers them and EarthLock.
  uint32_t connector;
  // A set of bits: 1 is DC volts, 2 AC volts and 0x10 resistance. A record with 0x10 needs
  // ohmRanges above 0 as well, since separate rows check the coupling and its ranges.
  uint64_t couplings;
  // differential() sets the first of these together with the impedance that belongs to it.
  bool differential, isolated;
  // The one bandwidth is expected as the list's only entry, as the current value and as the result
  // of every attempt to set another.
  double impedance, bandwidth;
  // Also decides the expected first resistance range: a list of 14 starts at 100, a shorter one at
  // 1e3.
  uint32_t ohmRanges = 0;
  // A set of bits in which bit 7 is the pulse-width trigger. It has to be set exactly where
  // pulseConditions is not 0, as it is in 0x1FF and 0x61FF and is not in the default 0xF.
  uint64_t triggerKinds = 0xF;
  // Without it the EarthLock getters and setters are expected to refuse, while the question
  // whether the channel has it still succeeds and answers false.
  bool earthLock = false;
  // The instrument has a generator too.
  bool generator = false;
};

// The families, then every model of each (the same record with its own
// product id, and a battery where the model simulates one).
constexpr ScopeModel kPla{
    .name = "PLA", .productId = 18, .channels = 1,
    .rangeCount = 12, .firstRange = 0.2, .largestRange = 800,
    .clockOutputs = 1,
    .presamplesValid = true, .recordLengthMax = 1048576, .streamRecordLengthMax = 16777216,
    .triggerInputs = 0, .triggerOutputs = 0,
    .resolutionCount = 1, .firstResolution = 10, .lastResolution = 10, .lastEnhanced = false,
    .firstRateMax = 1e8,
    .connector = 2, .couplings = 3, .differential = true, .isolated = false,
    .impedance = 2.1e6, .bandwidth = 5e7};
// Lists a single external frequency, so requests for 13 MHz or 16.369 MHz are expected to be
// clipped to 100 MHz. It is the one family record without presamples valid.
constexpr ScopeModel kKxa{
    .name = "KXA", .productId = 13, .channels = 2,
    .rangeCount = 9, .firstRange = 0.2, .largestRange = 80,
    .clockOutputs = 1, .externalFirst = 1e8, .externalLast = 1e8,
    .presamplesValid = false, .recordLengthMax = 262144, .streamRecordLengthMax = 16777216,
    .triggerInputs = 4, .triggerOutputs = 0,
    .resolutionCount = 4, .firstResolution = 8, .lastResolution = 16, .lastEnhanced = true,
    .firstRateMax = 1e8,
    .connector = 1, .couplings = 3, .differential = false, .isolated = false,
    .impedance = 1e6, .bandwidth = 5e7, .generator = true};
// Starts at 12 bits, so its raw zero is 2048 and its raw maximum 4095. Its variants differ in
// name, product id, battery and input type.
constexpr ScopeModel kKxb{
    .name = "KXB", .productId = 15, .channels = 4,
    .rangeCount = 9, .firstRange = 0.2, .largestRange = 80,
    .clockOutputs = 1,
    .presamplesValid = true, .recordLengthMax = 131072, .streamRecordLengthMax = 16777216,
    .triggerInputs = 1, .triggerOutputs = 0,
    .resolutionCount = 3, .firstResolution = 12, .lastResolution = 16, .lastEnhanced = true,
    .firstRateMax = 5e7,
    .connector = 1, .couplings = 3, .differential = false, .isolated = false,
    .impedance = 1e6, .bandwidth = 5e7};
// Its pulse conditions 6 are the bits 2 and 4, so condition 8 is refused. The longest delay at the
// full rate is 4278190080 / 5e8 = 8.55638016 s.
constexpr ScopeModel kKxc{
    .name = "KXC", .productId = 22, .channels = 2,
    .rangeCount = 9, .firstRange = 0.2, .largestRange = 80,
    .clockOutputs = 5, .externalFirst = 1e7, .externalLast = 16369000,
    .outputFirst = 1e7, .outputLast = 16369000,
    .presamplesValid = true, .recordLengthMax = 67107840, .streamRecordLengthMax = 33554432,
    .triggerInputs = 6, .triggerOutputs = 3,
    .resolutionCount = 4, .firstResolution = 8, .lastResolution = 16, .lastEnhanced = true,
    .firstRateMax = 5e8, .delaySamplesMax = 4278190080.0, .pulseConditions = 6,
    .connector = 1, .couplings = 0x13, .differential = false, .isolated = false,
    .impedance = 1e6, .bandwidth = 250e6, .ohmRanges = 14, .triggerKinds = 0x1FF,
    .generator = true};
// Its pulse conditions 30 include bit 8, which kKxc lacks. The output lists one frequency although
// the external source lists two. The longest delay at the full rate is 8522825728 / 1e9 =
// 8.522825728 s.
constexpr ScopeModel kKxf{
    .name = "KXF", .productId = 24, .channels = 4,
    .rangeCount = 9, .firstRange = 0.2, .largestRange = 80,
    .clockOutputs = 5, .externalFirst = 1e7, .externalLast = 16369000,
    .outputFirst = 16369000, .outputLast = 16369000,
    .presamplesValid = true, .recordLengthMax = 256000000, .streamRecordLengthMax = 134217728,
    .triggerInputs = 2, .triggerOutputs = 2,
    .resolutionCount = 4, .firstResolution = 8, .lastResolution = 16, .lastEnhanced = true,
    .firstRateMax = 1e9, .delaySamplesMax = 2 * 4261412864.0, .pulseConditions = 30,
    .linkTest = true,
    .connector = 1, .couplings = 0x13, .differential = false, .isolated = false,
    .impedance = 1e6, .bandwidth = 250e6, .ohmRanges = 11, .triggerKinds = 0x61FF};
// The one family with DC volts as its only coupling, so the AC row expects a refusal that leaves
// DC volts in place. With a single resolution it is also expected to offer no auto resolution.
constexpr ScopeModel kKxp{
    .name = "KXP", .productId = 19, .channels = 1,
    .rangeCount = 9, .firstRange = 2, .largestRange = 450,
    .clockOutputs = 1,
    .presamplesValid = true, .recordLengthMax = 1048576, .streamRecordLengthMax = 1048576,
    .triggerInputs = 0, .triggerOutputs = 0,
    .resolutionCount = 1, .firstResolution = 16, .lastResolution = 16, .lastEnhanced = false,
    .firstRateMax = 250000, .listedRate = 250000,
    .connector = 4, .couplings = 1, .differential = true, .isolated = true,
    .impedance = 1e6, .bandwidth = 2e5};

// Takes the family by value and returns the changed copy, so the family constant stays as it is.
// The battery flag is overwritten in every case, also when the argument is left out.
constexpr ScopeModel model(ScopeModel family, const char* name, uint32_t productId,
                           bool battery = false) {
  family.name = name;
  family.productId = productId;
  family.battery = battery;
  return family;
}

// Differential inputs: 2 MOhm, and on a KXF more resistance ranges.
constexpr ScopeModel differential(ScopeModel family) {
  family.differential = true;
  family.impedance = 2e6;
  // Only a model that measures resistance gets the longer list. Setting it regardless would make
  // the rows expect resistance ranges from the KXB variants, whose couplings have no 0x10.
  if (family.ohmRanges)
    family.ohmRanges = 14;
  return family;
}

// Touches only its own flag, so it may wrap differential() or be wrapped by it with the same
// result.
constexpr ScopeModel withEarthLock(ScopeModel family) {
  family.earthLock = true;
  return family;
}

// The KXF of product id 32 samples one 8-bit channel at half the rate its
// capabilities state.
constexpr ScopeModel halfRate(ScopeModel family) {
  // firstRateMax stays at 1e9, because the capabilities still state it; only the granted rate
  // drops to 5e8. The two then differ, which makes grantedRate expect kModified instead of
  // success.
  family.grantedRateMax = family.firstRateMax / 2;
  return family;
}

// Everything but the flag stays, so a twin has to give the same answers over the network as the
// local demo wherever a row does not ask for the flag.
constexpr ScopeModel remoteTwin(ScopeModel family) {
  family.remote = true;
  return family;
}

// Each entry is one parameter of the suite, so every table runs once for it. A new entry needs a
// product id that kNames lists, and a name that no other entry with the same remote flag uses.
const ScopeModel kModels[] = {
    kPla,
    kKxa,
    kKxb,
    differential(model(kKxb, "KXBD", 20)),
    differential(model(kKxb, "AVBD", 39, true)),
    differential(model(kKxb, "MTRNDW", 40, true)),
    model(kKxb, "MTRN", 42),
    differential(model(kKxb, "MTRND", 43)),
    kKxc,
    model(kKxc, "AVC", 35, true),
    kKxf,
    withEarthLock(differential(model(kKxf, "KXFD", 25))),
    withEarthLock(differential(model(kKxf, "MTRPD", 31))),
    halfRate(differential(model(kKxf, "MTRQD", 32))),
    withEarthLock(differential(model(kKxf, "MTRPDW", 37, true))),
    differential(model(kKxf, "MTRQDW", 38, true)),
    model(kKxf, "AVF", 34, true),
    withEarthLock(differential(model(kKxf, "AVFD", 36, true))),
    kKxp,
    remoteTwin(kKxa),
    remoteTwin(kKxc),
    remoteTwin(kKxf)};

using Row = ExportRow<ScopeModel>;

// The names a demo model is listed with.
struct ModelNames {
  // The key that demoName searches for; the first match wins.
  uint32_t productId;
  // Used for the full name only; the two shorter forms are built from shortName.
  const char* name;
  const char* shortName;
  // Appended to the full and the short name and left out of the shortest. It may be empty, and
  // then the short and the shortest name are the same text.
  const char* suffix;
};

// Has an entry for every product id in kModels. A model added there without one here would be
// expected to have empty names.
constexpr ModelNames kNames[] = {
    {18, "Pellum PLA", "PLA", "-100QV"},     {13, "Kalvix KXA", "KXA", "-100"},
    {15, "Kalvix KXB", "KXB", "-50"},        {20, "Kalvix KXB DIFF", "KXBD", "-50"},
    {39, "Airvane AVBD", "AVBD", "-50"},     {40, "MTR-NDW", "MTR-NDW", ""},
    {42, "MTR-N", "MTR-N", ""},              {43, "MTR-ND", "MTR-ND", ""},
    {22, "Kalvix KXC", "KXC", "-540QVT"},    {35, "Airvane AVC", "AVC", "-540QVT"},
    {24, "Kalvix KXF", "KXF", "-1000QVRTW"}, {25, "Kalvix KXF DIFF", "KXFD", "-1000QVRTW"},
    {31, "MTR-PD", "MTR-PD", "-QVTW"},       {32, "MTR-QD", "MTR-QD", "-QVT"},
    {37, "MTR-PDW", "MTR-PDW", "-QVTW"},     {38, "MTR-QDW", "MTR-QDW", "-QVT"},
    {34, "Airvane AVF", "AVF", "-1000QVRT"}, {36, "Airvane AVF DIFF", "AVFD", "-1000QVRT"},
    {19, "Kalvix KXP", "KXP", "-250QV"},
};

// The name, short name or shortest name of a demo of the model.
std::string demoName(const ScopeModel& m, int form) {
  // Form 0 is the full name, 1 the short and 2 the shortest. For product id 13, form 1 gives "DI
  // KXA-100" and form 2 "DI KXA".
  for (const ModelNames& names : kNames) {
    if (names.productId != m.productId)
      continue;
    // The full name has its own prefix and always carries the suffix; of the other two forms only
    // form 1 carries it.
    if (form == 0)
      return std::string("Demo ") + names.name + names.suffix;
    return std::string("DI ") + names.shortName + (form == 1 ? names.suffix : "");
  }
  // Reached for a product id that is not in kNames. The name rows then expect a length of 0, which
  // a device with a name does not give.
  return {};
}

// A text asked for: its length, and whether it is the expected text.
template <auto f, typename... Args>
auto askText(std::function<std::string(const ScopeModel&)> expected, Args... args) {
  // The closure holds copies of the arguments and of the expectation, since the row is called
  // after the function that built it has returned.
  return [=](uint32_t handle, const ScopeModel& m) {
    // Zeroed, so a function that refuses and writes nothing leaves an empty text, which differs
    // from the expected one.
    char buffer[64] = {};
    const double length = f(handle, args..., buffer, sizeof buffer);
    return answer(length, status(), std::string(buffer) == expected(m));
  };
}

// The answer to a text that is there.
Answer text(const std::string& value) { return answer(double(value.size()), kSuccess, true); }

// One enabled channel, the first.
constexpr bool kFirstChannel[1] = {true};

// A list function asked for its count and its first entry.
template <auto f, typename... Args>
auto askList(Args... args) {
  // There is room for one entry, yet the count is expected to be that of the whole list: 12 for
  // the DC volt ranges of kPla, with 0.2 as the first. Where nothing is written, first stays 0.
  return [=](uint32_t handle, const ScopeModel&) {
    double first = 0;
    const double count = f(handle, args..., &first, 1);
    return answer(count, status(), first);
  };
}

// A channel function asked for the first channel and for the channel one
// past the last, which every channel function refuses alike.
template <auto f, typename... Args>
std::vector<Row> onChannels(const char* what, std::function<Answer(const ScopeModel&)> want,
                            Args... args) {
  // The two rows share one description. The first compares with want; the second ignores it and
  // expects 0 with kInvalidChannel. A model of 4 channels is asked for channel 0 and then for
  // channel 4.
  return {
      {what, [=](uint32_t h, const ScopeModel&) {
         const double value = static_cast<double>(f(h, uint16_t{0}, args...));
         return answer(value, status());
       },
       want},
      {what, [=](uint32_t h, const ScopeModel& m) {
         // The index comes from the model when the row runs, because the rows are built without
         // knowing it.
         const double value = static_cast<double>(f(h, m.channels, args...));
         return answer(value, status());
       },
       [](const ScopeModel&) { return answer(0, kInvalidChannel); }},
  };
}

// Keeps the order of the parts and of the rows within them. That matters, because a row such as
// the condition read back depends on the state that earlier rows left.
std::vector<Row> join(std::vector<std::vector<Row>> parts) {
  std::vector<Row> rows;
  for (auto& part : parts)
    rows.insert(rows.end(), part.begin(), part.end());
  return rows;
}

// Channels: the first channel of a scope in its initial state (block mode
// where the model has it, DC volts, every channel enabled that may be, auto
// ranging on).
std::vector<Row> channelRows() {
  // The rows up to the ranges only ask and leave the scope unchanged. The trigger rows at the end
  // build on one another: kind first, then a condition, then the reading back.
  return join({
      {{"channel count", ask<zorvan_hw_oscilloscope_get_channel_count>(),
        [](auto& m) { return answer(m.channels); }}},
      onChannels<zorvan_hw_oscilloscope_channel_is_available>("available",
                                                              [](auto&) { return answer(true); }),
      onChannels<zorvan_hw_oscilloscope_channel_get_enabled>("enabled",
                                                             [](auto&) { return answer(true); }),
      onChannels<zorvan_hw_oscilloscope_channel_get_coupling>("coupling: DC volts",
                                                              [](auto&) { return answer(1); }),
      onChannels<zorvan_hw_oscilloscope_channel_get_auto_ranging>(
          "auto ranging", [](auto&) { return answer(true); }),
      onChannels<zorvan_hw_oscilloscope_channel_is_range_max_reachable>(
          "range maximum not reachable", [](auto&) { return answer(false); }),
      {{"ranges of DC volts", askList<zorvan_hw_oscilloscope_channel_get_ranges>(uint16_t{0}),
        [](auto& m) { return answer(m.rangeCount, kSuccess, m.firstRange); }},
       {"ranges past the last channel",
        [](uint32_t h, const ScopeModel& m) {
          // Starts at -1 so that an untouched entry can be told from a written 0; the row expects
          // the -1 to survive the refusal.
          double first = -1;
          const double count = zorvan_hw_oscilloscope_channel_get_ranges(h, m.channels, &first, 1);
          return answer(count, status(), first);
        },
        [](auto&) { return answer(0, kInvalidChannel, -1); }}},
      // Pulse-width triggers qualify the pulse in time.
      {{"rising-edge trigger",
        ask<zorvan_hw_oscilloscope_channel_trigger_set_kind>(uint16_t{0}, uint64_t{1}),
        [](auto&) { return answer(1); }},
       {"pulse-width trigger",
        ask<zorvan_hw_oscilloscope_channel_trigger_set_kind>(uint16_t{0}, uint64_t{1} << 7),
        [](auto& m) { return m.pulseConditions ? answer(0x80) : answer(1, kInvalidValue); }},
       {"pulse longer than a time",
        ask<zorvan_hw_oscilloscope_channel_trigger_set_condition>(uint16_t{0}, 4u),
        [](auto& m) { return m.pulseConditions ? answer(4) : answer(0, kNotSupported); }},
       {"pulse inside an interval",
        ask<zorvan_hw_oscilloscope_channel_trigger_set_condition>(uint16_t{0}, 8u),
        [](auto& m) {
          // On these models the kind request before was refused, so the trigger is still a rising
          // edge, which takes no condition.
          if (!m.pulseConditions)
            return answer(0, kNotSupported);
          // A condition that is not offered leaves the one set by the row before: kKxc with
          // conditions 6 stays at 4, while kKxf with 30 takes 8.
          return (m.pulseConditions & 8) ? answer(8) : answer(4, kInvalidValue);
        }},
       {"trigger condition read back",
        ask<zorvan_hw_oscilloscope_channel_trigger_get_condition>(uint16_t{0}),
        [](auto& m) {
          // Without a pulse-width trigger there is no condition to read, so the getter is expected
          // to refuse just as the setter did.
          if (!m.pulseConditions)
            return answer(0, kNotSupported);
          // Repeats the outcome of the interval row: 8 where it was accepted and otherwise the 4
          // from before it.
          return answer((m.pulseConditions & 8) ? 8 : 4);
        }}},
  });
}

// Properties, couplings, ranges, EarthLock and the trigger of the first
// channel in its initial state: DC volts on the largest range with auto
// ranging, a rising-edge trigger at level 0.5 with hysteresis 0.05.
std::vector<Row> channelPropertyRows() {
  // Tells whether bit 0x10, resistance, is among the couplings. It serves the row that switches to
  // resistance; the row that lists the ranges goes by ohmRanges.
  const auto ohms = [](const ScopeModel& m) { return (m.couplings & 0x10) != 0; };
  // Wraps the answer of a model that has EarthLock; every other model is expected to give 0 and
  // kNotSupported to the same call.
  const auto earthLock = [](Answer offered) {
    return [=](const ScopeModel& m) { return m.earthLock ? offered : answer(0, kNotSupported); };
  };
  const uint16_t ch = 0;
  // The rows share one live scope, so each expects the state the ones before it left. In the range
  // rows 2 V is taken as it is, 2.5 V becomes the next larger range of 4 V and counts as modified,
  // 1e4 is clipped to the largest, and 0 is refused with the largest still set. Setting a range
  // ends auto ranging, so a later row switches it on again.
  return {
      {"connector", ask<zorvan_hw_oscilloscope_channel_get_connector_type>(ch),
       [](auto& m) { return answer(m.connector); }},
      {"couplings", ask<zorvan_hw_oscilloscope_channel_get_couplings>(ch),
       [](auto& m) { return answer(double(m.couplings)); }},
      {"differential", ask<zorvan_hw_oscilloscope_channel_is_differential>(ch),
       [](auto& m) { return answer(m.differential); }},
      {"isolated", ask<zorvan_hw_oscilloscope_channel_is_isolated>(ch),
       [](auto& m) { return answer(m.isolated); }},
      {"impedance", ask<zorvan_hw_oscilloscope_channel_get_impedance>(ch),
       [](auto& m) { return answer(m.impedance); }},
      {"bandwidths", askList<zorvan_hw_oscilloscope_channel_get_bandwidths>(ch),
       [](auto& m) { return answer(1, kSuccess, m.bandwidth); }},
      {"bandwidth", ask<zorvan_hw_oscilloscope_channel_get_bandwidth>(ch),
       [](auto& m) { return answer(m.bandwidth); }},
      {"bandwidth below the one there is", ask<zorvan_hw_oscilloscope_channel_set_bandwidth>(ch, 1e3),
       [](auto& m) { return answer(m.bandwidth, kClipped); }},
      {"bandwidth of nothing", ask<zorvan_hw_oscilloscope_channel_set_bandwidth>(ch, 0.0),
       [](auto& m) { return answer(m.bandwidth, kInvalidValue); }},
      {"ranges of DC volts asked for",
       askList<zorvan_hw_oscilloscope_channel_get_ranges_ex>(ch, uint64_t{1}),
       [](auto& m) { return answer(m.rangeCount, kSuccess, m.firstRange); }},
      {"ranges of resistance",
       askList<zorvan_hw_oscilloscope_channel_get_ranges_ex>(ch, uint64_t{0x10}),
       [=](auto& m) {
         // The list of 14 starts at 100 and the list of 11 at 1e3. A model without resistance is
         // expected to refuse the coupling as an invalid value, not as an unsupported function.
         return m.ohmRanges ? answer(m.ohmRanges, kSuccess, m.ohmRanges == 14 ? 100 : 1e3)
                            : answer(0, kInvalidValue);
       }},
      {"ranges of two couplings",
       askList<zorvan_hw_oscilloscope_channel_get_ranges_ex>(ch, uint64_t{3}),
       [](auto&) { return answer(0, kInvalidValue); }},
      {"AC volts", ask<zorvan_hw_oscilloscope_channel_set_coupling>(ch, uint64_t{2}),
       [](auto& m) { return (m.couplings & 2) ? answer(2) : answer(1, kInvalidValue); }},
      {"resistance", ask<zorvan_hw_oscilloscope_channel_set_coupling>(ch, uint64_t{0x10}),
       [=](auto& m) {
         // A refused coupling answers with the one in force. That is AC volts from the row before,
         // or still DC volts on a model that refused AC volts as well.
         return ohms(m) ? answer(0x10) : answer((m.couplings & 2) ? 2 : 1, kInvalidValue);
       }},
      {"DC volts again", ask<zorvan_hw_oscilloscope_channel_set_coupling>(ch, uint64_t{1}),
       [](auto&) { return answer(1); }},
      {"range of 2 V", ask<zorvan_hw_oscilloscope_channel_set_range>(ch, 2.0),
       [](auto&) { return answer(2); }},
      {"range of 2.5 V", ask<zorvan_hw_oscilloscope_channel_set_range>(ch, 2.5),
       [](auto&) { return answer(4, kModified); }},
      {"range past the largest", ask<zorvan_hw_oscilloscope_channel_set_range>(ch, 1e4),
       [](auto& m) { return answer(m.largestRange, kClipped); }},
      {"range of nothing", ask<zorvan_hw_oscilloscope_channel_set_range>(ch, 0.0),
       [](auto& m) { return answer(m.largestRange, kInvalidValue); }},
      {"range read back", ask<zorvan_hw_oscilloscope_channel_get_range>(ch),
       [](auto& m) { return answer(m.largestRange); }},
      {"auto ranging again", ask<zorvan_hw_oscilloscope_channel_set_auto_ranging>(ch, true),
       [](auto&) { return answer(true); }},
      {"channel off", ask<zorvan_hw_oscilloscope_channel_set_enabled>(ch, false),
       [](auto&) { return answer(false); }},
      {"channel on", ask<zorvan_hw_oscilloscope_channel_set_enabled>(ch, true),
       [](auto&) { return answer(true); }},
      {"available alone",
       [](uint32_t h, const ScopeModel& m) {
         // Asks about a configuration given in full, block mode at the first resolution with one
         // channel at 1 MS/s, whatever the scope is set to. The row expects true on every model,
         // also on kKxp, whose rate maximum is 250000.
         return answer(zorvan_hw_oscilloscope_channel_is_available_ex(h, 0, 2, m.firstResolution,
                                                                      kFirstChannel, 1, 1e6),
                       status());
       },
       [](auto&) { return answer(true); }},
      {"available in two modes at once",
       ask<zorvan_hw_oscilloscope_channel_is_available_ex>(ch, 3u, uint8_t{8}, kFirstChannel,
                                                           uint16_t{1}, 1e6),
       [](auto&) { return answer(false, kInvalidValue); }},
      // EarthLock.
      {"EarthLock", ask<zorvan_hw_oscilloscope_channel_has_earthlock>(ch),
       [](auto& m) { return answer(m.earthLock); }},
      {"EarthLock off", ask<zorvan_hw_oscilloscope_channel_get_earthlock_enabled>(ch),
       earthLock(answer(false))},
      {"EarthLock on", ask<zorvan_hw_oscilloscope_channel_set_earthlock_enabled>(ch, true),
       earthLock(answer(true))},
      {"EarthLock off again", ask<zorvan_hw_oscilloscope_channel_set_earthlock_enabled>(ch, false),
       earthLock(answer(false))},
      {"EarthLock threshold minimum",
       ask<zorvan_hw_oscilloscope_channel_get_earthlock_threshold_min>(ch), earthLock(answer(0.01))},
      {"EarthLock threshold maximum",
       ask<zorvan_hw_oscilloscope_channel_get_earthlock_threshold_max>(ch), earthLock(answer(0.1))},
      {"EarthLock threshold", ask<zorvan_hw_oscilloscope_channel_get_earthlock_threshold>(ch),
       earthLock(answer(0.03))},
      {"EarthLock threshold of 0.05",
       ask<zorvan_hw_oscilloscope_channel_set_earthlock_threshold>(ch, 0.05),
       earthLock(answer(0.05))},
      {"EarthLock threshold past the maximum",
       ask<zorvan_hw_oscilloscope_channel_set_earthlock_threshold>(ch, 1.0),
       earthLock(answer(0.1, kClipped))},
      {"EarthLock threshold verified",
       ask<zorvan_hw_oscilloscope_channel_verify_earthlock_threshold>(ch, 0.02),
       earthLock(answer(0.02))},
      {"EarthLock threshold of nothing verified",
       ask<zorvan_hw_oscilloscope_channel_verify_earthlock_threshold>(ch, 0.0),
       earthLock(answer(0.1, kInvalidValue))},
      // The trigger.
      {"trigger", ask<zorvan_hw_oscilloscope_channel_has_trigger>(ch),
       [](auto&) { return answer(true); }},
      {"no trigger in stream mode", ask<zorvan_hw_oscilloscope_channel_has_trigger_ex>(ch, 1u),
       [](auto&) { return answer(false); }},
      {"trigger available", ask<zorvan_hw_oscilloscope_channel_trigger_is_available>(ch),
       [](auto&) { return answer(true); }},
      {"trigger available alone",
       [](uint32_t h, const ScopeModel& m) {
         // Like the availability row above, but for the trigger: the mask of the first channel is
         // handed over twice, with a single count of 1.
         return answer(zorvan_hw_oscilloscope_channel_trigger_is_available_ex(
                           h, 0, 2, m.firstResolution, kFirstChannel, kFirstChannel, 1, 1e6),
                       status());
       },
       [](auto&) { return answer(true); }},
      {"not triggered", ask<zorvan_hw_oscilloscope_channel_trigger_is_triggered>(ch),
       [](auto&) { return answer(false); }},
      {"trigger enabled", ask<zorvan_hw_oscilloscope_channel_trigger_get_enabled>(ch),
       [](auto&) { return answer(true); }},
      {"trigger off", ask<zorvan_hw_oscilloscope_channel_trigger_set_enabled>(ch, false),
       [](auto&) { return answer(false); }},
      {"trigger on", ask<zorvan_hw_oscilloscope_channel_trigger_set_enabled>(ch, true),
       [](auto&) { return answer(true); }},
      {"trigger kinds", ask<zorvan_hw_oscilloscope_channel_trigger_get_kinds>(ch),
       [](auto& m) { return answer(double(m.triggerKinds)); }},
      {"trigger kinds of block mode", ask<zorvan_hw_oscilloscope_channel_trigger_get_kinds_ex>(ch, 2u),
       [](auto& m) { return answer(double(m.triggerKinds)); }},
      {"no trigger kinds in stream mode",
       ask<zorvan_hw_oscilloscope_channel_trigger_get_kinds_ex>(ch, 1u),
       [](auto&) { return answer(0, kNotSupported); }},
      {"rising edge", ask<zorvan_hw_oscilloscope_channel_trigger_get_kind>(ch),
       [](auto&) { return answer(1); }},
      {"no conditions of a rising edge", ask<zorvan_hw_oscilloscope_channel_trigger_get_conditions>(ch),
       [](auto&) { return answer(0); }},
      {"conditions of a pulse width",
       ask<zorvan_hw_oscilloscope_channel_trigger_get_conditions_ex>(ch, 2u, uint64_t{1} << 7),
       [](auto& m) {
         // Asks for the kind by argument, so the set of conditions comes back although the channel
         // is still set to a rising edge: 6 for kKxc and 30 for kKxf.
         return m.pulseConditions ? answer(m.pulseConditions) : answer(0, kNotSupported);
       }},
      {"level modes", ask<zorvan_hw_oscilloscope_channel_trigger_get_level_modes>(ch),
       [](auto&) { return answer(3); }},
      {"relative levels", ask<zorvan_hw_oscilloscope_channel_trigger_get_level_mode>(ch),
       [](auto&) { return answer(1); }},
      {"absolute levels", ask<zorvan_hw_oscilloscope_channel_trigger_set_level_mode>(ch, 2u),
       [](auto&) { return answer(2); }},
      {"relative levels again", ask<zorvan_hw_oscilloscope_channel_trigger_set_level_mode>(ch, 1u),
       [](auto&) { return answer(1); }},
      {"one level", ask<zorvan_hw_oscilloscope_channel_trigger_get_level_count>(ch),
       [](auto&) { return answer(1); }},
      {"level", ask<zorvan_hw_oscilloscope_channel_trigger_get_level>(ch, 0u),
       [](auto&) { return answer(0.5); }},
      {"a second level", ask<zorvan_hw_oscilloscope_channel_trigger_get_level>(ch, 1u),
       [](auto&) { return answer(0, ZORVAN_HW_STATUS_INVALID_INDEX); }},
      {"level of 0.3", ask<zorvan_hw_oscilloscope_channel_trigger_set_level>(ch, 0u, 0.3),
       [](auto&) { return answer(0.3); }},
      {"level past full scale", ask<zorvan_hw_oscilloscope_channel_trigger_set_level>(ch, 0u, 1.2),
       [](auto&) { return answer(1, kClipped); }},
      {"one hysteresis", ask<zorvan_hw_oscilloscope_channel_trigger_get_hysteresis_count>(ch),
       [](auto&) { return answer(1); }},
      {"hysteresis", ask<zorvan_hw_oscilloscope_channel_trigger_get_hysteresis>(ch, 0u),
       [](auto&) { return answer(0.05); }},
      {"hysteresis of 0.1", ask<zorvan_hw_oscilloscope_channel_trigger_set_hysteresis>(ch, 0u, 0.1),
       [](auto&) { return answer(0.1); }},
      {"hysteresis past full scale",
       ask<zorvan_hw_oscilloscope_channel_trigger_set_hysteresis>(ch, 0u, 1.5),
       [](auto&) { return answer(1, kClipped); }},
      {"no times of an unqualified edge", ask<zorvan_hw_oscilloscope_channel_trigger_get_time_count>(ch),
       [](auto&) { return answer(0); }},
      {"no time", ask<zorvan_hw_oscilloscope_channel_trigger_get_time>(ch, 0u),
       [](auto&) { return answer(0, kNotSupported); }},
      {"no time set", ask<zorvan_hw_oscilloscope_channel_trigger_set_time>(ch, 0u, 1e-3),
       [](auto&) { return answer(0, kNotSupported); }},
      {"no time verified", ask<zorvan_hw_oscilloscope_channel_trigger_verify_time>(ch, 0u, 1e-3),
       [](auto&) { return answer(0, kNotSupported); }},
      // A pulse longer than a time, where the model has it: 1 ms at 1 MS/s
      // is a whole number of samples within every model's limits.
      {"time of a pulse longer than 1 ms verified",
       ask<zorvan_hw_oscilloscope_channel_trigger_verify_time_ex>(ch, 0u, 2u, uint64_t{1} << 7, 4u,
                                                                  1e-3, 1e6),
       [](auto& m) { return m.pulseConditions ? answer(1e-3) : answer(0, kNotSupported); }},
      {"pulse-width trigger longer than a time",
       [](uint32_t h, const ScopeModel&) {
         // The kind has to change first, because a rising edge takes no condition. Its own result
         // is not looked at: where the model lacks the kind, the condition request that follows is
         // refused and shows it. The time rows below rely on this state.
         zorvan_hw_oscilloscope_channel_trigger_set_kind(h, 0, uint64_t{1} << 7);
         return answer(zorvan_hw_oscilloscope_channel_trigger_set_condition(h, 0, 4u), status());
       },
       [](auto& m) { return m.pulseConditions ? answer(4) : answer(0, kNotSupported); }},
      {"one time", ask<zorvan_hw_oscilloscope_channel_trigger_get_time_count>(ch),
       [](auto& m) { return m.pulseConditions ? answer(1) : answer(0); }},
      {"time set", ask<zorvan_hw_oscilloscope_channel_trigger_set_time>(ch, 0u, 1e-3),
       [](auto& m) {
         // The 1 ms stays set for the two rows that follow, which read it back and verify a time
         // of 0.
         return m.pulseConditions ? answer(1e-3) : answer(0, kNotSupported);
       }},
      {"time read back", ask<zorvan_hw_oscilloscope_channel_trigger_get_time>(ch, 0u),
       [](auto& m) {
         // Refused where the trigger has no times, which is the case for an edge without a
         // condition.
         return m.pulseConditions ? answer(1e-3) : answer(0, kNotSupported);
       }},
      {"time of nothing verified", ask<zorvan_hw_oscilloscope_channel_trigger_verify_time>(ch, 0u, 0.0),
       [](auto& m) {
         // A time of 0 is invalid, and the answer is the time in force, 1 ms, not 0.
         return m.pulseConditions ? answer(1e-3, kInvalidValue)
                                  : answer(0, kNotSupported);
       }},
  };
}

// The demo signal of the first channel: a sine of 2 V about 1 V at 2 / 5000
// of the rate the model first lists (block mode where it has it), noisy.
// A remote twin's driver is no demo: every demo function refuses it.
std::vector<Row> demoRows() {
  // Wraps the answer of a local demo. On a remote twin every row of this table expects 0 and
  // kNotSupported, the ones that ask a yes-or-no question included.
  const auto demo = [](Answer local) {
    return [=](const ScopeModel& m) {
      return m.remote ? answer(0, kNotSupported) : local;
    };
  };
  const uint32_t ch = 0;
  // Here a refused setter answers 0, not the value in force: an amplitude of -1 gives 0 although 3
  // V was set just before. The frequency at the start follows from the listed rate: 2 * 1e8 / 5000
  // = 40000 Hz, or 100 Hz at 250000. The switch to a constant comes last, since amplitude no
  // longer applies to it, and the sine is restored after it.
  return {
      {"signal", ask<zorvan_hw_oscilloscope_channel_demo_get_signal>(ch), demo(answer(1))},
      {"amplitude applies", ask<zorvan_hw_oscilloscope_channel_demo_has_amplitude>(ch),
       demo(answer(true))},
      {"frequency applies", ask<zorvan_hw_oscilloscope_channel_demo_has_frequency>(ch),
       demo(answer(true))},
      {"offset applies", ask<zorvan_hw_oscilloscope_channel_demo_has_offset>(ch), demo(answer(true))},
      {"symmetry applies", ask<zorvan_hw_oscilloscope_channel_demo_has_symmetry>(ch),
       demo(answer(true))},
      {"phase applies", ask<zorvan_hw_oscilloscope_channel_demo_has_phase>(ch), demo(answer(true))},
      {"noise applies", ask<zorvan_hw_oscilloscope_channel_demo_has_noise_enabled>(ch),
       demo(answer(true))},
      {"amplitude", ask<zorvan_hw_oscilloscope_channel_demo_get_amplitude>(ch), demo(answer(2))},
      {"frequency", ask<zorvan_hw_oscilloscope_channel_demo_get_frequency>(ch),
       [=](auto& m) { return demo(answer(2 * m.listedRate / 5000))(m); }},
      {"offset", ask<zorvan_hw_oscilloscope_channel_demo_get_offset>(ch), demo(answer(1))},
      {"symmetry", ask<zorvan_hw_oscilloscope_channel_demo_get_symmetry>(ch), demo(answer(0.5))},
      {"phase", ask<zorvan_hw_oscilloscope_channel_demo_get_phase>(ch), demo(answer(0))},
      {"noise", ask<zorvan_hw_oscilloscope_channel_demo_get_noise_enabled>(ch), demo(answer(true))},
      {"amplitude of 3 V", ask<zorvan_hw_oscilloscope_channel_demo_set_amplitude>(ch, 3.0),
       demo(answer(3))},
      {"amplitude below 0", ask<zorvan_hw_oscilloscope_channel_demo_set_amplitude>(ch, -1.0),
       demo(answer(0, kInvalidValue))},
      {"frequency of 1 kHz", ask<zorvan_hw_oscilloscope_channel_demo_set_frequency>(ch, 1000.0),
       demo(answer(1000))},
      {"frequency of nothing", ask<zorvan_hw_oscilloscope_channel_demo_set_frequency>(ch, 0.0),
       demo(answer(0, kInvalidValue))},
      {"offset of 0.5 V", ask<zorvan_hw_oscilloscope_channel_demo_set_offset>(ch, 0.5),
       demo(answer(0.5))},
      {"symmetry of a quarter", ask<zorvan_hw_oscilloscope_channel_demo_set_symmetry>(ch, 0.25),
       demo(answer(0.25))},
      {"symmetry past 1", ask<zorvan_hw_oscilloscope_channel_demo_set_symmetry>(ch, 2.0),
       demo(answer(0, kInvalidValue))},
      {"phase of a half", ask<zorvan_hw_oscilloscope_channel_demo_set_phase>(ch, 0.5),
       demo(answer(0.5))},
      {"noise off", ask<zorvan_hw_oscilloscope_channel_demo_set_noise_enabled>(ch, false),
       demo(answer(false))},
      {"constant", ask<zorvan_hw_oscilloscope_channel_demo_set_signal>(ch, 4u), demo(answer(4))},
      {"a constant has no amplitude", ask<zorvan_hw_oscilloscope_channel_demo_has_amplitude>(ch),
       demo(answer(false))},
      {"amplitude of a constant", ask<zorvan_hw_oscilloscope_channel_demo_set_amplitude>(ch, 1.0),
       demo(answer(0, kNotSupported))},
      {"sine again", ask<zorvan_hw_oscilloscope_channel_demo_set_signal>(ch, 1u), demo(answer(1))},
  };
}

// What the opened oscilloscope says of its instrument. Local demos are
// reached over no network; remote twins over the loopback.
std::vector<Row> deviceIdentityRows() {
  // Makes the expectation for one name form; the number is the form argument of demoName.
  const auto name = [](int form) { return [=](const ScopeModel& m) { return demoName(m, form); }; };
  // Wraps the answer of a remote twin; a local demo is expected to refuse the address and the
  // port.
  const auto network = [](Answer remote) {
    return [=](const ScopeModel& m) { return m.remote ? remote : answer(0, kNotSupported); };
  };
  // Each name appears twice in its row: askText compares the text itself, and text() gives the
  // expected length. Remote twins are expected to report the same demo names as local ones.
  return {
      {"an oscilloscope", ask<zorvan_hw_device_get_type>(), [](auto&) { return answer(1); }},
      {"product id", ask<zorvan_hw_device_get_product_id>(),
       [](auto& m) { return answer(m.productId); }},
      {"name", askText<zorvan_hw_device_get_name>(name(0)),
       [](auto& m) { return text(demoName(m, 0)); }},
      {"short name", askText<zorvan_hw_device_get_name_short>(name(1)),
       [](auto& m) { return text(demoName(m, 1)); }},
      {"shortest name", askText<zorvan_hw_device_get_name_shortest>(name(2)),
       [](auto& m) { return text(demoName(m, 2)); }},
      {"no calibration date", ask<zorvan_hw_device_get_calibration_date>(),
       [](auto&) { return answer(0, kNotSupported); }},
      {"address", askText<zorvan_hw_device_get_ip_address>([](auto&) { return std::string("127.0.0.1"); }),
       network(text("127.0.0.1"))},
      {"port",
       [](uint32_t h, const ScopeModel&) {
         // The row compares no particular port number; any port other than 0 passes.
         const uint16_t port = zorvan_hw_device_get_ip_port(h);
         return answer(port != 0, status());
       },
       network(answer(true))},
  };
}

// What the device-list item of the opened oscilloscope says.
std::vector<Row> itemRows() {
  // As in deviceIdentityRows: the item in the list and the device opened from it are expected to
  // report the same names.
  const auto name = [](int form) { return [=](const ScopeModel& m) { return demoName(m, form); }; };
  // Remote twins answer the address and the port from the list item too, and local demos refuse
  // them there as well.
  const auto network = [](Answer remote) {
    return [=](const ScopeModel& m) { return m.remote ? remote : answer(0, kNotSupported); };
  };
  // The rows use the interface's constants for the types a device can be opened as, and plain 4
  // for a type that does not exist.
  const uint32_t scopeType = ZORVAN_HW_DEVICETYPE_OSCILLOSCOPE;
  const uint32_t generatorType = ZORVAN_HW_DEVICETYPE_GENERATOR;
  // These rows take the handle of the list item, not of the device, and they need the scope to be
  // open: the item then refuses a second opening as an oscilloscope and names "Local" as the
  // opener. A generator in the same instrument can still be opened. The types are bits, so an
  // instrument with both answers 1 + 2 = 3.
  return {
      {"product id", ask<zorvan_hw_devicelistitem_get_product_id>(),
       [](auto& m) { return answer(m.productId); }},
      {"name", askText<zorvan_hw_devicelistitem_get_name>(name(0)),
       [](auto& m) { return text(demoName(m, 0)); }},
      {"short name", askText<zorvan_hw_devicelistitem_get_name_short>(name(1)),
       [](auto& m) { return text(demoName(m, 1)); }},
      {"shortest name", askText<zorvan_hw_devicelistitem_get_name_shortest>(name(2)),
       [](auto& m) { return text(demoName(m, 2)); }},
      {"no calibration date", ask<zorvan_hw_devicelistitem_get_calibration_date>(),
       [](auto&) { return answer(0, kNotSupported); }},
      {"serial number",
       [](uint32_t h, const ScopeModel&) {
         // Checks the number by a round trip: it must not be 0, and looking it up in the device
         // list must lead back to this very item.
         const uint32_t serial = zorvan_hw_devicelistitem_get_serial_number(h);
         return answer(serial != 0 && zorvan_hw_devicelist_get_item_by_serial_number(serial) == h,
                       status());
       },
       [](auto&) { return answer(true); }},
      {"types", ask<zorvan_hw_devicelistitem_get_types>(),
       [](auto& m) { return answer(m.generator ? 3 : 1); }},
      {"the scope is open", ask<zorvan_hw_devicelistitem_can_open>(scopeType),
       [](auto&) { return answer(false); }},
      {"the generator can be opened", ask<zorvan_hw_devicelistitem_can_open>(generatorType),
       [](auto& m) { return answer(m.generator); }},
      {"no such type", ask<zorvan_hw_devicelistitem_can_open>(4u),
       [](auto&) { return answer(false, ZORVAN_HW_STATUS_INVALID_DEVICE_TYPE); }},
      {"opened here", askText<zorvan_hw_devicelistitem_opened_by>(
                          [](auto&) { return std::string("Local"); }, scopeType),
       [](auto&) { return text("Local"); }},
      {"a demo", ask<zorvan_hw_devicelistitem_is_demo>(), [](auto& m) { return answer(!m.remote); }},
      {"server", ask<zorvan_hw_devicelistitem_has_server>(),
       [](auto& m) { return answer(m.remote); }},
      {"address", askText<zorvan_hw_devicelistitem_get_ip_address>(
                      [](auto&) { return std::string("127.0.0.1"); }),
       network(text("127.0.0.1"))},
      {"port",
       [](uint32_t h, const ScopeModel&) {
         // Only tells 0 from any other port, as the device row does.
         return answer(zorvan_hw_devicelistitem_get_ip_port(h) != 0, status());
       },
       network(answer(true))},
      {"no contained instruments",
       ask<zorvan_hw_devicelistitem_get_contained_serial_numbers>(static_cast<uint32_t*>(nullptr),
                                                                   0u),
       [](auto&) { return answer(0, kNotSupported); }},
      {"no contained product id",
       [](uint32_t h, const ScopeModel&) {
         // Asks with the item's own serial number. A single instrument is no combined one, so even
         // a number that exists is refused as not supported.
         return answer(zorvan_hw_devicelistitemcombined_get_product_id(
                           h, zorvan_hw_devicelistitem_get_serial_number(h)),
                       status());
       },
       [](auto&) { return answer(0, kNotSupported); }},
  };
}

// Clocks: the internal source and no clock output at first.
std::vector<Row> clockRows() {
  // A frequency of 0 in the record means that the model has no external source.
  const auto external = [](const ScopeModel& m) { return m.externalFirst != 0; };
  // Bit 4 of the outputs is the fixed-frequency output, the same value that the row passes to the
  // setter.
  const auto fixedOutput = [](const ScopeModel& m) { return (m.clockOutputs & 4) != 0; };
  // Each setting is undone before the table ends: the output goes back to disabled and the source
  // to internal. The external rows in between answer from the external source only where the
  // request for it was accepted; elsewhere the internal source is still in force and has no
  // frequency to set.
  return {
      {"clock output: disabled", ask<zorvan_hw_oscilloscope_get_clock_output>(),
       [](auto&) { return answer(1); }},
      {"fixed-frequency clock output", ask<zorvan_hw_oscilloscope_set_clock_output>(4u),
       [=](auto& m) { return fixedOutput(m) ? answer(4) : answer(1, kInvalidValue); }},
      {"clock output read back", ask<zorvan_hw_oscilloscope_get_clock_output>(),
       [=](auto& m) { return answer(fixedOutput(m) ? 4 : 1); }},
      {"clock output disabled again", ask<zorvan_hw_oscilloscope_set_clock_output>(1u),
       [](auto&) { return answer(1); }},
      {"source frequency of the internal source",
       ask<zorvan_hw_oscilloscope_set_clock_source_frequency>(13e6),
       [](auto&) { return answer(0, kNotSupported); }},
      {"external clock source", ask<zorvan_hw_oscilloscope_set_clock_source>(1u),
       [=](auto& m) { return external(m) ? answer(1) : answer(2, kInvalidValue); }},
      // 13 MHz lies nearer to 10 MHz than to 16.369 MHz, and below 100 MHz.
      {"external source frequency", ask<zorvan_hw_oscilloscope_set_clock_source_frequency>(13e6),
       [=](auto& m) {
         // The request for the external source was refused on these models, so the internal one is
         // still selected and takes no frequency.
         if (!external(m))
           return answer(0, kNotSupported);
         // With a single listed frequency the request lies outside the list and counts as clipped.
         // Between two listed ones it is moved to the nearer and counts as modified.
         return m.externalFirst == m.externalLast ? answer(m.externalFirst, kClipped)
                                                  : answer(m.externalFirst, kModified);
       }},
      {"external source frequency, a listed one",
       ask<zorvan_hw_oscilloscope_set_clock_source_frequency>(16369000.0),
       [=](auto& m) {
         // As in the row before: the internal source is still selected and has no frequency.
         if (!external(m))
           return answer(0, kNotSupported);
         // Models that list 16369000 take it unchanged. kKxa lists 100 MHz only, so the request is
         // clipped up to that.
         return m.externalLast == 16369000 ? answer(16369000) : answer(m.externalLast, kClipped);
       }},
      {"internal clock source again", ask<zorvan_hw_oscilloscope_set_clock_source>(2u),
       [](auto&) { return answer(2); }},
  };
}

// The record length that dataRows sets before its first measurement, and the length that its reads
// ask for. The buffers are sized by it too, so the reads cannot ask for more than fits.
constexpr uint64_t kRecord = 1000;

// Starts a block measurement of kRecord samples, which nothing triggers but
// its time-out, and waits (at most 20 s) until its data are ready; then runs
// the read and answers with the samples it copied.
template <typename Read>
auto measuredThen(Read read) {
  return [=](uint32_t handle, const ScopeModel& m) {
    // A start that is refused answers -1, and a measurement that never gets ready -2. No read
    // returns a negative count, so the failing step can be told from the value.
    if (!zorvan_hw_oscilloscope_start(handle))
      return answer(-1, status());
    // The steady clock is not moved by changes of the system time, so the limit holds whatever
    // happens to that.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!zorvan_hw_oscilloscope_is_data_ready(handle)) {
      if (std::chrono::steady_clock::now() > end)
        return answer(-2, status());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Runs only once the data are ready, and its answer becomes the answer of the row.
    return read(handle, m);
  };
}

// Reads kRecord samples of the first channel through a form of n pointers.
template <typename Sample, typename Form>
Answer readFirst(Form form) {
  // The buffer lives until the count has been taken, so the pointer handed to the form stays valid
  // during the call.
  std::vector<Sample> samples(kRecord);
  const double count = form(samples.data());
  return answer(count, status());
}

// Turns the index pack into null pointers, one for each index, whose values are dropped. For n = 4
// the call is f(handle, first, nullptr, nullptr, nullptr, 0, 1000).
template <auto f, typename Sample, size_t... rest>
auto readForm(std::index_sequence<rest...>) {
  return [](uint32_t handle, const ScopeModel&) {
    return readFirst<Sample>([handle](Sample* first) {
      return f(handle, first, (static_cast<void>(rest), nullptr)..., 0, kRecord);
    });
  };
}

// The first pointer is the real buffer, so n - 1 indices are needed. For n = 1 the pack is empty
// and only the buffer is passed.
template <auto f, typename Sample, size_t n>
auto readForm() {
  return readForm<f, Sample>(std::make_index_sequence<n - 1>());
}

// Measurement, reading and the data ranges of the last start, with the first
// channel's trigger off (no channel triggers), a time-out of 10 ms (one step
// of the FX2 instruments' time-out) and the first channel held on its
// largest range.
std::vector<Row> dataRows() {
  using namespace std::chrono_literals;
  // The full record is expected from each of the single-read forms as well, also from one that
  // takes more pointers than the model has channels, such as the 8-channel form on kPla.
  const auto samples = [](const ScopeModel&) { return answer(kRecord); };
  // The expectation for a second read of the same measurement.
  const auto nothing = [](const ScopeModel&) {
    return answer(0, ZORVAN_HW_STATUS_UNSUCCESSFUL);
  };
  // The settings come before the first measurement, as each one depends on them: the length gives
  // the expected count, the trigger being off leaves the time-out to end the wait, and the held
  // range keeps the data value range at the largest one. With auto ranging on, the range could
  // change between the measurements.
  std::vector<Row> rows = {
      {"not running", ask<zorvan_hw_oscilloscope_is_running>(), [](auto&) { return answer(false); }},
      {"no data yet", ask<zorvan_hw_oscilloscope_is_data_ready>(),
       [](auto&) { return answer(false); }},
      {"force without a measurement", ask<zorvan_hw_oscilloscope_force_trigger>(),
       [](auto&) { return answer(false, ZORVAN_HW_STATUS_UNSUCCESSFUL); }},
      {"record length", ask<zorvan_hw_oscilloscope_set_record_length>(kRecord),
       [](auto&) { return answer(kRecord); }},
      {"first channel's trigger off",
       ask<zorvan_hw_oscilloscope_channel_trigger_set_enabled>(uint16_t{0}, false),
       [](auto&) { return answer(false); }},
      {"time-out of 10 ms", ask<zorvan_hw_oscilloscope_trigger_set_timeout>(1e-2),
       [](auto&) { return answer(1e-2); }},
      {"first channel's range held",
       ask<zorvan_hw_oscilloscope_channel_set_auto_ranging>(uint16_t{0}, false),
       [](auto&) { return answer(false); }},
      {"range held", ask<zorvan_hw_oscilloscope_channel_get_range>(uint16_t{0}),
       [](auto& m) { return answer(m.largestRange); }},
      {"read as floats", measuredThen([](uint32_t h, const ScopeModel& m) {
         // One buffer for each channel of the model, so this read takes all channels; the other
         // reads in the table pass a buffer for the first one only.
         std::vector<std::vector<float>> buffers(m.channels, std::vector<float>(kRecord));
         // Filled after the buffers are complete and not changed in size later, so the pointers
         // stay valid for the read.
         std::vector<float*> pointers;
         for (auto& buffer : buffers)
           pointers.push_back(buffer.data());
         const double count = zorvan_hw_oscilloscope_get_data(h, pointers.data(), m.channels, 0,
                                                              kRecord);
         return answer(count, status());
       }),
       samples},
      {"read again", [](uint32_t h, const ScopeModel&) {
         // Has to follow the read above without a new start. The record was handed over there, so
         // this call finds nothing and copies 0 samples.
         std::vector<float> buffer(kRecord);
         float* pointer = buffer.data();
         return answer(double(zorvan_hw_oscilloscope_get_data(h, &pointer, 1, 0, kRecord)), status());
       },
       nothing},
      {"triggered", ask<zorvan_hw_oscilloscope_is_triggered>(), [](auto&) { return answer(true); }},
      {"not forced", ask<zorvan_hw_oscilloscope_is_force_triggered>(),
       [](auto&) { return answer(false); }},
      {"triggered by the time-out", ask<zorvan_hw_oscilloscope_is_timeout_triggered>(),
       [](auto&) { return answer(true); }},
      {"read raw", measuredThen([](uint32_t h, const ScopeModel&) {
         // Two bytes hold the largest code any model has at its first resolution, which is 65535
         // at 16 bits.
         std::vector<uint16_t> buffer(kRecord);
         void* pointer = buffer.data();
         return answer(double(zorvan_hw_oscilloscope_get_data_raw(h, &pointer, 1, 0, kRecord)),
                       status());
       }),
       samples},
      {"read past the record", measuredThen([](uint32_t h, const ScopeModel&) {
         // Starts at sample 600 and asks for 1000. Only 1000 - 600 = 400 are left, so the read is
         // clipped to them and stays within the buffer.
         std::vector<float> buffer(kRecord);
         return answer(double(zorvan_hw_oscilloscope_get_data_1ch(h, buffer.data(), 600, kRecord)),
                       status());
       }),
       [](auto&) { return answer(kRecord - 600, kClipped); }},
      // The data of the last start: DC volts on the largest range.
      {"data value range",
       [](uint32_t h, const ScopeModel&) {
         // Takes both ends in one call; the two rows after it ask for each end alone and must
         // agree with it.
         double min = 0, max = 0;
         zorvan_hw_oscilloscope_channel_get_data_value_range(h, 0, &min, &max);
         return answer(min, status(), max);
       },
       [](auto& m) { return answer(-m.largestRange, kSuccess, m.largestRange); }},
      {"data value minimum", ask<zorvan_hw_oscilloscope_channel_get_data_value_min>(uint16_t{0}),
       [](auto& m) { return answer(-m.largestRange); }},
      {"data value maximum", ask<zorvan_hw_oscilloscope_channel_get_data_value_max>(uint16_t{0}),
       [](auto& m) { return answer(m.largestRange); }},
      {"raw type", ask<zorvan_hw_oscilloscope_channel_get_data_raw_type>(uint16_t{0}),
       [](auto& m) { return answer(m.firstResolution <= 8 ? 16 : 32); }},
      {"raw values",
       [](uint32_t h, const ScopeModel&) {
         // The minimum starts at -1, not at the expected 0, so a call that leaves it unwritten
         // shows in the sum below.
         int64_t min = -1, zero = 0, max = 0;
         zorvan_hw_oscilloscope_channel_get_data_raw_value_range(h, 0, &min, &zero, &max);
         // One number checks two codes: with a minimum of 0 the sum equals the maximum, 255 at 8
         // bits, while an unwritten minimum would give 254.
         return answer(double(zero), status(), double(max + min));
       },
       [](auto& m) {
         // Unsigned codes with the zero in the middle: 8 bits give 128 and 255, 12 bits 2048 and
         // 4095, 16 bits 32768 and 65535.
         return answer(1 << (m.firstResolution - 1), kSuccess, (1 << m.firstResolution) - 1);
       }},
      {"raw minimum", ask<zorvan_hw_oscilloscope_channel_get_data_raw_value_min>(uint16_t{0}),
       [](auto&) { return answer(0); }},
      {"raw zero", ask<zorvan_hw_oscilloscope_channel_get_data_raw_value_zero>(uint16_t{0}),
       [](auto& m) { return answer(1 << (m.firstResolution - 1)); }},
      {"raw maximum", ask<zorvan_hw_oscilloscope_channel_get_data_raw_value_max>(uint16_t{0}),
       [](auto& m) { return answer((1 << m.firstResolution) - 1); }},
      {"stop after the measurement ended", ask<zorvan_hw_oscilloscope_stop>(),
       [](auto&) { return answer(false, ZORVAN_HW_STATUS_UNSUCCESSFUL); }},
  };
  // Each form starts a measurement of its own, since a record can be read only once. All of them
  // put the samples in the first channel's buffer and pass null for the other channels.
  const Row forms[] = {
      {"read 1 channel", measuredThen(readForm<zorvan_hw_oscilloscope_get_data_1ch, float, 1>()), samples},
      {"read 2 channels", measuredThen(readForm<zorvan_hw_oscilloscope_get_data_2ch, float, 2>()), samples},
      {"read 3 channels", measuredThen(readForm<zorvan_hw_oscilloscope_get_data_3ch, float, 3>()), samples},
      {"read 4 channels", measuredThen(readForm<zorvan_hw_oscilloscope_get_data_4ch, float, 4>()), samples},
      {"read 5 channels", measuredThen(readForm<zorvan_hw_oscilloscope_get_data_5ch, float, 5>()), samples},
      {"read 6 channels", measuredThen(readForm<zorvan_hw_oscilloscope_get_data_6ch, float, 6>()), samples},
      {"read 7 channels", measuredThen(readForm<zorvan_hw_oscilloscope_get_data_7ch, float, 7>()), samples},
      {"read 8 channels", measuredThen(readForm<zorvan_hw_oscilloscope_get_data_8ch, float, 8>()), samples},
      {"read 1 raw channel", measuredThen(readForm<zorvan_hw_oscilloscope_get_data_raw_1ch, uint16_t, 1>()), samples},
      {"read 2 raw channels", measuredThen(readForm<zorvan_hw_oscilloscope_get_data_raw_2ch, uint16_t, 2>()), samples},
      {"read 3 raw channels", measuredThen(readForm<zorvan_hw_oscilloscope_get_data_raw_3ch, uint16_t, 3>()), samples},
      {"read 4 raw channels", measuredThen(readForm<zorvan_hw_oscilloscope_get_data_raw_4ch, uint16_t, 4>()), samples},
      {"read 5 raw channels", measuredThen(readForm<zorvan_hw_oscilloscope_get_data_raw_5ch, uint16_t, 5>()), samples},
      {"read 6 raw channels", measuredThen(readForm<zorvan_hw_oscilloscope_get_data_raw_6ch, uint16_t, 6>()), samples},
      {"read 7 raw channels", measuredThen(readForm<zorvan_hw_oscilloscope_get_data_raw_7ch, uint16_t, 7>()), samples},
      {"read 8 raw channels", measuredThen(readForm<zorvan_hw_oscilloscope_get_data_raw_8ch, uint16_t, 8>()), samples},
  };
  // They run after the rows above, so the settings made there still hold: record length, trigger
  // off, time-out and range.
  rows.insert(rows.end(), std::begin(forms), std::end(forms));
  return rows;
}

// Enables the first channel alone; answers with the number of channels
// enabled afterwards.
auto firstChannelAlone() {
  return [](uint32_t handle, const ScopeModel& m) {
    // Keeps the status of the last channel that could not be switched off, so a refusal reaches
    // the row although later calls succeed.
    int32_t refused = kSuccess;
    // Starts at 1, so the first channel is left as it is, and on a model with one channel nothing
    // is called. A channel that still reports enabled counts as refused too, even when the status
    // says success.
    for (uint16_t ch = 1; ch < m.channels; ++ch)
      if (zorvan_hw_oscilloscope_channel_set_enabled(handle, ch, false) || status() != kSuccess)
        refused = status() != kSuccess ? status() : ZORVAN_HW_STATUS_UNSUCCESSFUL;
    // Counts by asking every channel again instead of trusting the setters; the row expects 1.
    double enabled = 0;
    for (uint16_t ch = 0; ch < m.channels; ++ch)
      enabled += zorvan_hw_oscilloscope_channel_get_enabled(handle, ch);
    return answer(enabled, refused);
  };
}

// A frequency list asked for: its count and its first entry.
template <auto f, typename... Args>
auto askFrequencies(Args... args) {
  return [=](uint32_t handle, const ScopeModel&) {
    // Stays 0 where the list is refused and nothing is written; otherwise it receives the first
    // frequency, as there is room for one.
    double first = 0;
    const double count = f(handle, args..., &first, 1);
    return answer(count, status(), first);
  };
}

// A request of the stated maximum rate: the rate granted, modified where it
// is less.
Answer grantedRate(const ScopeModel& m) {
  // On the half-rate model a request for 1e9 gives 5e8 and kModified; on the others both numbers
  // are equal and the request succeeds unchanged.
  return answer(m.grantedRateMax, m.grantedRateMax == m.firstRateMax ? kSuccess : kModified);
}

// Starts a LinkTest and waits (at most 20 s) until it completed; answers the
// start's result.
template <typename Start>
auto linkTestRun(Start start) {
  return [=](uint32_t handle, const ScopeModel&) {
    // False on a model without LinkTest. The wait is then skipped and the row answers at once.
    const bool started = start(handle);
    // Taken before the polling, as the calls in the loop would otherwise replace the status of the
    // start.
    const int32_t startStatus = status();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (started && !zorvan_hw_oscilloscope_is_linktest_completed(handle)) {
      // Answers -2 when the test never completes, a value that neither a started nor a refused
      // test gives.
      if (std::chrono::steady_clock::now() > end)
        return answer(-2, startStatus);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return answer(started, startStatus);
  };
}

// The LinkTest results of up to 8 channels: their count and the first.
auto linkTestResults() {
  return [](uint32_t handle, const ScopeModel&) {
    // Room for more channels than any model here has. The count is expected to be 4, the channels
    // of the KXF, although only the first one was tested.
    int8_t results[8] = {};
    const double count = zorvan_hw_oscilloscope_get_linktest_data(handle, results, 8);
    return answer(count, status(), results[0]);
  };
}

// Sample rates, trigger delays, clocks and LinkTest with the first channel
// alone at the first resolution.
std::vector<Row> rateRows() {
  // Wraps the answer of a model with a trigger delay; the others are expected to refuse with
  // kNotSupported. The two rows that ask whether there is a delay do not use it, since they
  // succeed on every model.
  const auto delay = [](Answer offered) {
    return [=](const ScopeModel& m) {
      return m.delaySamplesMax ? offered : answer(0, kNotSupported);
    };
  };
  // The same test as in clockRows: a first frequency of 0 stands for no external source.
  const auto external = [](const ScopeModel& m) { return m.externalFirst != 0; };
  // Goes by the frequency, while clockRows goes by bit 4 of the outputs. Both must say the same
  // for a record, so a new one has to set them together.
  const auto fixedOutput = [](const ScopeModel& m) { return m.outputFirst != 0; };
  // Wraps the answer of a model that offers LinkTest; the rest refuse starting it as well as
  // asking for its results.
  const auto linkTest = [](Answer offered) {
    return [=](const ScopeModel& m) { return m.linkTest ? offered : answer(0, kNotSupported); };
  };
  // The first two rows set up what the rest depends on: the fixed resolution and one channel allow
  // the highest rate. The rows after them leave the scope at the granted maximum, and the delays
  // are counted in periods of that rate. For kKxc the longest delay is about 8.56 s there and
  // about 4278 s at 1 MS/s.
  return {
      {"first resolution, no auto resolution",
       [](uint32_t h, const ScopeModel& m) {
         // Choosing a resolution by hand also ends auto resolution, so the rate requests below
         // cannot change it.
         return answer(zorvan_hw_oscilloscope_set_resolution(h, m.firstResolution), status());
       },
       [](auto& m) { return answer(m.firstResolution); }},
      {"first channel alone", firstChannelAlone(), [](auto&) { return answer(1); }},
      {"sample rate maximum", ask<zorvan_hw_oscilloscope_get_sample_rate_max>(),
       [](auto& m) { return answer(m.firstRateMax); }},
      {"sample rate at the maximum",
       [](uint32_t h, const ScopeModel& m) {
         // Asks for the stated maximum, which the half-rate model answers with half of it.
         return answer(zorvan_hw_oscilloscope_set_sample_rate(h, m.firstRateMax), status());
       },
       [](auto& m) { return grantedRate(m); }},
      {"sample rate", ask<zorvan_hw_oscilloscope_get_sample_rate>(),
       [](auto& m) { return answer(m.grantedRateMax); }},
      {"sample rate past the maximum",
       [](uint32_t h, const ScopeModel& m) {
         // Twice the maximum is cut to what the model grants, and this leaves the scope at that
         // rate for the delay rows.
         return answer(zorvan_hw_oscilloscope_set_sample_rate(h, 2 * m.firstRateMax), status());
       },
       [](auto& m) { return answer(m.grantedRateMax, kClipped); }},
      {"sample rate past the maximum verified",
       [](uint32_t h, const ScopeModel& m) {
         // Takes the same request as the row before but only verifies it. The rate is the same,
         // yet the status is kModified here where the setter gives kClipped.
         return answer(zorvan_hw_oscilloscope_verify_sample_rate(h, 2 * m.firstRateMax), status());
       },
       [](auto& m) { return answer(m.grantedRateMax, kModified); }},
      {"sample rate of nothing verified", ask<zorvan_hw_oscilloscope_verify_sample_rate>(0.0),
       [](auto&) { return answer(0, kInvalidValue); }},
      {"sample rate of one channel verified",
       [](uint32_t h, const ScopeModel& m) {
         // States mode, resolution and channels in the call, so the answer does not depend on the
         // settings of the scope.
         return answer(zorvan_hw_oscilloscope_verify_sample_rate_ex(
                           h, m.firstRateMax, 2, m.firstResolution, kFirstChannel, 1),
                       status());
       },
       [](auto& m) { return grantedRate(m); }},
      {"sample rates verified in place",
       [](uint32_t h, const ScopeModel& m) {
         // The function overwrites the array. Both entries are expected to become the granted
         // maximum, so on the half-rate model 1e9 and 2e9 both turn into 5e8. The status is
         // success although the values changed.
         double rates[2] = {m.firstRateMax, 2 * m.firstRateMax};
         zorvan_hw_oscilloscope_verify_sample_rates_ex(h, rates, 2, 2, 1, m.firstResolution,
                                                       kFirstChannel, 1);
         return answer(rates[0], status(), rates[1]);
       },
       [](auto& m) { return answer(m.grantedRateMax, kSuccess, m.grantedRateMax); }},
      {"sample rates of no auto-resolution mode",
       [](uint32_t h, const ScopeModel& m) {
         // The auto-resolution mode 8 does not exist, so the call is refused as a whole and both
         // entries must still hold the requested rates.
         double rates[2] = {m.firstRateMax, 2 * m.firstRateMax};
         zorvan_hw_oscilloscope_verify_sample_rates_ex(h, rates, 2, 2, 8, m.firstResolution,
                                                       kFirstChannel, 1);
         return answer(rates[0], status(), rates[1]);
       },
       [](auto& m) { return answer(m.firstRateMax, kInvalidValue, 2 * m.firstRateMax); }},
      // Trigger delays in whole sample periods at that rate.
      {"trigger delay", ask<zorvan_hw_oscilloscope_trigger_has_delay>(),
       [](auto& m) { return answer(m.delaySamplesMax != 0); }},
      {"trigger delay in block mode", ask<zorvan_hw_oscilloscope_trigger_has_delay_ex>(2u),
       [](auto& m) { return answer(m.delaySamplesMax != 0); }},
      {"delay maximum", ask<zorvan_hw_oscilloscope_trigger_get_delay_max>(),
       [=](auto& m) { return delay(answer(m.delaySamplesMax / m.grantedRateMax))(m); }},
      {"delay maximum at 1 MS/s", ask<zorvan_hw_oscilloscope_trigger_get_delay_max_ex>(2u, 1e6),
       [=](auto& m) { return delay(answer(m.delaySamplesMax / 1e6))(m); }},
      {"delay", ask<zorvan_hw_oscilloscope_trigger_get_delay>(), delay(answer(0))},
      {"delay of 1 us", ask<zorvan_hw_oscilloscope_trigger_set_delay>(1e-6), delay(answer(1e-6))},
      {"delay below 0", ask<zorvan_hw_oscilloscope_trigger_set_delay>(-1.0),
       delay(answer(1e-6, kInvalidValue))},
      {"delay between two sample periods verified",
       [](uint32_t h, const ScopeModel& m) {
         // 1.6 sample periods are rounded to 2, not cut to 1. At 5e8 samples per second 3.2 ns
         // become 4 ns, and the change is reported as kModified.
         return answer(zorvan_hw_oscilloscope_trigger_verify_delay(h, 1.6 / m.grantedRateMax),
                       status());
       },
       [=](auto& m) { return delay(answer(2 / m.grantedRateMax, kModified))(m); }},
      {"delay at 1 MS/s verified", ask<zorvan_hw_oscilloscope_trigger_verify_delay_ex>(1e-6, 2u, 1e6),
       delay(answer(1e-6))},
      // Clocks.
      {"clock sources", ask<zorvan_hw_oscilloscope_get_clock_sources>(),
       [=](auto& m) { return answer(external(m) ? 3 : 2); }},
      {"internal clock", ask<zorvan_hw_oscilloscope_get_clock_source>(),
       [](auto&) { return answer(2); }},
      {"no frequencies of the internal clock",
       askFrequencies<zorvan_hw_oscilloscope_get_clock_source_frequencies>(),
       [](auto&) { return answer(0, kNotSupported); }},
      {"frequencies of the external clock",
       askFrequencies<zorvan_hw_oscilloscope_get_clock_source_frequencies_ex>(1u),
       [=](auto& m) {
         // The source is named in the call, so the answer depends on the model alone while the
         // internal source is still selected.
         if (!external(m))
           return answer(0, kNotSupported);
         // Equal first and last frequencies stand for a list of one entry, different ones for a
         // list of two.
         return answer(m.externalFirst == m.externalLast ? 1 : 2, kSuccess, m.externalFirst);
       }},
      {"frequencies of no clock source",
       askFrequencies<zorvan_hw_oscilloscope_get_clock_source_frequencies_ex>(3u),
       [](auto&) { return answer(0, kInvalidValue); }},
      {"no frequency of the internal clock", ask<zorvan_hw_oscilloscope_get_clock_source_frequency>(),
       [](auto&) { return answer(0, kNotSupported); }},
      {"external clock", ask<zorvan_hw_oscilloscope_set_clock_source>(1u),
       [=](auto& m) { return external(m) ? answer(1) : answer(2, kInvalidValue); }},
      {"external clock frequencies",
       askFrequencies<zorvan_hw_oscilloscope_get_clock_source_frequencies>(),
       [=](auto& m) {
         // The request for the external source was refused, so this asks the internal one, which
         // has no list.
         if (!external(m))
           return answer(0, kNotSupported);
         // Now that the external source is selected, the call without a source must give the same
         // list as the call that named it.
         return answer(m.externalFirst == m.externalLast ? 1 : 2, kSuccess, m.externalFirst);
       }},
      {"external clock frequency", ask<zorvan_hw_oscilloscope_get_clock_source_frequency>(),
       [=](auto& m) { return external(m) ? answer(m.externalFirst) : answer(0, kNotSupported); }},
      {"internal clock again", ask<zorvan_hw_oscilloscope_set_clock_source>(2u),
       [](auto&) { return answer(2); }},
      {"clock outputs", ask<zorvan_hw_oscilloscope_get_clock_outputs>(),
       [](auto& m) { return answer(m.clockOutputs); }},
      {"frequencies of the fixed-frequency output",
       askFrequencies<zorvan_hw_oscilloscope_get_clock_output_frequencies_ex>(4u),
       [=](auto& m) {
         // Unlike the unknown output 8 in the next row, which is an invalid value, an output that
         // exists but is missing on the model counts as not supported.
         if (!fixedOutput(m))
           return answer(0, kNotSupported);
         // Two frequencies on kKxc and one on kKxf.
         return answer(m.outputFirst == m.outputLast ? 1 : 2, kSuccess, m.outputFirst);
       }},
      {"frequencies of no clock output",
       askFrequencies<zorvan_hw_oscilloscope_get_clock_output_frequencies_ex>(8u),
       [](auto&) { return answer(0, kInvalidValue); }},
      {"no frequencies of a disabled output",
       askFrequencies<zorvan_hw_oscilloscope_get_clock_output_frequencies>(),
       [](auto&) { return answer(0, kNotSupported); }},
      {"fixed-frequency output", ask<zorvan_hw_oscilloscope_set_clock_output>(4u),
       [=](auto& m) { return fixedOutput(m) ? answer(4) : answer(1, kInvalidValue); }},
      {"output frequencies",
       askFrequencies<zorvan_hw_oscilloscope_get_clock_output_frequencies>(),
       [=](auto& m) {
         // The fixed-frequency output could not be switched on here, so the output is still
         // disabled and has no frequencies.
         if (!fixedOutput(m))
           return answer(0, kNotSupported);
         // The same list as before the output was switched on, this time for the output in force.
         return answer(m.outputFirst == m.outputLast ? 1 : 2, kSuccess, m.outputFirst);
       }},
      {"output frequency", ask<zorvan_hw_oscilloscope_get_clock_output_frequency>(),
       [=](auto& m) { return fixedOutput(m) ? answer(m.outputFirst) : answer(0, kNotSupported); }},
      {"output frequency, the last listed",
       ask<zorvan_hw_oscilloscope_set_clock_output_frequency>(16369000.0),
       [=](auto& m) { return fixedOutput(m) ? answer(16369000) : answer(0, kNotSupported); }},
      {"output disabled again", ask<zorvan_hw_oscilloscope_set_clock_output>(1u),
       [](auto&) { return answer(1); }},
      // LinkTest, which only the KXF offers without a resistance calibration:
      // the first channel alone reports 2, its demo signal not being the flat
      // line.
      {"LinkTest", ask<zorvan_hw_oscilloscope_has_linktest>(),
       [](auto& m) { return answer(m.linkTest); }},
      {"LinkTest on the first channel",
       ask<zorvan_hw_oscilloscope_channel_has_linktest>(uint16_t{0}),
       [](auto& m) { return answer(m.linkTest); }},
      {"no LinkTest completed yet", ask<zorvan_hw_oscilloscope_is_linktest_completed>(),
       linkTest(answer(false))},
      {"LinkTest of no channels",
       ask<zorvan_hw_oscilloscope_start_linktest_ex>(static_cast<const bool*>(nullptr),
                                                      uint16_t{0}),
       linkTest(answer(false, kInvalidValue))},
      {"LinkTest of the first channel",
       linkTestRun([](uint32_t h) { return zorvan_hw_oscilloscope_start_linktest_ex(h, kFirstChannel, 1); }),
       linkTest(answer(true))},
      {"LinkTest results", linkTestResults(), linkTest(answer(4, kSuccess, 2))},
      {"LinkTest results are given once", linkTestResults(),
       linkTest(answer(0, ZORVAN_HW_STATUS_UNSUCCESSFUL))},
      {"LinkTest of the enabled channels",
       linkTestRun([](uint32_t h) { return zorvan_hw_oscilloscope_start_linktest(h); }),
       linkTest(answer(true))},
      {"a demo", ask<zorvan_hw_oscilloscope_is_demo>(), [](auto& m) { return answer(!m.remote); }},
  };
}

// Acquisition settings and run control of a scope in its initial state:
// block mode, the first resolution with native auto resolution where there
// are several, 5000 samples, a time-out of 0.1 s and no delay.
std::vector<Row> acquisitionRows() {
  // A model with a single resolution has nothing to choose from, so it is expected to offer only
  // mode 1, which is auto resolution off.
  const auto several = [](const ScopeModel& m) { return m.resolutionCount > 1; };
  // Wraps the answer of a model that stores several segments. With the default maximum of 1 the
  // verification is expected to refuse.
  const auto segments = [](Answer many) {
    return [=](const ScopeModel& m) {
      return m.segmentCountMax > 1 ? many : answer(0, kNotSupported);
    };
  };
  // Wraps the answer where presamples valid is offered. On kKxa the getter and both setters refuse
  // with kNotSupported.
  const auto presamples = [](Answer offered) {
    return [=](const ScopeModel& m) {
      return m.presamplesValid ? offered : answer(false, kNotSupported);
    };
  };
  // Rows that verify leave the setting alone, and rows that set are followed by ones that rely on
  // it. Modes are single bits: 1 is stream, 2 is block, and 3, both at once, is refused wherever
  // one mode is wanted. Stream mode comes last, because it takes away the trigger, its time-out
  // and its delay; the final row returns to block mode.
  return {
      {"measure modes", ask<zorvan_hw_oscilloscope_get_measure_modes>(),
       [](auto&) { return answer(3); }},
      {"block mode", ask<zorvan_hw_oscilloscope_get_measure_mode>(), [](auto&) { return answer(2); }},
      {"two modes at once", ask<zorvan_hw_oscilloscope_set_measure_mode>(3u),
       [](auto&) { return answer(2, kInvalidValue); }},
      // Trigger time-out and delay at the first resolution's rate (a KXB counts
      // the time-out in whole sample periods).
      {"trigger", ask<zorvan_hw_oscilloscope_has_trigger>(), [](auto&) { return answer(true); }},
      {"trigger in block mode", ask<zorvan_hw_oscilloscope_has_trigger_ex>(2u),
       [](auto&) { return answer(true); }},
      {"time-out", ask<zorvan_hw_oscilloscope_trigger_get_timeout>(),
       [](auto&) { return answer(0.1); }},
      {"time-out of a second", ask<zorvan_hw_oscilloscope_trigger_set_timeout>(1.0),
       [](auto&) { return answer(1); }},
      {"time-out verified", ask<zorvan_hw_oscilloscope_trigger_verify_timeout>(0.5),
       [](auto&) { return answer(0.5); }},
      {"time-out verified in block mode",
       ask<zorvan_hw_oscilloscope_trigger_verify_timeout_ex>(0.5, 2u, 1e6),
       [](auto&) { return answer(0.5); }},
      {"time-out of no mode verified",
       ask<zorvan_hw_oscilloscope_trigger_verify_timeout_ex>(0.5, 3u, 1e6),
       [](auto&) { return answer(0, kInvalidValue); }},
      {"delay of no mode", ask<zorvan_hw_oscilloscope_trigger_has_delay_ex>(3u),
       [](auto&) { return answer(false, kInvalidValue); }},
      {"delay maximum of no mode", ask<zorvan_hw_oscilloscope_trigger_get_delay_max_ex>(3u, 1e6),
       [](auto&) { return answer(0, kInvalidValue); }},
      {"delay of no mode verified",
       ask<zorvan_hw_oscilloscope_trigger_verify_delay_ex>(0.0, 3u, 1e6),
       [](auto&) { return answer(0, kInvalidValue); }},
      // Resolutions.
      {"auto-resolution modes", ask<zorvan_hw_oscilloscope_get_auto_resolution_modes>(),
       [=](auto& m) { return answer(several(m) ? 7 : 1); }},
      {"auto resolution", ask<zorvan_hw_oscilloscope_get_auto_resolution_mode>(),
       [=](auto& m) { return answer(several(m) ? 2 : 1); }},
      {"resolutions",
       [](uint32_t h, const ScopeModel&) {
         // There is room for one resolution, but the count is that of the whole list, such as 4
         // with a first entry of 8 for kKxa.
         uint8_t first = 0;
         const double count = zorvan_hw_oscilloscope_get_resolutions(h, &first, 1);
         return answer(count, status(), first);
       },
       [](auto& m) { return answer(m.resolutionCount, kSuccess, m.firstResolution); }},
      {"resolution", ask<zorvan_hw_oscilloscope_get_resolution>(),
       [](auto& m) { return answer(m.firstResolution); }},
      {"first resolution not enhanced", ask<zorvan_hw_oscilloscope_is_resolution_enhanced>(),
       [](auto&) { return answer(false); }},
      {"last resolution", ask<zorvan_hw_oscilloscope_set_resolution>(uint8_t{0}),
       [](auto& m) { return answer(m.firstResolution, kInvalidValue); }},
      {"last resolution chosen",
       [](uint32_t h, const ScopeModel& m) {
         // Ends auto resolution as a side effect, which the next row checks. On a model with one
         // resolution this sets the one already in force.
         return answer(zorvan_hw_oscilloscope_set_resolution(h, m.lastResolution), status());
       },
       [](auto& m) { return answer(m.lastResolution); }},
      {"a chosen resolution ends auto resolution",
       ask<zorvan_hw_oscilloscope_get_auto_resolution_mode>(), [](auto&) { return answer(1); }},
      {"last resolution enhanced", ask<zorvan_hw_oscilloscope_is_resolution_enhanced>(),
       [](auto& m) { return answer(m.lastEnhanced); }},
      {"resolution not listed", ask<zorvan_hw_oscilloscope_is_resolution_enhanced_ex>(uint8_t{9}),
       [](auto&) { return answer(false, kInvalidValue); }},
      {"first resolution asked for",
       [](uint32_t h, const ScopeModel& m) {
         // Asks about a resolution by argument while the last one is still set, so the answer must
         // not come from the current setting.
         return answer(zorvan_hw_oscilloscope_is_resolution_enhanced_ex(h, m.firstResolution),
                       status());
       },
       [](auto&) { return answer(false); }},
      {"first resolution again",
       [](uint32_t h, const ScopeModel& m) {
         // Goes back to the first resolution, so the rows on record length and segments do not run
         // at the enhanced one.
         return answer(zorvan_hw_oscilloscope_set_resolution(h, m.firstResolution), status());
       },
       [](auto& m) { return answer(m.firstResolution); }},
      {"auto resolution over all", ask<zorvan_hw_oscilloscope_set_auto_resolution_mode>(4u),
       [=](auto& m) { return several(m) ? answer(4) : answer(1, kInvalidValue); }},
      {"auto resolution off", ask<zorvan_hw_oscilloscope_set_auto_resolution_mode>(1u),
       [](auto&) { return answer(1); }},
      {"auto resolution of no mode", ask<zorvan_hw_oscilloscope_set_auto_resolution_mode>(8u),
       [](auto&) { return answer(1, kInvalidValue); }},
      // Record length.
      {"record length", ask<zorvan_hw_oscilloscope_get_record_length>(),
       [](auto&) { return answer(5000); }},
      {"record length maximum", ask<zorvan_hw_oscilloscope_get_record_length_max>(),
       [](auto& m) { return answer(double(m.recordLengthMax)); }},
      {"record length maximum of block mode",
       ask<zorvan_hw_oscilloscope_get_record_length_max_ex>(2u, uint8_t{0}),
       [](auto& m) { return answer(double(m.recordLengthMax)); }},
      {"record length maximum of stream mode",
       ask<zorvan_hw_oscilloscope_get_record_length_max_ex>(1u, uint8_t{0}),
       [](auto& m) { return answer(double(m.streamRecordLengthMax)); }},
      {"record length maximum of no mode",
       ask<zorvan_hw_oscilloscope_get_record_length_max_ex>(3u, uint8_t{0}),
       [](auto&) { return answer(0, kInvalidValue); }},
      {"record length of 1000", ask<zorvan_hw_oscilloscope_set_record_length>(uint64_t{1000}),
       [](auto&) { return answer(1000); }},
      {"record length verified", ask<zorvan_hw_oscilloscope_verify_record_length>(uint64_t{2000}),
       [](auto&) { return answer(2000); }},
      {"record length of nothing verified",
       ask<zorvan_hw_oscilloscope_verify_record_length>(uint64_t{0}),
       [](auto&) { return answer(0, kInvalidValue); }},
      {"record length of one channel verified",
       [](uint32_t h, const ScopeModel& m) {
         // Gives block mode, the first resolution and one channel in the call; 2000 lies below
         // every model's maximum and comes back unchanged.
         return answer(double(zorvan_hw_oscilloscope_verify_record_length_ex(
                           h, 2000, 2, m.firstResolution, kFirstChannel, 1)),
                       status());
       },
       [](auto&) { return answer(2000); }},
      {"record length of no mode verified",
       ask<zorvan_hw_oscilloscope_verify_record_length_ex>(uint64_t{2000}, 3u, uint8_t{8},
                                                           kFirstChannel, uint16_t{1}),
       [](auto&) { return answer(0, kInvalidValue); }},
      {"pre-sample ratio", ask<zorvan_hw_oscilloscope_get_pre_sample_ratio>(),
       [](auto&) { return answer(0); }},
      {"pre-sample ratio of a half", ask<zorvan_hw_oscilloscope_set_pre_sample_ratio>(0.5),
       [](auto&) { return answer(0.5); }},
      // Segments.
      {"segment count maximum", ask<zorvan_hw_oscilloscope_get_segment_count_max>(),
       [](auto& m) { return answer(m.segmentCountMax); }},
      {"segment count maximum of block mode",
       ask<zorvan_hw_oscilloscope_get_segment_count_max_ex>(2u),
       [](auto& m) { return answer(m.segmentCountMax); }},
      {"segment count", ask<zorvan_hw_oscilloscope_get_segment_count>(),
       [](auto& m) { return answer(1, m.segmentCountMax > 1 ? kSuccess : kNotSupported); }},
      {"two segments", ask<zorvan_hw_oscilloscope_set_segment_count>(2u),
       [](auto& m) { return m.segmentCountMax > 1 ? answer(2) : answer(1, kNotSupported); }},
      {"two segments verified", ask<zorvan_hw_oscilloscope_verify_segment_count>(2u),
       segments(answer(2))},
      {"segments past the maximum verified",
       ask<zorvan_hw_oscilloscope_verify_segment_count>(100000u),
       [](auto& m) {
         // Where several segments are stored the request is cut to the maximum, and elsewhere it
         // is refused outright instead of being cut to 1.
         return m.segmentCountMax > 1 ? answer(m.segmentCountMax, kClipped)
                                      : answer(0, kNotSupported);
       }},
      {"two segments of one channel verified",
       ask<zorvan_hw_oscilloscope_verify_segment_count_ex>(2u, 2u, uint64_t{1000}, kFirstChannel,
                                                           uint16_t{1}),
       segments(answer(2))},
      {"presamples valid offered", ask<zorvan_hw_oscilloscope_has_presamples_valid>(),
       [](auto& m) { return answer(m.presamplesValid); }},
      {"presamples valid in block mode", ask<zorvan_hw_oscilloscope_has_presamples_valid_ex>(2u),
       [](auto& m) { return answer(m.presamplesValid); }},
      {"presamples valid", ask<zorvan_hw_oscilloscope_get_presamples_valid>(),
       presamples(answer(false))},
      {"presamples valid on", ask<zorvan_hw_oscilloscope_set_presamples_valid>(true),
       presamples(answer(true))},
      {"presamples valid off", ask<zorvan_hw_oscilloscope_set_presamples_valid>(false),
       presamples(answer(false))},
      {"no data overflow", ask<zorvan_hw_oscilloscope_is_data_overflow>(),
       [](auto&) { return answer(false); }},
      // Stream mode: no trigger there.
      {"stream mode", ask<zorvan_hw_oscilloscope_set_measure_mode>(1u),
       [](auto&) { return answer(1); }},
      {"no trigger in stream mode", ask<zorvan_hw_oscilloscope_has_trigger>(),
       [](auto&) { return answer(false); }},
      {"no trigger in stream mode asked for", ask<zorvan_hw_oscilloscope_has_trigger_ex>(1u),
       [](auto&) { return answer(false); }},
      {"no time-out in stream mode", ask<zorvan_hw_oscilloscope_trigger_get_timeout>(),
       [](auto&) { return answer(0, kNotSupported); }},
      {"no delay in stream mode", ask<zorvan_hw_oscilloscope_trigger_has_delay>(),
       [](auto&) { return answer(false, kNotSupported); }},
      {"no presamples valid in stream mode",
       ask<zorvan_hw_oscilloscope_has_presamples_valid_ex>(1u),
       [](auto&) { return answer(false, kNotSupported); }},
      {"block mode again", ask<zorvan_hw_oscilloscope_set_measure_mode>(2u),
       [](auto&) { return answer(2); }},
  };
}

// An output index past the last is reported with the inputs' status.
constexpr int32_t kNoSuchOutput = ZORVAN_HW_STATUS_INVALID_INPUT;

// A name asked for: its length, and whether it is the text.
template <auto f>
auto askName(const char* text) {
  // Always asks for index 0. For "EXT 1" the expected length is 5, which does not count the
  // terminating zero.
  return [=](uint32_t handle, const ScopeModel&) {
    // Zeroed, so a refused call leaves an empty text that does not match the name.
    char buffer[32] = {};
    const double length = f(handle, uint16_t{0}, buffer, sizeof buffer);
    return answer(length, status(), std::string(buffer) == text);
  };
}

// A battery question asked with the device's own serial number and with
// another one, which names no member of a single instrument.
template <auto f>
auto askOwnSerial() {
  return [](uint32_t handle, const ScopeModel&) {
    // The serial number is asked from the device when the row runs, as the model record does not
    // hold it. That call is complete before the battery function is called, so the status read
    // afterwards belongs to the battery function.
    const double value = static_cast<double>(f(handle, zorvan_hw_device_get_serial_number(handle)));
    return answer(value, status());
  };
}

// Device functions: the battery a model simulates (charge 75, 30 to full,
// charging on a charger, no time to empty reported) and the trigger outputs.
std::vector<Row> deviceRows() {
  // Without a battery the numbers are refused with -1, since 0 would be a possible charge or time.
  const auto battery = [](double value) {
    return [=](const ScopeModel& m) { return m.battery ? answer(value) : answer(-1, kNotSupported); };
  };
  // Input or output 0: without one, the index is refused (an output's as
  // an input's).
  const auto input = [](Answer offered) {
    // Tied to the number of inputs: a model with none has no index 0, so every call on it is
    // refused as an invalid input.
    return [=](const ScopeModel& m) {
      return m.triggerInputs ? offered : answer(0, ZORVAN_HW_STATUS_INVALID_INPUT);
    };
  };
  // The same for the outputs; a model may have inputs and no outputs, as kKxa and kKxb do.
  const auto output = [](Answer offered) {
    return [=](const ScopeModel& m) { return m.triggerOutputs ? offered : answer(0, kNoSuchOutput); };
  };
  // The yes-or-no battery questions answer false with kNotSupported where there is no battery, so
  // the status tells that apart from a plain no.
  const auto flag = [](bool value) {
    return [=](const ScopeModel& m) {
      return m.battery ? answer(value) : answer(false, kNotSupported);
    };
  };
  // Looking up an id that no input or output has answers the index 0xFFFF and still succeeds,
  // while id 0 is refused as invalid. The kind and event rows each try a value that is not offered
  // and expect the one set before it to stay: falling edge 2 for the input and event 0x10 for the
  // output. Both are enabled only for a few rows and switched off again.
  return {
      {"has battery", ask<zorvan_hw_device_has_battery>(),
       [](auto& m) { return answer(m.battery); }},
      {"battery charge", ask<zorvan_hw_device_get_battery_charge>(), battery(75)},
      {"battery time to full", ask<zorvan_hw_device_get_battery_time_to_full>(), battery(30)},
      {"battery time to empty, not reported", ask<zorvan_hw_device_get_battery_time_to_empty>(),
       [](auto&) { return answer(-1, kNotSupported); }},
      {"charger connected", ask<zorvan_hw_device_is_battery_charger_connected>(), flag(true)},
      {"battery charging", ask<zorvan_hw_device_is_battery_charging>(), flag(true)},
      {"battery not broken", ask<zorvan_hw_device_is_battery_broken>(), flag(false)},
      {"has battery, own serial number", askOwnSerial<zorvan_hw_device_has_battery_ex>(),
       [](auto& m) { return answer(m.battery); }},
      {"battery charge, own serial number",
       askOwnSerial<zorvan_hw_device_get_battery_charge_ex>(), battery(75)},
      {"time to full, own serial number",
       askOwnSerial<zorvan_hw_device_get_battery_time_to_full_ex>(), battery(30)},
      {"time to empty, own serial number",
       askOwnSerial<zorvan_hw_device_get_battery_time_to_empty_ex>(),
       [](auto&) { return answer(-1, kNotSupported); }},
      {"charger, own serial number",
       askOwnSerial<zorvan_hw_device_is_battery_charger_connected_ex>(), flag(true)},
      {"charging, own serial number", askOwnSerial<zorvan_hw_device_is_battery_charging_ex>(),
       flag(true)},
      {"broken, own serial number", askOwnSerial<zorvan_hw_device_is_battery_broken_ex>(),
       flag(false)},
      {"has battery, another serial number", ask<zorvan_hw_device_has_battery_ex>(123456u),
       [](auto&) { return answer(false, kNotSupported); }},
      {"charge, another serial number", ask<zorvan_hw_device_get_battery_charge_ex>(123456u),
       [](auto&) { return answer(-1, kNotSupported); }},
      {"no wireless trigger module", ask<zorvan_hw_device_has_wireless_trigger_module>(),
       [](auto&) { return answer(false); }},
      // Trigger inputs, usable in block mode, the mode a scope starts in.
      {"trigger input count", ask<zorvan_hw_device_trigger_get_input_count>(),
       [](auto& m) { return answer(m.triggerInputs); }},
      {"input EXT 1 by id", ask<zorvan_hw_device_trigger_get_input_index_by_id>(0x300100u),
       [](auto& m) { return answer(m.triggerInputs ? 0 : 0xFFFF); }},
      {"input of id 0", ask<zorvan_hw_device_trigger_get_input_index_by_id>(0u),
       [](auto&) { return answer(0xFFFF, kInvalidValue); }},
      {"input available", ask<zorvan_hw_device_trigger_input_is_available>(uint16_t{0}),
       input(answer(true))},
      {"input not available in stream mode",
       ask<zorvan_hw_oscilloscope_trigger_input_is_available_ex>(uint16_t{0}, 1u),
       input(answer(false))},
      {"input id", ask<zorvan_hw_device_trigger_input_get_id>(uint16_t{0}), input(answer(0x300100))},
      {"input name", askName<zorvan_hw_device_trigger_input_get_name>("EXT 1"),
       input(answer(5, kSuccess, true))},
      {"input kinds", ask<zorvan_hw_device_trigger_input_get_kinds>(uint16_t{0}), input(answer(3))},
      {"input kinds in block mode",
       ask<zorvan_hw_oscilloscope_trigger_input_get_kinds_ex>(uint16_t{0}, 2u), input(answer(3))},
      {"input kinds in stream mode",
       ask<zorvan_hw_oscilloscope_trigger_input_get_kinds_ex>(uint16_t{0}, 1u), input(answer(0))},
      {"input falling edge", ask<zorvan_hw_device_trigger_input_set_kind>(uint16_t{0}, uint64_t{2}),
       input(answer(2))},
      {"input kind the input lacks",
       ask<zorvan_hw_device_trigger_input_set_kind>(uint16_t{0}, uint64_t{4}),
       input(answer(2, kInvalidValue))},
      {"input kind read back", ask<zorvan_hw_device_trigger_input_get_kind>(uint16_t{0}),
       input(answer(2))},
      {"input disabled at first", ask<zorvan_hw_device_trigger_input_get_enabled>(uint16_t{0}),
       input(answer(false))},
      {"input enabled", ask<zorvan_hw_device_trigger_input_set_enabled>(uint16_t{0}, true),
       input(answer(true))},
      {"input not triggered", ask<zorvan_hw_oscilloscope_trigger_input_is_triggered>(uint16_t{0}),
       input(answer(false))},
      {"input disabled", ask<zorvan_hw_device_trigger_input_set_enabled>(uint16_t{0}, false),
       input(answer(false))},
      // Trigger outputs, each for events 3 and 4.
      {"output EXT 2 by id", ask<zorvan_hw_device_trigger_get_output_index_by_id>(0x300200u),
       [](auto& m) { return answer(m.triggerOutputs ? 1 : 0xFFFF); }},
      {"output name", askName<zorvan_hw_device_trigger_output_get_name>("EXT 1"),
       output(answer(5, kSuccess, true))},
      {"output events", ask<zorvan_hw_device_trigger_output_get_events>(uint16_t{0}),
       output(answer(0x18))},
      {"output event 4", ask<zorvan_hw_device_trigger_output_set_event>(uint16_t{0}, uint64_t{0x10}),
       output(answer(0x10))},
      {"output event the output lacks",
       ask<zorvan_hw_device_trigger_output_set_event>(uint16_t{0}, uint64_t{1}),
       output(answer(0x10, kInvalidValue))},
      {"output event read back", ask<zorvan_hw_device_trigger_output_get_event>(uint16_t{0}),
       output(answer(0x10))},
      {"output disabled at first", ask<zorvan_hw_device_trigger_output_get_enabled>(uint16_t{0}),
       output(answer(false))},
      {"output enabled", ask<zorvan_hw_device_trigger_output_set_enabled>(uint16_t{0}, true),
       output(answer(true))},
      {"output fired off its manual event", ask<zorvan_hw_device_trigger_output_trigger>(uint16_t{0}),
       output(answer(false, kNotSupported))},
      {"output disabled", ask<zorvan_hw_device_trigger_output_set_enabled>(uint16_t{0}, false),
       output(answer(false))},
      {"trigger output count", ask<zorvan_hw_device_trigger_get_output_count>(),
       [](auto& m) { return answer(m.triggerOutputs); }},
      {"first trigger output id", ask<zorvan_hw_device_trigger_output_get_id>(uint16_t{0}),
       [](auto& m) {
         // Input 0 and output 0 share the id 0x300100; the two lookups by id are separate
         // functions, so they do not clash.
         return m.triggerOutputs ? answer(0x300100) : answer(0, kNoSuchOutput);
       }},
      {"trigger output id past the last",
       [](uint32_t h, const ScopeModel& m) {
         // The count is the first index past the last output. On a model without outputs that is
         // index 0, which the row above asks for too.
         const double id = zorvan_hw_device_trigger_output_get_id(h, m.triggerOutputs);
         return answer(id, status());
       },
       [](auto&) { return answer(0, kNoSuchOutput); }},
  };
}

// Opens the instrument of one model afresh for every test, so each table begins with a scope in
// its initial state and no table depends on the settings another one left.
class ScopeExportTable : public RemoteScopeFixture, public testing::WithParamInterface<ScopeModel> {
protected:
  // The base class goes first, because sharing and opening rely on what it sets up.
  void SetUp() override {
    RemoteScopeFixture::SetUp();
    // The base class may have skipped the test. A skip does not leave this function by itself, so
    // without the return the code below would go on to open an instrument.
    if (IsSkipped())
      return;
    const ScopeModel& model = GetParam();
    // A remote model is shared and opened through the server, any other is added as a local demo.
    // Both ways give the handle of an item in the device list.
    item = model.remote ? shareRemote(model.productId) : localDemo(model.productId);
    scope = open(item);
    // A handle of 0 means that nothing was opened. A fatal failure here keeps the test body from
    // running, so the rows are not called on a missing device.
    ASSERT_NE(scope, 0u);
  }

  // The list entry that the scope was opened from; kept because itemRows asks the entry instead of
  // the device.
  uint32_t item = 0;
  // The open device that all tables but the item table run on.
  uint32_t scope = 0;
};

// The rows are built anew in each test and take the model at run time, so one table serves every
// parameter.
TEST_P(ScopeExportTable, ChannelFunctionsAnswerAsTheModelsCapabilities) {
  runRows(scope, GetParam(), channelRows());
}

// The longest chain of dependent rows: the time rows at its end need the pulse-width trigger that
// an earlier row sets.
TEST_P(ScopeExportTable, ChannelPropertyAndTriggerFunctionsAnswerAsTheModelsCapabilities) {
  runRows(scope, GetParam(), channelPropertyRows());
}

// Runs for the remote twins as well, where the whole table checks refusals.
TEST_P(ScopeExportTable, DemoChannelFunctionsAnswerAsTheModelsCapabilities) {
  runRows(scope, GetParam(), demoRows());
}

TEST_P(ScopeExportTable, DeviceIdentityFunctionsAnswerAsTheModelsCapabilities) {
  runRows(scope, GetParam(), deviceIdentityRows());
}

// Passes the item and not the scope. The scope that SetUp opened stays open meanwhile, which the
// rows on opening depend on.
TEST_P(ScopeExportTable, ItemFunctionsAnswerAsTheModelsCapabilities) {
  runRows(item, GetParam(), itemRows());
}

TEST_P(ScopeExportTable, ClockFunctionsAnswerAsTheModelsCapabilities) {
  runRows(scope, GetParam(), clockRows());
}

// Expects the time-out, record length and resolution mode a scope starts with, so it needs a
// freshly opened one.
TEST_P(ScopeExportTable, AcquisitionFunctionsAnswerAsTheModelsCapabilities) {
  runRows(scope, GetParam(), acquisitionRows());
}

// Its first rows narrow the scope to one resolution and one channel, which is a reason to keep it
// apart from the tables that expect every channel enabled.
TEST_P(ScopeExportTable, RateDelayClockAndLinkTestFunctionsAnswerAsTheModelsCapabilities) {
  runRows(scope, GetParam(), rateRows());
}

// Measures for real, one start for each read, so it takes longer than the tables that only ask and
// set.
TEST_P(ScopeExportTable, MeasurementAndDataFunctionsAnswerAsTheModelsCapabilities) {
  runRows(scope, GetParam(), dataRows());
}

// Also calls oscilloscope functions on the trigger inputs, which works because the same handle
// serves as device and as oscilloscope.
TEST_P(ScopeExportTable, DeviceFunctionsAnswerAsTheModelsCapabilities) {
  runRows(scope, GetParam(), deviceRows());
}

INSTANTIATE_TEST_SUITE_P(Models, ScopeExportTable, testing::ValuesIn(kModels),
                         [](const testing::TestParamInfo<ScopeModel>& info) {
                           // Test names must be unique and a twin keeps the name of its family, so
                           // the prefix tells them apart: DemoKXA and RemoteKXA. The conversion to
                           // std::string is needed for the + that appends the name.
                           return std::string(info.param.remote ? "Remote" : "Demo") +
                                  info.param.name;
                         });

}  // namespace scope_table
}  // namespace
