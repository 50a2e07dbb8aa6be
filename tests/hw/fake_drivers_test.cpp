// The shared fake drivers do what later tests rely on.

#include "combined/combi_sync_measurement_failed.h"
#include "hw/fakes/fake_hardware_oscilloscope.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

TEST(FakeHardwareOscilloscope, ScriptedRunControl) {
  FakeHardwareOscilloscope scope;
  OscilloscopeSettings settings;
  settings.recordLength = 5000;
  // With no handler installed yet, a start succeeds, and its settings can be read back afterwards.
  EXPECT_TRUE(scope.start(settings, false));
  EXPECT_EQ(scope.lastStartSettings().recordLength, 5000u);
  // The handler sees the initialise-only flag and decides by it: a real start throws, an
  // initialise-only start is refused with false. The two starts below take one branch each.
  scope.onStart([](const OscilloscopeSettings&, bool initialiseOnly) -> bool {
    if (!initialiseOnly)
      throw ECombiSyncMeasurementFailed("members out of step");
    return false;
  });
  EXPECT_THROW(scope.start(settings, false), ECombiSyncMeasurementFailed);
  EXPECT_FALSE(scope.start(settings, true));
  scope.onStop([] { return false; });
  EXPECT_FALSE(scope.stop());
  // The body only throws, so without the written return type the lambda would return void instead
  // of bool.
  scope.onForceTrigger([]() -> bool { throw std::runtime_error("lost"); });
  EXPECT_THROW(scope.forceTrigger(), std::runtime_error);
  // A call is recorded even when its handler throws or refuses, so the log holds all five in
  // order. The text in brackets is the initialise-only flag.
  EXPECT_EQ(scope.calls(), (std::vector<std::string>{"start(false)", "start(false)",
                                                     "start(true)", "stop", "forceTrigger"}));
  // Counting goes by the bare name, so both start(false) entries and the start(true) entry match.
  EXPECT_EQ(scope.countCalls("start"), 3u);
}

TEST(FakeHardwareOscilloscope, ReadsRawDataInTheChannelsTypeAndCanFallShort) {
  FakeHardwareOscilloscope scope;
  scope.setChannelData(0, fakeChannelData<uint16_t>(DataRawType::UInt16, {10, 11, 12, 13, 14},
                                                    0, 32768, 65535));
  scope.setChannelData(1, fakeChannelData<int8_t>(DataRawType::Int8, {-1, -2, -3, -4, -5}, -128,
                                                  0, 127));
  // Each buffer must have the element type set for its channel, since getData takes them as
  // untyped pointers.
  std::vector<uint16_t> first(5, 0);
  std::vector<int8_t> second(5, 0);
  void* buffers[] = {first.data(), second.data()};
  // Ten samples are asked for from index 1, but only 4 of the 5 remain. The last element of each
  // buffer keeps its initial 0.
  EXPECT_EQ(scope.getData(buffers, 2, 1, 10), 4u);
  EXPECT_EQ(first, (std::vector<uint16_t>{11, 12, 13, 14, 0}));
  EXPECT_EQ(second, (std::vector<int8_t>{-2, -3, -4, -5, 0}));
  scope.setDataLimit(2);
  // A null entry leaves that channel out of the read.
  void* onlySecond[] = {nullptr, second.data()};
  EXPECT_EQ(scope.getData(onlySecond, 2, 0, 5), 2u);
  // Index 7 lies past the 5 samples, so nothing is delivered and the result is 0.
  EXPECT_EQ(scope.getData(onlySecond, 2, 7, 5), 0u);
  EXPECT_EQ(scope.getDataRawType(1), DataRawType::Int8);
  EXPECT_EQ(scope.getDataRawValueZero(0), 32768);
  EXPECT_EQ(scope.getDataRawValueMin(1), -128);
}

TEST(FakeHardwareOscilloscope, ReportsTheScriptedMeasurement) {
  FakeHardwareOscilloscope scope;
  scope.setTriggerCause({.forced = true, .channels = {1}, .inputs = {0x300100}});
  scope.setValidPreSampleCount(1500);
  scope.setMeasuredSegmentCount(3);
  scope.setLinkTestData(std::vector<uint8_t>{1, 2});
  EXPECT_TRUE(scope.isForceTriggered());
  EXPECT_FALSE(scope.isTimeoutTriggered());
  EXPECT_TRUE(scope.isChannelTriggered(1));
  EXPECT_FALSE(scope.isChannelTriggered(0));
  EXPECT_TRUE(scope.isTriggerInputTriggered(0x300100));
  EXPECT_EQ(scope.getValidPreSampleCount(), 1500u);
  EXPECT_EQ(scope.getMeasuredSegmentCount(), 3u);
  // This must stop the test on null, because the next line dereferences the pointer.
  ASSERT_NE(scope.getLinkTestData(), nullptr);
  EXPECT_EQ(*scope.getLinkTestData(), (std::vector<uint8_t>{1, 2}));
}

TEST(FakeStreamScope, StreamsOnlyAndDeliversWhatTheTestHandsIt) {
  FakeStreamScope scope(1);
  EXPECT_EQ(scope.getCapabilities().measureModes, 1u);
  std::mutex mutex;
  std::vector<Event> events;
  scope.eventSignal.connect([&](Event event, uint32_t) {
    std::lock_guard lock(mutex);
    events.push_back(event);
  });
  scope.deliverChunk({fakeChannelData<int16_t>(DataRawType::Int16, {7, 8, 9}, -32768, 0, 32767)});
  scope.deliverOverflow();
  // Both events must have reached the handler before the list is compared, so this wait comes
  // ahead of the checks.
  scope.waitForEvents();
  std::vector<int16_t> samples(3);
  void* buffers[] = {samples.data()};
  EXPECT_EQ(scope.getData(buffers, 1, 0, 3), 3u);
  EXPECT_EQ(samples, (std::vector<int16_t>{7, 8, 9}));
  std::lock_guard lock(mutex);
  EXPECT_EQ(events, (std::vector<Event>{Event::DataReady, Event::DataOverflow}));
}

}  // namespace
