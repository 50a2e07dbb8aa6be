#pragma once

// A KXF opened on the in-process host with block settings to start from
// and a measurement driven by the model's trigger script up to data ready.
#include "hw/kxf/kxf_driver_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace Zorvan::Test {

// Block mode, 1,000 samples with 20 % before the trigger, a time-out of
// 1 ms (armed), range 3; channel 0 triggers on a rising edge.
inline OscilloscopeSettings blockSettings(unsigned mask, uint8_t bits, double rate) {
  OscilloscopeSettings s;
  s.measureMode = MeasureMode::Block;
  s.resolution = bits;
  s.clockSource = 1;
  s.sampleRate = rate;
  s.recordLength = 1000;
  s.preSampleRatio = 0.2;
  s.presamplesValid = true;
  s.triggerTimeout = 0.001;
  s.triggerInputs = {{false, 0}, {false, 0}};
  s.triggerOutputs = {{false, 4}, {false, 4}};
  s.channels.resize(4);
  for (unsigned c = 0; c < 4; ++c) {
    auto& ch = s.channels[c];
    ch.enabled = (mask >> c) & 1;
    ch.coupling = 0;
    ch.rangeIndex = 3;
    ch.bandwidthIndex = 1;
    ch.triggerLevels[0] = 0.5;
    ch.triggerLevels[1] = 0.6;
    ch.triggerHysteresis = {0.05, 0.05};
    ch.triggerCondition = 0;
  }
  s.channels[0].triggerEnabled = true;
  s.channels[0].triggerKind = 0;
  return s;
}

// Python that runs one of the oracles of this folder, with the folder on
// the module path.
inline std::string kxfOracleScript(const char* script) {
  return std::string("import sys; sys.path.insert(0, '" ZORVAN_SOURCE_DIR "/tests/hw/kxf'); "
                     "exec(open('" ZORVAN_SOURCE_DIR "/tests/hw/kxf/") +
         script + "').read())";
}

inline std::vector<std::string> kxfOracleLines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

class KxfMeasurementFixture : public KxfDriverFixture {
protected:
  void SetUp() override { ASSERT_EQ(openWith("kxf_canonical"), 0); }

  size_t seen(Event event) {
    const auto all = seenEvents();
    return static_cast<size_t>(
      std::count_if(all.begin(), all.end(), [&](const auto& e) { return e.first == event; }));
  }

  // A block measurement (armed: block mode with a time-out) with the
  // script's trigger registers, up to data ready.
  void measure(const OscilloscopeSettings& s, const Instruments::KxfModel::TriggerScript& script) {
    ASSERT_TRUE(scope().start(s, false));
    triggerAndComplete(script);
  }
  // The armed measurement's trigger, then its end.
  void triggerAndComplete(const Instruments::KxfModel::TriggerScript& script) {
    model->setTriggerScript(script);
    const size_t ready = seen(Event::DataReady);
    const size_t triggered = seen(Event::Triggered);
    // One event at a time, so that every handler has run when data ready
    // has come.
    model->fireTrigger();
    ASSERT_TRUE(waitForEvent(Event::Triggered, triggered + 1)) << "no trigger";
    model->completeMeasurement();
    ASSERT_TRUE(waitForEvent(Event::DataReady, ready + 1)) << "no data ready";
  }
};

}  // namespace Zorvan::Test
