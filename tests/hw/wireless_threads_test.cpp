// The wireless combination under concurrent use: a caller's signal-level
// queries while measurements run and end, and starts and stops while a
// trigger watchdog runs.

#include "hw/wireless_supervised.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Zorvan::Test {
namespace {

TEST(WirelessThreads, SignalLevelPolledWhileMeasurementsRunAndEnd) {
  Supervised s({{1001}, {1002}, {1003}});
  s.bench.members[2]->module->setSignalLevel(-40);
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::thread poller([&] {
    while (!done) {
      uint32_t serial = 1003;
      double level = 0;
      uint32_t length = 8;
      if (s.combination->io(HardwareOscilloscopeCombinedWQMB::kSignalLevelCode,
                            reinterpret_cast<uint8_t*>(&serial), 4,
                            reinterpret_cast<uint8_t*>(&level), &length) == 0 &&
          level == -40.0)
        ++answered;
    }
  });
  for (int run = 0; run < 20; ++run) {
    ASSERT_TRUE(s.combination->start(wirelessSettings(*s.combination, MeasureMode::Block), false));
    for (size_t k = 0; k < 3; ++k)
      s.bench.members[k]->scope->postTriggered();
    s.reportDataReady();
    s.combination->stop();
  }
  done = true;
  poller.join();
  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(s.count(Event::Triggered), 20u);
  EXPECT_EQ(s.count(Event::DataReady), 20u);
}

TEST(WirelessThreads, StopAndStartWhileAWatchdogRuns) {
  Supervised s({{1001}, {1002}});
  for (int run = 0; run < 10; ++run) {
    ASSERT_TRUE(s.combination->start(wirelessSettings(*s.combination, MeasureMode::Block), false));
    s.reportTriggered(0);  // the watchdog now waits for the second member
    if (run % 2 == 0)
      s.combination->stop();
  }
  s.combination->stop();
  s.settle();
  // Every watchdog was ended long before its 2 s were up.
  EXPECT_EQ(s.count(Event::MeasurementEnded), 0u);
}

}  // namespace
}  // namespace Zorvan::Test
