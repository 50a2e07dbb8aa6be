// The README's first example, run as its users run it: a demo KXF measures
// one triggered block, and every channel's printed frequency is the demo's
// signal frequency, 2/5000 of the model's top block rate.
#include "hw/kxf_demo_rate.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace Zorvan;

namespace {

TEST(DemoMeasurementExample, PrintsEachChannelAtTheDemoSignalFrequency) {
  Zorvan::Test::ChildProcess example({DEMO_MEASUREMENT_PROGRAM});
  std::vector<std::string> lines;
  while (auto line = example.readLine(std::chrono::seconds(60)))
    lines.push_back(*line);
  ASSERT_EQ(example.finish(), 0);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("Demo Kalvix KXF-1000QVRTW, serial number ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "10000 samples at 10 MS/s, triggered");

  const double expected = 2 * Zorvan::Test::kxfDemoTopBlockRate() / 5000;
  int channels = 0;
  for (const std::string& line : lines) {
    int number = 0;
    double min = 0, max = 0, mean = 0, rms = 0, kilohertz = 0;
    if (std::sscanf(line.c_str(), "CH%d %lf %lf %lf %lf %lf kHz", &number, &min, &max, &mean,
                    &rms, &kilohertz) != 6)
      continue;
    SCOPED_TRACE(line);
    EXPECT_EQ(number, ++channels);
    EXPECT_LT(min, mean);
    EXPECT_LT(mean, max);
    EXPECT_GT(rms, 0);
    EXPECT_NEAR(kilohertz * 1e3, expected, expected * 0.01);
  }
  EXPECT_EQ(channels, 4);
}

}  // namespace
