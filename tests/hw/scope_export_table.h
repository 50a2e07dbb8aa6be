#pragma once

// The oscilloscope models that the tables of the C interface's oscilloscope
// and device sections run on: the demo of every model and remote twins
// through the simulated instrument server, each with the capabilities its
// rows answer from, and the fixture that opens one of them.

#include "hw/export_table.h"
#include "hw/remote_scope_fixture.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Zorvan::Test::ScopeTable {

// The capabilities of a model's oscilloscope that the rows ask about.
struct ScopeModel {
  const char* name;
  uint32_t productId;
  bool remote = false;
  uint16_t channels;
  // DC volt ranges: how many, the first and the largest.
  uint32_t rangeCount;
  double firstRange, largestRange;
  uint32_t clockOutputs;
  // The external clock source's frequencies (none: 0).
  double externalFirst = 0, externalLast = 0;
  // The fixed-frequency clock output's frequencies (none: 0).
  double outputFirst = 0, outputLast = 0;
  bool presamplesValid;
  uint64_t recordLengthMax, streamRecordLengthMax;
  // External trigger inputs; the first, where there is one, is "EXT 1" for
  // rising and falling edges. Outputs, each for events 3 and 4.
  uint16_t triggerInputs, triggerOutputs;
  // Resolutions: how many, the first and the last (whether it is enhanced).
  uint32_t resolutionCount;
  uint8_t firstResolution, lastResolution;
  bool lastEnhanced;
  // The block-mode sample rate maximum of the first resolution, one channel,
  // as the capabilities state it and as the verification grants it.
  double firstRateMax;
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
  bool battery = false;
  // The first channel: connector (as the interface gives it), couplings,
  // input, its one bandwidth (a demo keeps the last), the resistance ranges
  // (none: 0), trigger kinds as a demo offers them and EarthLock.
  uint32_t connector;
  uint64_t couplings;
  bool differential, isolated;
  double impedance, bandwidth;
  uint32_t ohmRanges = 0;
  uint64_t triggerKinds = 0xF;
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
  if (family.ohmRanges)
    family.ohmRanges = 14;
  return family;
}

constexpr ScopeModel withEarthLock(ScopeModel family) {
  family.earthLock = true;
  return family;
}

// The KXF of product id 32 samples one 8-bit channel at half the rate its
// capabilities state.
constexpr ScopeModel halfRate(ScopeModel family) {
  family.grantedRateMax = family.firstRateMax / 2;
  return family;
}

constexpr ScopeModel remoteTwin(ScopeModel family) {
  family.remote = true;
  return family;
}

inline const ScopeModel kModels[] = {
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
  uint32_t productId;
  const char* name;
  const char* shortName;
  const char* suffix;
};

inline constexpr ModelNames kNames[] = {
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
inline std::string demoName(const ScopeModel& m, int form) {
  for (const ModelNames& names : kNames) {
    if (names.productId != m.productId)
      continue;
    if (form == 0)
      return std::string("Demo ") + names.name + names.suffix;
    return std::string("DI ") + names.shortName + (form == 1 ? names.suffix : "");
  }
  return {};
}

// A text asked for: its length, and whether it is the expected text.
template <auto f, typename... Args>
auto askText(std::function<std::string(const ScopeModel&)> expected, Args... args) {
  return [=](uint32_t handle, const ScopeModel& m) {
    char buffer[64] = {};
    const double length = f(handle, args..., buffer, sizeof buffer);
    return answer(length, status(), std::string(buffer) == expected(m));
  };
}

// The answer to a text that is there.
inline Answer text(const std::string& value) { return answer(double(value.size()), kSuccess, true); }

// One enabled channel, the first.
inline constexpr bool kFirstChannel[1] = {true};

// A list function asked for its count and its first entry.
template <auto f, typename... Args>
auto askList(Args... args) {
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
  return {
      {what, [=](uint32_t h, const ScopeModel&) {
         const double value = static_cast<double>(f(h, uint16_t{0}, args...));
         return answer(value, status());
       },
       want},
      {what, [=](uint32_t h, const ScopeModel& m) {
         const double value = static_cast<double>(f(h, m.channels, args...));
         return answer(value, status());
       },
       [](const ScopeModel&) { return answer(0, kInvalidChannel); }},
  };
}

inline std::vector<Row> join(std::vector<std::vector<Row>> parts) {
  std::vector<Row> rows;
  for (auto& part : parts)
    rows.insert(rows.end(), part.begin(), part.end());
  return rows;
}

// Opens the model's oscilloscope: a local demo or its remote twin.
class ScopeExportTable : public RemoteScopeFixture, public testing::WithParamInterface<ScopeModel> {
protected:
  void SetUp() override {
    RemoteScopeFixture::SetUp();
    if (IsSkipped())
      return;
    const ScopeModel& model = GetParam();
    item = model.remote ? shareRemote(model.productId) : localDemo(model.productId);
    scope = open(item);
    ASSERT_NE(scope, 0u);
  }

  uint32_t item = 0;
  uint32_t scope = 0;
};

}  // namespace Zorvan::Test::ScopeTable
