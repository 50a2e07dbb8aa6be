// The trigger watchdog on real time: about two seconds per case.

#include "hw/wireless_supervised.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace Zorvan::Test {
namespace {

using namespace std::chrono_literals;

// Two of three members report: the watchdog gives up after its checks and
// ends the measurement; the late third report raises nothing more.
TEST(WirelessWatchdog, MissingMemberEndsTheMeasurement) {
  Supervised s({{1001}, {1002}, {1003}});
  ASSERT_TRUE(s.combination->start(wirelessSettings(*s.combination, MeasureMode::Block), false));
  s.reportTriggered(0);
  s.reportTriggered(1);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (s.count(Event::MeasurementEnded) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(s.count(Event::MeasurementEnded), 1u) << "watchdog never ended the measurement";
  s.reportTriggered(2);
  s.settle();
  EXPECT_EQ(s.count(Event::MeasurementEnded), 1u);
  EXPECT_EQ(s.count(Event::Triggered), 0u);
  s.combination->stop();
}

}  // namespace
}  // namespace Zorvan::Test
