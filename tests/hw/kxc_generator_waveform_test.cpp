/*
 * Puts a modelled KXC generator through changes of waveform and frequency and checks what reaches
 * its sample memory, its registers and its clock chip. One settings object is edited in place from
 * case to case and handed to a driver setter, after which the model shows what the driver wrote.
 * Sample images and clock tuning values are judged by a Python oracle: a test gathers one request
 * line per case, sends them in a single batch and reads one answer line for each. Answers are
 * matched to cases by position alone, so each case must add exactly one request.
 */
#include "hw/kxc_generator_world.h"
#include "models/kxc/frequency_synthesis_kxc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Gives samples as a JSON list for a step's spec: {1000, 2} becomes [1000, 2], and no samples give
// [].
std::string samplesJson(const std::vector<uint16_t>& samples) {
  std::string text = "[";
  for (size_t i = 0; i < samples.size(); ++i)
    text += (i ? ", " : "") + std::to_string(samples[i]);
  return text + "]";
}

// One step: what changes, the hook that tells the driver, and the numpy
// rendering of the period the waveform memory must then hold.
struct WaveformStep {
  const char* name;
  // Edits the settings the earlier steps left behind, so a field it does not touch keeps its
  // earlier value.
  std::function<void(GeneratorSettings&)> change;
  // The hook gets the whole settings, and a step may change more than the hook's name says: the
  // first pulse step changes six fields and calls only setSignalType.
  void (HardwareGeneratorKXC::*hook)(const GeneratorSettings&);
  std::string spec;
};

TEST(KxcGeneratorWaveform, MemoryHoldsTheRenderedPeriods) {
  KxcGeneratorRig rig;
  GeneratorSettings s = kxcSineSettings();
  const std::vector<uint16_t> data = {1000, 60000, 30000, 2, 45001};
  // With an odd length above 1024, four periods (4100 samples) are the fewest that make an image
  // in fours. The values end at 1024 * 61 + 7 = 62471, so none wraps.
  std::vector<uint16_t> long1025(1025);
  for (size_t i = 0; i < long1025.size(); ++i)
    long1025[i] = static_cast<uint16_t>(i * 61 + 7);
  using G = HardwareGeneratorKXC;
  // The order matters, because each step builds on the last: the triangle of 6 samples takes its
  // 3.5e7 Hz from the sine before it. For the periodic shapes n is 2.4e8 over the frequency,
  // rounded down: 1 kHz gives 240000 and 3.5e7 gives 6, from 6.86.
  const WaveformStep steps[] = {
    {"sine 1 kHz", [](GeneratorSettings&) {}, &G::setOutputEnable,
     R"({"kind": "sine", "n": 240000, "symmetry": 0.5})"},
    {"sine rotated by a quarter",
     [](GeneratorSettings& g) { g.phase = 0.25; }, &G::setPhase,
     R"({"kind": "sine", "n": 240000, "symmetry": 0.5, "phase": 0.25})"},
    {"asymmetric sine", [](GeneratorSettings& g) { g.phase = 0; g.symmetry = 0.3; },
     &G::setSymmetry, R"({"kind": "sine", "n": 240000, "symmetry": 0.3})"},
    {"sine of 6 samples", [](GeneratorSettings& g) { g.symmetry = 0.5; g.frequency[0] = 3.5e7; },
     &G::setFrequency, R"({"kind": "sine", "n": 6, "symmetry": 0.5})"},
    {"triangle of 6 samples", [](GeneratorSettings& g) { g.signalType = 1; }, &G::setSignalType,
     R"({"kind": "triangle", "n": 6, "symmetry": 0.5})"},
    {"triangle", [](GeneratorSettings& g) { g.frequency[0] = 1e5; }, &G::setFrequency,
     R"({"kind": "triangle", "n": 2400, "symmetry": 0.5})"},
    {"triangle symmetry 0", [](GeneratorSettings& g) { g.symmetry = 0; }, &G::setSymmetry,
     R"({"kind": "triangle", "n": 2400, "symmetry": 0.0})"},
    {"triangle symmetry 1", [](GeneratorSettings& g) { g.symmetry = 1; }, &G::setSymmetry,
     R"({"kind": "triangle", "n": 2400, "symmetry": 1.0})"},
    {"square 20 kHz 5 V",
     [](GeneratorSettings& g) {
       g.signalType = 2;
       // Set back here because the last triangle step left the symmetry at 1.
       g.symmetry = 0.5;
       g.frequency[0] = 2e4;
       // Stays at 5 V for the steps that follow; the 2 kHz square therefore differs from this one
       // in frequency and symmetry only, yet its spec has a and b at 0.
       g.amplitude = 5;
     },
     &G::setSignalType, R"({"kind": "square", "n": 12000, "symmetry": 0.5, "a": 0.05, "b": 0.045})"},
    {"square 2 kHz", [](GeneratorSettings& g) { g.frequency[0] = 2e3; g.symmetry = 0.25; },
     &G::setFrequency, R"({"kind": "square", "n": 120000, "symmetry": 0.25, "a": 0, "b": 0})"},
    {"pulse",
     [](GeneratorSettings& g) {
       // The symmetry is still 0.25 from the square, but the pulse's spec does not name it: width
       // and edge times give the shape. With 2400 samples in 10 us, the 2 us width spans 480
       // samples and a phase of 0.1 is 240 samples.
       g.signalType = 6;
       g.frequency[0] = 1e5;
       g.width = 2e-6;
       g.leadingEdgeTime = 1e-8;
       g.trailingEdgeTime = 5e-8;
       g.phase = 0.1;
     },
     &G::setSignalType,
     R"({"kind": "pulse", "n": 2400, "f": 1e5, "width": 2e-6, "lead": 1e-8, "trail": 5e-8, "phase": 0.1})"},
    {"pulse, wider", [](GeneratorSettings& g) { g.width = 3e-6; }, &G::setWidth,
     R"({"kind": "pulse", "n": 2400, "f": 1e5, "width": 3e-6, "lead": 1e-8, "trail": 5e-8, "phase": 0.1})"},
    {"pulse, slower leading edge", [](GeneratorSettings& g) { g.leadingEdgeTime = 4e-8; },
     &G::setLeadingEdgeTime,
     R"({"kind": "pulse", "n": 2400, "f": 1e5, "width": 3e-6, "lead": 4e-8, "trail": 5e-8, "phase": 0.1})"},
    {"pulse, slower trailing edge", [](GeneratorSettings& g) { g.trailingEdgeTime = 1e-7; },
     &G::setTrailingEdgeTime,
     R"({"kind": "pulse", "n": 2400, "f": 1e5, "width": 3e-6, "lead": 4e-8, "trail": 1e-7, "phase": 0.1})"},
    {"DC", [](GeneratorSettings& g) { g.signalType = 3; g.phase = 0; }, &G::setSignalType,
     R"({"kind": "dc", "n": 1024})"},
    {"arbitrary, signal frequency, resampled",
     [&data](GeneratorSettings& g) {
       // At 1e8 a period has room for two samples (2.4 rounded down), so the five are resampled;
       // at 1e6, in the next step, they are expected unchanged.
       g.signalType = 5;
       g.frequency[0] = 1e8;
       setKxcGeneratorData(g, data);
     },
     &G::setSignalType,
     R"({"kind": "arbitrary", "n": 2, "data": )" + samplesJson(data) + "}"},
    {"arbitrary, signal frequency, as it is", [](GeneratorSettings& g) { g.frequency[0] = 1e6; },
     &G::setFrequency,
     R"({"kind": "arbitrary", "n": 5, "mask": false, "data": )" + samplesJson(data) + "}"},
    {"arbitrary, 3 samples played at their rate",
     [](GeneratorSettings& g) {
       // From here the rate in frequency[1] applies, 2.4e8 from kxcSineSettings, and the period is
       // the data's own length. Three samples in whole periods and in fours need a multiple of 12,
       // so 1032 is the shortest image that passes the checks below.
       g.frequencyMode = 1;
       setKxcGeneratorData(g, {11, 22222, 65535});
     },
     &G::setData, R"({"kind": "arbitrary", "n": 3, "mask": false, "data": [11, 22222, 65535]})"},
    {"arbitrary at its rate, rotated", [](GeneratorSettings& g) { g.phase = 0.25; },
     &G::setSignalType,
     R"({"kind": "arbitrary", "n": 3, "mask": false, "phase": 0.25, "data": [11, 22222, 65535]})"},
    {"arbitrary of 1025 samples, in fours",
     [&long1025](GeneratorSettings& g) {
       g.phase = 0;
       setKxcGeneratorData(g, long1025);
     },
     &G::setData,
     R"({"kind": "arbitrary", "n": 1025, "mask": false, "data": )" + samplesJson(long1025) + "}"},
  };
  std::string requests;
  std::vector<const char*> names;
  for (const WaveformStep& step : steps) {
    // Taken anew before each hook, so that exactly one upload is asked of it: none would be a
    // missed change, two a needless rewrite.
    const size_t uploads = rig.model.uploads();
    step.change(s);
    (rig.generator.get()->*step.hook)(s);
    EXPECT_EQ(rig.model.uploads(), uploads + 1) << step.name;
    const auto memory = rig.model.memory();
    // The image is a whole number of periods, never under 1024 samples,
    // in fours; register 77 holds it and register 81 the period less one.
    EXPECT_GE(memory.size(), 1024u) << step.name;
    EXPECT_EQ(memory.size() % 4, 0u) << step.name;
    EXPECT_EQ(rig.world.model.fpgaRegister(77, 4), memory.size()) << step.name;
    // The length is in bytes, two per sample. The line break ends the request, since the oracle
    // answers line by line.
    requests += "[\"memory\", " + step.spec + ", \"" +
                kxcGeneratorHex(memory.data(), 2 * memory.size()) + "\"]\n";
    names.push_back(step.name);
  }
  std::istringstream answers(runGeneratorOracle(requests));
  std::string line;
  // A missing answer ends the test, as the later names would have nothing to be matched with; a
  // wrong one only marks its step.
  for (const char* name : names) {
    ASSERT_TRUE(std::getline(answers, line)) << name;
    EXPECT_EQ(line, "ok") << name;
  }
}

TEST(KxcGeneratorWaveform, NoiseFillsItsMemoryWithFourteenBitSamples) {
  KxcGeneratorRig rig;
  GeneratorSettings s = kxcSineSettings();
  s.signalType = 4;
  s.frequencyMode = 1;
  s.frequency[1] = 1e7;
  rig.generator->setOutputEnable(s);
  const auto memory = rig.model.memory();
  // This has to stop the test on a wrong size, because all_of below would also pass on an empty
  // memory.
  ASSERT_EQ(memory.size(), 0x80000u);
  EXPECT_TRUE(std::all_of(memory.begin(), memory.end(), [](uint16_t v) { return (v & 3) == 0; }));
  // Fourteen bits allow 16384 values; more than 1000 different ones rule out a constant or a short
  // repeating pattern.
  EXPECT_GT(std::set<uint16_t>(memory.begin(), memory.end()).size(), 1000u);
}

// Over frequencies and types, register 73 holds the synthesis' divider and
// the clock chip's tuning value is the formula's, exactly.
TEST(KxcGeneratorWaveform, ClockFollowsTheSynthesis) {
  KxcGeneratorRig rig;
  GeneratorSettings s = kxcSineSettings();
  rig.generator->setOutputEnable(s);
  // A cast to a reference throws std::bad_cast when the object lacks the interface, so no null
  // check is needed.
  auto& twin = dynamic_cast<AbstractHardwareGeneratorVerify&>(*rig.generator->getVerify());
  struct Point {
    uint32_t type;
    // Also the index of the frequency slot that the point sets.
    uint32_t mode;
    double frequency;
  };
  // Eight frequencies with four types, five noise rates and one DC point make 38 points.
  std::vector<Point> points;
  for (double f : {0.5, 3.0, 99.9, 1000.0, 12345.678, 4.4e5, 3.3e6, 2.9e7})
    for (uint32_t type : {0u, 1u, 2u, 6u})
      points.push_back({type, 0, f});
  for (double rate : {1.0, 7777.0, 1.3e6, 9.1e7, 2.4e8})
    points.push_back({4, 1, rate});
  points.push_back({3, 1, 0});
  std::string requests;
  for (const Point& p : points) {
    const std::string what = "type " + std::to_string(p.type) + " f " + std::to_string(p.frequency);
    s.signalType = p.type;
    s.frequencyMode = p.mode;
    s.frequency[p.mode] = p.frequency;
    // Without this, a write to register 73 left from the point before could stand in for a missing
    // one.
    rig.clear();
    // Type and frequency change together, so both setters run; either may write, and only the last
    // write is compared.
    rig.generator->setSignalType(s);
    rig.generator->setFrequency(s);
    const double frequency = p.type == 3 ? 2.4e8 : p.frequency;
    // Goes into the synthesis as the pulse's sample count or the data length and is read after the
    // call as the expected period, so the period check must stay below the call.
    uint64_t length = p.type == 6 ? pulseSampleCountKXC(frequency, s.width) : s.dataLength;
    double clock = 0;
    uint32_t divider = 0;
    synthesizeFrequencyKXC(twin, p.mode, p.type, length, &clock, &divider, frequency);
    const auto dividers = rig.writesTo(73);
    ASSERT_FALSE(dividers.empty()) << what;
    EXPECT_EQ(dividers.back(), divider) << what;
    const uint64_t period = p.type == 4 ? 0x80000 : p.type == 3 ? 1024 : length;
    EXPECT_EQ(rig.world.model.fpgaRegister(81, 4) + 1, period) << what;
    const auto clocks = rig.model.clockWrites();
    ASSERT_FALSE(clocks.empty()) << what;
    EXPECT_TRUE(clocks.back().taken) << what;
    char line[128];
    // %a writes the double in hexadecimal and so without rounding, which an exact comparison of
    // the tuning value needs.
    std::snprintf(line, sizeof line, "[\"clock\", \"%a\", %llu]\n", clock,
                  static_cast<unsigned long long>(clocks.back().w));
    requests += line;
  }
  std::istringstream answers(runGeneratorOracle(requests));
  std::string line;
  for (const Point& p : points) {
    ASSERT_TRUE(std::getline(answers, line));
    EXPECT_EQ(line, "ok") << "type " << p.type << " f " << p.frequency;
  }
}

}  // namespace
