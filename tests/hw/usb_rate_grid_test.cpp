// Every model's verified sample rates against its exact rate grid, built
// with Python's fractions: each answer is one of the two grid points that
// bracket the clamped request, verifies to itself, and (KXA) is the rate
// its clock code decodes to.

#include "models/kxa/capabilities_kxa.h"
#include "models/kxa/clock_rules_kxa.h"
#include "models/kxa/verify_kxa.h"
#include "models/kxb/capabilities_kxb.h"
#include "models/kxb/verify_kxb.h"
#include "models/kxc/capabilities_kxc.h"
#include "models/kxc/frequency_synthesis_kxc.h"
#include "models/kxc/verify_kxc.h"
#include "models/kxf/capabilities_kxf.h"
#include "models/kxf/verify_kxf.h"
#include "models/kxp/capabilities_kxp.h"
#include "models/kxp/verify_kxp.h"
#include "models/model_factories.h"
#include "models/pla/capabilities_pla.h"
#include "models/pla/verify_pla.h"
#include "support/child_process.h"
#include "support/python.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

using namespace Zorvan;

namespace {

// One row of the sweep. The builder fills the capabilities, the factory makes the verifier from
// them, and the length of enabled sets how many channels the capabilities start with. The name
// picks the model-specific steps in the test and heads each line sent to the script.
struct Model {
  const char* name;
  OscilloscopeCapabilitiesBuilder build;
  OscilloscopeVerifyFactory make;
  uint32_t productId;
  std::vector<bool> enabled;
};

// Hexadecimal floating point keeps every bit of the double, so the script can work from the exact
// value rather than a rounded decimal. The longest finite double needs about 24 characters, well
// inside the buffer.
std::string hex(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", v);
  return text;
}

// A file that can't be opened raises no error here: the result is then an empty string.
std::string readScript(const std::string& name) {
  std::ifstream in(Zorvan::Test::testDataPath("hw/" + name));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(UsbRateGrid, AnswersAreBracketingGridPoints) {
  const Model models[] = {
      {"KXA", buildOscilloscopeCapabilitiesKXA, makeOscilloscopeVerifyKXA, 0, {true, false}},
      {"KXB", buildOscilloscopeCapabilitiesKXB, makeOscilloscopeVerifyKXB, 42, {true, false}},
      {"KXP", buildOscilloscopeCapabilitiesKXP, makeOscilloscopeVerifyKXP, 0, {true}},
      {"PLA", buildOscilloscopeCapabilitiesPLA, makeOscilloscopeVerifyPLA, 0, {true}},
      {"KXF", buildOscilloscopeCapabilitiesKXF, makeOscilloscopeVerifyKXF, 24, {true, false}},
      {"KXC", buildOscilloscopeCapabilitiesKXC, makeOscilloscopeVerifyKXC, 22, {true, false}},
      {"KXC", buildOscilloscopeCapabilitiesKXC, makeOscilloscopeVerifyKXC, 22, {true, true}},
      // Without channel 0 alone the fastest rate is out of reach.
      {"KXC-shared", buildOscilloscopeCapabilitiesKXC, makeOscilloscopeVerifyKXC, 22,
       {false, true, true}},
  };
  std::string input;
  for (const Model& model : models) {
    OscilloscopeCapabilities caps;
    // The channels are sized before the builder runs, so it meets as many as the row has enable
    // flags.
    caps.channels.resize(model.enabled.size());
    HardwareInfo info;
    info.productId = static_cast<ProductID>(model.productId);
    model.build(caps, info);
    auto verify = model.make(caps, model.productId);
    for (uint32_t mode : {MeasureMode::Stream, MeasureMode::Block}) {
      // measureModes is a bit mask indexed by the mode number; a mode whose bit is clear is
      // skipped.
      if (((caps.measureModes >> mode) & 1) == 0)
        continue;
      for (uint8_t bits : caps.resolutions) {
        // The sweep is geometric: 601 requests from 0.1 to about 1.6e9, each about 4% above the
        // last. The hand-picked rates after it bring the count to 611.
        std::vector<double> requests;
        for (int i = 0; i <= 600; ++i)
          requests.push_back(std::pow(10.0, -1 + i * 0.017));
        for (double r : {3e7, 3.75e7, 4e7, 4.9e7, 9.9e6, 9e6, 1000.0, 7e7, 90'000.0, 1.2e9})
          requests.push_back(r);
        // The count is fixed before the loop below appends to the same vector; testing against the
        // live size would make the loop chase its own additions and not end.
        const size_t sweep = requests.size();
        for (size_t i = 0; i + 1 < sweep; ++i) {
          const double a = verify->verifySampleRate(mode, bits, model.enabled, requests[i]);
          const double b = verify->verifySampleRate(mode, bits, model.enabled, requests[i + 1]);
          requests.push_back(a);
          // Where a and b are neighbouring grid points, their midpoint is where the choice between
          // them is most delicate: answers of 1000 and 1040 add a request of 1020. Where both
          // answers are the same, it merely repeats a.
          requests.push_back((a + b) / 2);
        }
        for (double request : requests) {
          // The qualified name bypasses virtual dispatch, so this is the base class's result,
          // before the model's own override picks a grid point.
          double clamped = verify->AbstractHardwareOscilloscopeVerify::verifySampleRate(
              mode, bits, model.enabled, request);
          if (std::string(model.name) == "KXF") {
            // The cast is unchecked and relies on the KXF row's factory making this type. The
            // model's own ceiling is applied on top of the base result, because the script
            // brackets the answer around this value.
            auto* kxf = static_cast<HardwareOscilloscopeVerifyKXF*>(verify.get());
            clamped = std::min(clamped, kxfMaxSampleRate(kxf->data, bits, 1));
          }
          // The ceiling of channels 0 and 1 together.
          if (std::string(model.name).starts_with("KXC") && bits <= 12 && model.enabled[0] &&
              model.enabled[1]) {
            auto* kxc = static_cast<HardwareOscilloscopeVerifyKXC*>(verify.get());
            clamped = std::min(clamped, kxc->data.rateTwoChannels);
          }
          const double answer = verify->verifySampleRate(mode, bits, model.enabled, request);
          // Equality is exact, with no tolerance. A mismatch ends the test here, before the script
          // runs.
          ASSERT_EQ(verify->verifySampleRate(mode, bits, model.enabled, answer), answer)
              << model.name << " " << int(bits) << " " << request;
          uint32_t code = 0;
          if (std::string(model.name) == "KXA") {
            // Snapping works on a copy, so clamped is still the unsnapped request when the line
            // below is written. Other models send a code of 0.
            double rate = clamped;
            code = snapSampleRateKXA(rate, bits);
          }
          input += std::string(model.name) + " " + std::to_string(bits) + " " + hex(clamped) +
                   " " + hex(answer) + " " + std::to_string(code) + "\n";
        }
      }
    }
  }
  const std::string output = Zorvan::Test::runPython(readScript("usb_rate_grid_check.py"), input);
  // The newline is part of the match, so the count must be exactly 0; on failure the script's
  // whole output is shown.
  EXPECT_NE(output.find("failures 0\n"), std::string::npos) << output;
}

// The generator grids: c x / 2^23 for the signal frequency, 1e8 / d[j] and
// 5e7 / d[k] / count for the sample frequency. Each answer is a grid point,
// the frequency its code makes, and verifies to itself.
TEST(UsbRateGrid, KxaGeneratorFrequenciesAreGridPoints) {
  GeneratorCapabilities caps;
  HardwareInfo info;
  buildGeneratorCapabilitiesKXA(caps, info);
  auto verify = makeGeneratorVerifyKXA(caps);
  std::string input;
  for (uint32_t mode : {0u, 1u}) {
    const uint32_t type = mode == 0 ? 0 : 5;
    for (uint32_t length : {2u, 1024u, 262'144u}) {
      std::vector<double> requests;
      // 701 requests from 1e-4 to about 7.9e7, again about 4% apart.
      for (int i = 0; i <= 700; ++i)
        requests.push_back(std::pow(10.0, -4 + i * 0.017));
      for (double r : {3e7, 3.75e7, 4e7, 1e6, 2e7, 1000.0, 0.001, 99.99, 0.999})
        requests.push_back(r);
      for (double request : requests) {
        const double answer = verify->verifyFrequency(mode, type, length, request, 0);
        EXPECT_EQ(verify->verifyFrequency(mode, type, length, answer, 0), answer)
            << mode << " " << request;
        // f goes in as the base class's result and must equal the full verifier's answer once the
        // code has been computed, which ties the code to the verified frequency.
        double f = verify->AbstractHardwareGeneratorVerify::verifyFrequency(mode, type, length,
                                                                          request, 0);
        const uint64_t code = generatorFrequencyCodeKXA(f, mode, type, length, caps);
        EXPECT_EQ(f, answer);
        input += std::to_string(mode) + " " + std::to_string(length) + " " + hex(answer) + " " +
                 std::to_string(code) + "\n";
      }
    }
  }
  const std::string output =
      Zorvan::Test::runPython(readScript("kxa_generator_grid_check.py"), input);
  EXPECT_NE(output.find("failures 0\n"), std::string::npos) << output;
}

// The KXC synthesis against a brute-force search over every divider of the
// window in exact arithmetic: the same divider, or one with the same least
// error but for double rounding; its tuned clock; the waveform length; the
// realised frequency to 8 significant digits.
TEST(UsbRateGrid, KxcSynthesisMatchesABruteForceSearch) {
  GeneratorCapabilities caps;
  buildGeneratorCapabilitiesKXC(caps, HardwareInfo{});
  auto verify = makeGeneratorVerifyKXC(caps);
  struct Request {
    uint32_t mode, type;
    uint64_t length;
    double frequency;
  };
  std::vector<Request> requests;
  // The index is the mode, so this is the lower limit for the mode 1 requests below.
  const double sampleMin = caps.frequencyMin[1];
  for (int i = 0; i <= 160; ++i) {
    // Both sweeps are geometric with 161 points: mode 1 runs from sampleMin to 2.4e8, mode 0 from
    // 1e-6 to 4e7. At i = 0 the power is 1, so the first mode 1 request is sampleMin exactly.
    requests.push_back({1, 5, 1000, sampleMin * std::pow(2.4e8 / sampleMin, i / 160.0)});
    requests.push_back({0, 0, 0, std::pow(10.0, -6 + i * (std::log10(4e7) + 6) / 160)});
  }
  for (double f : {1e-6, 0.0471, 100.0, 1000.0, 1234.5678, 1e6, 3e7, 3.3e7, 4e7, 2.4e8 / 7}) {
    requests.push_back({0, 1, 0, f});
    requests.push_back({0, 2, 0, f});
    requests.push_back({0, 5, 1000, f});
    requests.push_back({0, 5, 131'073, f});
    // The length is computed for the same limited frequency that is requested; the two must stay
    // in step, so 3e7 becomes 1e7 in both places.
    requests.push_back({0, 6, pulseSampleCountKXC(std::min(f, 1e7), 1e-6), std::min(f, 1e7)});
  }
  for (double f : {sampleMin, 1.0, 12'000.0, 1e6, 1e8 / 3, 1.2e8, 1.5e8, 2.4e8})
    requests.push_back({1, 4, 1000, f});
  std::string input;
  for (const Request& r : requests) {
    // The synthesis gets a copy of the length, and the line for the script carries both the
    // requested length and this one after the call.
    uint64_t length = r.length;
    double clock = 0;
    uint32_t divider = 0;
    const SynthesizedFrequencyKXC result =
        synthesizeFrequencyKXC(*verify, r.mode, r.type, length, &clock, &divider, r.frequency);
    ASSERT_GT(result.frequency, 0) << r.mode << " " << r.frequency;
    // Type 6 requests skip this comparison but still go to the script.
    if (r.type != 6) {
      EXPECT_EQ(verify->verifyFrequency(r.mode, r.type, r.length, r.frequency, 0),
                result.frequency)
          << r.mode << " " << r.type << " " << r.frequency;
    }
    // The divider is sent as its value plus one, so 0 is written as 1. Widening to 64 bits first
    // keeps the largest 32-bit value from wrapping to 0: 4294967295 is written as 4294967296.
    input += std::to_string(r.mode) + " " + std::to_string(r.type) + " " +
             std::to_string(r.length) + " " + std::to_string(length) + " " + hex(r.frequency) +
             " " + hex(clock) + " " + std::to_string(uint64_t{divider} + 1) + " " +
             hex(result.frequency) + "\n";
  }
  const std::string output = Zorvan::Test::runPython(readScript("kxc_synthesis_check.py"), input);
  EXPECT_NE(output.find("failures 0\n"), std::string::npos) << output;
}

}  // namespace
