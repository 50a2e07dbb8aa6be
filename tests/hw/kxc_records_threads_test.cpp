#include "hw/kxc_measurement_world.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Zorvan;
using namespace Zorvan::Test;

TEST(KxcRecordThreads, ARefusedSecondPhaseRacingAStopEndsTheSequence) {
  // Kind 2 of the standard device data measures twice.
  KxcMeasurementRig rig;
  ASSERT_EQ(rig.scope->getCalibration().resistanceKind, 2);
  rig.sendEvents(false, true);
  rig.measurement.refuseStart(2);
  OscilloscopeSettings s = kxcMeasurementSettings(1e8, true, 12);
  s.linkTest = true;
  ASSERT_TRUE(rig.scope->start(s, false));
  std::thread stopper([&] { rig.scope->stop(); });
  const bool ended = rig.events.waitFor(Event::DataReady, 1, std::chrono::seconds(20));
  stopper.join();
  // A stop that came first ends the run before its data are ready; either
  // way the sequence is over, and it reports its end at most once.
  EXPECT_LE(rig.events.count(Event::DataReady), 1u);
  EXPECT_EQ(rig.scope->getLinkTestState(), 0u);
  (void)ended;
}

TEST(KxcRecordThreads, RecordsReadOnTheLoopWhileTheCallerReadsData) {
  KxcMeasurementRig rig;
  rig.sendEvents(false, true);
  rig.measurement.setScripts(
    {Instruments::KxcMeasurementModel::Script{std::vector<Instruments::KxcMeasurementModel::Segment>(3), 0, {}}});
  const OscilloscopeSettings s = kxcMeasurementSettings(1e8, false, 12, 1000, 3);
  std::vector<uint16_t> samples(100);
  void* buffers[1] = {samples.data()};
  for (int run = 0; run < 3; ++run) {
    ASSERT_TRUE(rig.scope->start(s, false));
    // Reads race the data-ready handler's record reads.
    while (rig.events.count(Event::DataReady) < static_cast<size_t>(run + 1)) {
      rig.scope->readData(buffers, 1, 0, 100);
      rig.scope->getMeasuredSegmentCount();
      std::this_thread::yield();
    }
  }
  SUCCEED();
}
