#pragma once

// The table the measurement examples print, read back, and what its rows
// must show for a demo KXF: each channel's demo signal at its frequency,
// mean and RMS.

#include "hw/kxf_demo_rate.h"
#include "support/child_process.h"
#include "support/python.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace Zorvan::Test {

struct ExampleTableRow {
  int channel = 0;
  double min = 0, max = 0, mean = 0, rms = 0, kilohertz = 0;
};

// The rows "CHn min max mean RMS frequency kHz" among the lines, in order.
inline std::vector<ExampleTableRow> exampleTableRows(const std::vector<std::string>& lines) {
  std::vector<ExampleTableRow> rows;
  for (const std::string& line : lines) {
    ExampleTableRow row;
    if (std::sscanf(line.c_str(), "CH%d %lf %lf %lf %lf %lf kHz", &row.channel, &row.min,
                    &row.max, &row.mean, &row.rms, &row.kilohertz) == 6)
      rows.push_back(row);
  }
  return rows;
}

// Checks that the rows are the four channels of a demo KXF that measured
// count samples at sampleRate on its 8-V range: each at the demo signal
// frequency, 2/5000 of the model's top block rate, with the mean and RMS
// that the channel's demo signal gives such a record
// (demo_signal_statistics.py), within a code of the 8-bit samples.
inline void expectDemoKxfSignals(const std::vector<ExampleTableRow>& rows, double sampleRate,
                                 uint64_t count) {
  constexpr int kChannels = 4;
  constexpr double kVoltTolerance = 0.02;
  ASSERT_EQ(rows.size(), static_cast<size_t>(kChannels));
  const double frequency = 2 * kxfDemoTopBlockRate() / 5000;
  std::istringstream oracle(runWords(pythonCommand(
      testDataPath("hw/demo_signal_statistics.py"),
      {std::to_string(kChannels), "8", std::to_string(sampleRate / frequency),
       std::to_string(count)})));
  for (int index = 0; index < kChannels; ++index) {
    const ExampleTableRow& row = rows[index];
    SCOPED_TRACE("CH" + std::to_string(row.channel));
    double meanMin = 0, meanMax = 0, rmsMin = 0, rmsMax = 0;
    ASSERT_TRUE(oracle >> meanMin >> meanMax >> rmsMin >> rmsMax);
    EXPECT_EQ(row.channel, index + 1);
    EXPECT_LT(row.min, row.mean);
    EXPECT_LT(row.mean, row.max);
    EXPECT_NEAR(row.kilohertz * 1e3, frequency, frequency * 0.01);
    EXPECT_GE(row.mean, meanMin - kVoltTolerance);
    EXPECT_LE(row.mean, meanMax + kVoltTolerance);
    EXPECT_GE(row.rms, rmsMin - kVoltTolerance);
    EXPECT_LE(row.rms, rmsMax + kVoltTolerance);
  }
}

}  // namespace Zorvan::Test
