// The README's first example, run as its users run it: a demo KXF measures
// one triggered block, and every channel's printed frequency, mean and RMS
// are those of the demo's signal on that channel.
#include "hw/example_table.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace Zorvan;

namespace {

TEST(DemoMeasurementExample, PrintsEachChannelsDemoSignal) {
  Zorvan::Test::ChildProcess example({DEMO_MEASUREMENT_PROGRAM});
  std::vector<std::string> lines;
  while (auto line = example.readLine(std::chrono::seconds(60)))
    lines.push_back(*line);
  ASSERT_EQ(example.finish(), 0);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("Demo Kalvix KXF-1000QVRTW, serial number ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "10000 samples at 10 MS/s, triggered");
  Zorvan::Test::expectDemoKxfSignals(Zorvan::Test::exampleTableRows(lines), 10e6, 10000);
}

}  // namespace
