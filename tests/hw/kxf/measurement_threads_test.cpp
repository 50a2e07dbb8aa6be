// The KXF driver's threads: a stop while the trigger of a long record is
// being handled, and EarthLock re-enabling while its event comes in.
#include "hw/kxf/kxf_driver_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

class KxfMeasurementThreadsTest : public KxfDriverFixture {
protected:
  void SetUp() override { ASSERT_EQ(openWith("kxf_canonical"), 0); }
};

TEST_F(KxfMeasurementThreadsTest, StopRacesTheTriggerOfALongRecord) {
  OscilloscopeSettings s;
  s.measureMode = MeasureMode::Block;
  s.resolution = 8;
  s.clockSource = 1;
  s.sampleRate = 1e8;
  s.recordLength = 100000;
  s.preSampleRatio = 0.5;
  s.triggerTimeout = 0.01;
  s.channels.resize(4);
  s.channels[0].enabled = true;
  s.channels[0].coupling = 0;
  s.channels[0].rangeIndex = 2;
  s.channels[0].triggerEnabled = true;
  s.channels[0].triggerKind = 0;
  s.channels[0].triggerCondition = 0;
  // Stop's waits for the handler run in real time: shortened, their bound
  // of about a second would be a few milliseconds on a loaded machine.
  waits.reset();
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(scope().start(s, false)) << round;
    ASSERT_EQ(scope().getAcquisitionPlan().acquisitionMode, 3u);
    std::thread trigger([this] { model->fireTrigger(); });
    // Either the trigger is not up yet, or stop waits until the handler
    // has taken it.
    EXPECT_TRUE(scope().stop()) << round;
    trigger.join();
    ASSERT_TRUE(waitForEvent(Event::Triggered, static_cast<size_t>(round) + 1)) << round;
  }
}

TEST_F(KxfMeasurementThreadsTest, EarthLockReenableRacesItsEvent) {
  std::atomic<bool> done{false};
  std::thread enabler([&] {
    while (!done.load())
      scope().setEarthLockEnabled(2, true);
  });
  for (int i = 0; i < 20; ++i)
    model->raiseEarthLock(0x04);
  // The enabler is joined before any assertion returns.
  const bool raised = waitForEvent(Event::EarthLockError, 1);
  done = true;
  enabler.join();
  ASSERT_TRUE(raised);
  // A last event on channel 0 comes after every earlier one has been
  // handled. Events of channel 2 raised before it may still be on their way
  // when it is raised, so the test waits for channel 0's own; none can
  // follow it, as the handler reads the channels the unit reports as it runs.
  model->raiseEarthLock(0x01);
  ASSERT_TRUE(waitForEventWith(Event::EarthLockError, 0));
  const auto all = seenEvents();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), (std::pair<Event, uint32_t>{Event::EarthLockError, 0}));
  for (size_t i = 0; i + 1 < all.size(); ++i)
    if (all[i].first == Event::EarthLockError) {
      EXPECT_EQ(all[i].second, 2u);
    }
}

}  // namespace
