// The Oscilloscope's measurement cycle over the fake drivers: runs and the
// events that end them, the status flags, force trigger and the software
// time-out, raw reads with the pre-sample gap and the driver's 32-bit
// limits, and LinkTest runs.

#include "devices/oscilloscope.h"
#include "hw/event_recorder.h"
#include "hw/fakes/fake_hardware_oscilloscope.h"
#include "support/gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

// Sample i holds i % 1000, so within the first 1000 samples a value is its own index, and a read
// from 0 that returns 99 at position 99 is known to start in the right place. The modulo keeps
// longer ramps inside int16_t.
std::vector<int16_t> ramp(size_t count) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i)
    samples[i] = static_cast<int16_t>(i % 1000);
  return samples;
}

// The test scripts the driver through scope while the device calls the same object, so what a test
// sets on the fake takes effect on the device's next call. SetUp opens a plain fake; a test that
// needs other capabilities or a derived driver calls open again, which replaces both pointers and
// attaches the recorder to the new device.
class Measurement : public ::testing::Test {
protected:
  void SetUp() override { open(std::make_shared<FakeHardwareOscilloscope>()); }
  void open(std::shared_ptr<FakeHardwareOscilloscope> fake, bool ignoreEvents = false) {
    scope = std::move(fake);
    device = AbstractDevice::create<Oscilloscope>(scope, ignoreEvents);
    events.attach(*device);
  }
  // Delivers the event and waits until the device has handled it.
  void deliver(void (FakeHardwareOscilloscope::*post)()) {
    (scope.get()->*post)();
    scope->waitForEvents();
  }
  // The buffer is filled with -1 first, so samples the read leaves alone cannot pass for ramp
  // values. The second entry is null, so the read also covers a channel that is asked for without
  // a buffer.
  uint64_t readRaw(uint64_t start, uint64_t count, std::vector<int16_t>& into) {
    into.assign(count, -1);
    void* buffers[] = {into.data(), nullptr};
    return device->getDataRaw(buffers, 2, start, count);
  }

  std::shared_ptr<FakeHardwareOscilloscope> scope;
  std::shared_ptr<Oscilloscope> device;
  EventRecorder events;
};

TEST_F(Measurement, ABlockRunBooksEveryMeasuredSegment) {
  scope->setChannelData(0, fakeChannelData(DataRawType::Int16, ramp(5000), -32768, 0, 32767));
  device->setSegmentCount(3);
  ASSERT_EQ(device->getSegmentCount(), 3u);
  // One data ready books as many reads as the driver has measured segments: three here, though the
  // event comes once.
  scope->setMeasuredSegmentCount(3);
  device->start();
  std::vector<int16_t> samples;
  EXPECT_EQ(readRaw(0, 100, samples), 0u);  // nothing booked yet, nothing taken
  deliver(&FakeHardwareOscilloscope::postDataReady);
  EXPECT_FALSE(device->isRunning());
  EXPECT_TRUE(device->isDataReady());
  for (int read = 0; read < 3; ++read)
    EXPECT_EQ(readRaw(0, 100, samples), 100u);
  EXPECT_EQ(samples[99], 99);
  EXPECT_FALSE(device->isDataReady());
  EXPECT_EQ(readRaw(0, 100, samples), 0u);
  // Five reads were made but three reached the driver: the one before the event and the one after
  // the last segment were turned away by the device itself.
  EXPECT_EQ(scope->countCalls("getData"), 3u);
  // A late second data ready of the ended run books nothing.
  deliver(&FakeHardwareOscilloscope::postDataReady);
  EXPECT_FALSE(device->isDataReady());
  EXPECT_EQ(events.count(Event::DataReady), 1u);
}

TEST_F(Measurement, AStreamRunBooksEveryChunkAndKeepsRunning) {
  auto stream = std::make_shared<FakeStreamScope>();
  // The local pointer keeps the derived type, as scope is a pointer to the base and has no
  // deliverChunk.
  open(stream);
  device->start();
  const auto chunk = fakeChannelData(DataRawType::Int16, ramp(1000), -32768, 0, 32767);
  stream->deliverChunk({chunk, chunk});
  stream->deliverChunk({chunk, chunk});
  stream->waitForEvents();
  EXPECT_TRUE(device->isRunning());
  std::vector<int16_t> samples;
  EXPECT_EQ(readRaw(0, 1000, samples), 1000u);
  EXPECT_EQ(readRaw(0, 1000, samples), 1000u);
  // Two chunks were booked and each read took one, so the third finds nothing although the run
  // goes on.
  EXPECT_EQ(readRaw(0, 1000, samples), 0u);
  EXPECT_EQ(events.count(Event::DataReady), 2u);
  // The run is still active here, so it is the stream mode that refuses the forced trigger.
  EXPECT_FALSE(device->forceTrigger());
  EXPECT_TRUE(device->stop());
  EXPECT_FALSE(device->isRunning());
}

TEST_F(Measurement, OverflowAndTriggerFireOncePerRun) {
  deliver(&FakeHardwareOscilloscope::postTriggered);  // not running: dropped
  EXPECT_FALSE(device->isTriggered());
  for (int run = 0; run < 2; ++run) {
    device->start();
    // In the second round these two checks show that a start clears the flags the previous run
    // left set.
    EXPECT_FALSE(device->isTriggered());
    EXPECT_FALSE(device->isDataOverflow());
    // Both events are posted twice in a run but count once: four posts over two runs give the two
    // events of each kind expected below. The trigger posted before the first start is not among
    // them.
    for (int i = 0; i < 2; ++i) {
      scope->postDataOverflow();
      scope->postTriggered();
    }
    scope->waitForEvents();
    EXPECT_TRUE(device->isTriggered());
    EXPECT_TRUE(device->isDataOverflow());
    EXPECT_TRUE(device->stop());
  }
  EXPECT_EQ(events.count(Event::DataOverflow), 2u);
  EXPECT_EQ(events.count(Event::Triggered), 2u);
  // The cause is set after the last run has ended and is still reported, so the device asks the
  // driver for it and does not keep it from the trigger event.
  scope->setTriggerCause({.timeout = true, .forced = true});
  EXPECT_TRUE(device->isTimeoutTriggered());
  EXPECT_TRUE(device->isForceTriggered());
}

TEST_F(Measurement, TheInstrumentEndingARunStopsItAndBooksItsSegments) {
  device->setSegmentCount(4);
  device->start();
  // Fewer segments are measured than the four asked for; the reads below must follow the measured
  // count, giving two reads and then nothing.
  scope->setMeasuredSegmentCount(2);
  deliver(&FakeHardwareOscilloscope::postMeasurementEnded);
  EXPECT_FALSE(device->isRunning());
  // The test never called stop: the device stops the driver itself when the instrument reports the
  // end.
  EXPECT_EQ(scope->countCalls("stop"), 1u);
  EXPECT_EQ(events.count(Event::MeasurementEnded), 1u);
  std::vector<int16_t> samples;
  scope->setChannelData(0, fakeChannelData(DataRawType::Int16, ramp(5000), -32768, 0, 32767));
  EXPECT_EQ(readRaw(0, 10, samples), 10u);
  EXPECT_EQ(readRaw(0, 10, samples), 10u);
  EXPECT_EQ(readRaw(0, 10, samples), 0u);

  // A driver that cannot stop still ends the run.
  scope->onStop([] { return false; });
  device->start();
  deliver(&FakeHardwareOscilloscope::postMeasurementEnded);
  EXPECT_FALSE(device->isRunning());
  // And a refused stop by the caller leaves it running.
  device->start();
  EXPECT_FALSE(device->stop());
  EXPECT_TRUE(device->isRunning());
  scope->onStop(nullptr);
  EXPECT_TRUE(device->stop());
}

TEST_F(Measurement, ForceTriggerNeedsARunningBlockWithATimeOut) {
  EXPECT_FALSE(device->forceTrigger());
  device->setTriggerTimeout(0);
  device->start();
  // A time-out of 0 refuses the forced trigger even though a block is running.
  EXPECT_FALSE(device->forceTrigger());
  device->stop();
  device->setTriggerTimeout(1);
  device->start();
  scope->onForceTrigger([] { return false; });
  EXPECT_FALSE(device->forceTrigger());
  scope->onForceTrigger(nullptr);
  EXPECT_TRUE(device->forceTrigger());
  deliver(&FakeHardwareOscilloscope::postTriggered);
  EXPECT_FALSE(device->forceTrigger());
  // Five calls were made and two got as far as the driver: the one it refused and the one it
  // accepted. The idle, zero time-out and already triggered cases are answered by the device
  // alone.
  EXPECT_EQ(scope->countCalls("forceTrigger"), 2u);
}

TEST_F(Measurement, AShortSoftwareTimeOutForcesTheTrigger) {
  auto fake = std::make_shared<FakeHardwareOscilloscope>();
  // The driver's longest time-out is 10 ms, so the 50 ms set below is more than it can do. Its
  // setting becomes -1 and the device times the wait itself, then calls forceTrigger on the
  // driver.
  fake->installFakeVerify().timeoutMax = 0.01;
  open(fake);
  device->setTriggerTimeout(0.05);
  ASSERT_EQ(device->getSettings().triggerTimeout, -1.0);
  // Shared with the script, which the fixture's fake still holds after this function's locals are
  // gone.
  auto forced = std::make_shared<Gate>();
  scope->onForceTrigger([forced] {
    forced->open();
    return true;
  });
  device->start();
  // The wait ends as soon as the trigger is forced; 60 s only bounds a failing run.
  EXPECT_TRUE(forced->waitFor(60s));
  EXPECT_TRUE(device->stop());
}

TEST_F(Measurement, EarthLockErrorsSwitchTheChannelsLockOff) {
  OscilloscopeCapabilities capabilities = fakeCapabilities();
  capabilities.channels[1].hasEarthLock = true;
  open(std::make_shared<FakeHardwareOscilloscope>(capabilities));
  device->getChannel(1)->setEarthLockEnabled(true);
  ASSERT_TRUE(device->getChannel(1)->getEarthLockEnabled());
  scope->postEarthLockError(7);  // no such channel: passed on all the same
  scope->postEarthLockError(1);
  scope->waitForEvents();
  EXPECT_FALSE(device->getChannel(1)->getEarthLockEnabled());
  EXPECT_EQ(events.received(), (std::vector<std::pair<Event, uint32_t>>{
                                   {Event::EarthLockError, 7}, {Event::EarthLockError, 1}}));
}

TEST_F(Measurement, IgnoredHardwareEventsBookNothing) {
  open(std::make_shared<FakeHardwareOscilloscope>(), true);
  device->start();
  deliver(&FakeHardwareOscilloscope::postDataReady);
  deliver(&FakeHardwareOscilloscope::postTriggered);
  // A data ready that was handled would have ended this block run, so still running shows that the
  // event was dropped.
  EXPECT_TRUE(device->isRunning());
  EXPECT_FALSE(device->isDataReady());
  EXPECT_TRUE(events.received().empty());
}

TEST_F(Measurement, ReadsFillTheSamplesBeforeTheFirstValidPreSample) {
  std::vector<uint16_t> codes(5000, 40000);
  scope->setChannelData(0, fakeChannelData(DataRawType::UInt16, codes, 0, 32768, 65535));
  device->getChannel(0)->setAutoRanging(false);  // every run keeps 80 V
  // Half of the 5000 samples are pre-samples, 2500, and 1000 of them are valid. The gap is
  // therefore the first 2500 - 1000 = 1500 samples, and the driver is asked for the remaining 3500
  // from 1500 on.
  device->setPreSampleRatio(0.5);
  scope->setValidPreSampleCount(1000);
  device->start();
  deliver(&FakeHardwareOscilloscope::postDataReady);
  std::vector<uint16_t> raw(5000, 1);
  void* buffers[] = {raw.data()};
  // The starts are in the call list too; clearing it leaves the read's own calls for the exact
  // comparison.
  scope->clearCalls();
  EXPECT_EQ(device->getDataRaw(buffers, 1, 0, 5000), 5000u);
  EXPECT_EQ(scope->calls(), std::vector<std::string>{"getData(1,1500,3500)"});
  // The gap holds 32768, the code for zero in this unsigned format, and not 0, which would be the
  // lowest code.
  EXPECT_EQ(std::count(raw.begin(), raw.begin() + 1500, 32768), 1500);
  EXPECT_EQ(std::count(raw.begin() + 1500, raw.end(), 40000), 3500);

  // A request that ends inside the gap never reaches the driver.
  device->start();
  deliver(&FakeHardwareOscilloscope::postDataReady);
  scope->clearCalls();
  // Samples 100 to 299 all lie before 1500. The full count of 200 is still returned, as the gap
  // was filled.
  EXPECT_EQ(device->getDataRaw(buffers, 1, 100, 200), 200u);
  EXPECT_TRUE(scope->calls().empty());

  // The float read writes zeros there.
  device->start();
  deliver(&FakeHardwareOscilloscope::postDataReady);
  std::vector<float> values(5000, 7.0f);
  float* floats[] = {values.data()};
  EXPECT_EQ(device->getData(floats, 1, 0, 5000), 5000u);
  EXPECT_EQ(std::count(values.begin(), values.begin() + 1500, 0.0f), 1500);
  // Code 40000 lies 7232 above the zero code 32768, and 7232 / 32768 of the 80 V range is 17.65625
  // V.
  EXPECT_FLOAT_EQ(values[1500], 7232.0f / 32768.0f * 80.0f);

  // More valid pre-samples than asked for leave no gap.
  scope->setValidPreSampleCount(3000);
  device->start();
  deliver(&FakeHardwareOscilloscope::postDataReady);
  scope->clearCalls();
  EXPECT_EQ(device->getDataRaw(buffers, 1, 0, 5000), 5000u);
  EXPECT_EQ(scope->calls(), std::vector<std::string>{"getData(1,0,5000)"});
}

TEST_F(Measurement, ReadsStayInsideTheRecord) {
  scope->setChannelData(0, fakeChannelData(DataRawType::Int16, ramp(5000), -32768, 0, 32767));
  std::vector<int16_t> samples;
  // Start at the end, a count that runs over it, the largest count and the largest start. In the
  // last case start + count wraps to 0, so comparing the sum with the record length would let it
  // through.
  for (const auto& [start, count, expected] :
       std::vector<std::tuple<uint64_t, uint64_t, uint64_t>>{
           {5000, 10, 0}, {4990, 100, 10}, {0, UINT64_MAX, 5000}, {UINT64_MAX, 1, 0}}) {
    SCOPED_TRACE(start);
    // Even a read that returns 0 uses up its measurement, so every case needs a run of its own.
    device->start();
    deliver(&FakeHardwareOscilloscope::postDataReady);
    samples.assign(5000, 0);
    void* buffers[] = {samples.data()};
    EXPECT_EQ(device->getDataRaw(buffers, 1, start, count), expected);
    EXPECT_FALSE(device->isDataReady());  // the read took its measurement
  }
  // Disabled channels and missing buffers are skipped; no channel reads nothing.
  device->start();
  deliver(&FakeHardwareOscilloscope::postDataReady);
  EXPECT_EQ(device->getDataRaw(nullptr, 2, 0, 10), 0u);
  device->start();
  deliver(&FakeHardwareOscilloscope::postDataReady);
  void* none[] = {samples.data()};
  EXPECT_EQ(device->getDataRaw(none, 0, 0, 10), 0u);
}

TEST_F(Measurement, RecordsBeyond32BitsAreNeverReadAtATruncatedStart) {
  OscilloscopeCapabilities capabilities = fakeCapabilities();
  // Raised so that the record length set below is not cut down; the assertion after it makes sure
  // that it was kept.
  capabilities.recordLengthMax[MeasureMode::Block] = uint64_t{1} << 33;
  open(std::make_shared<FakeHardwareOscilloscope>(capabilities));
  device->setRecordLength(uint64_t{1} << 33);
  ASSERT_EQ(device->getRecordLength(), uint64_t{1} << 33);
  int16_t sample = 0;
  void* buffers[] = {&sample};
  scope->clearCalls();
  device->start();
  deliver(&FakeHardwareOscilloscope::postDataReady);
  // The driver takes a 32-bit start. Cut to 32 bits, 2^32 + 5 would become 5 and deliver samples
  // from the wrong place, so the device returns nothing and leaves the driver alone.
  EXPECT_EQ(device->getDataRaw(buffers, 1, (uint64_t{1} << 32) + 5, 1), 0u);
  device->start();
  deliver(&FakeHardwareOscilloscope::postDataReady);
  device->getDataRaw(buffers, 1, 4294967286u, 100);
  EXPECT_EQ(scope->countCalls("getData"), 1u);
  // The start is 2^32 - 10 and the end is held at 2^32 - 1, so 9 of the 100 samples are asked for.
  EXPECT_EQ(scope->countCalls("getData(1,4294967286,9)"), 1u);
}

// A driver whose reads fail for want of memory.
class OutOfMemoryReadScope : public FakeHardwareOscilloscope {
public:
  uint32_t getData(void* const*, uint16_t, uint32_t, uint32_t) override { throw std::bad_alloc(); }
};

TEST_F(Measurement, ReadsReportFailuresAsNoData) {
  open(std::make_shared<OutOfMemoryReadScope>());
  std::vector<int16_t> samples;
  std::vector<float> values(10);
  float* floats[] = {values.data()};
  device->start();
  deliver(&FakeHardwareOscilloscope::postDataReady);
  EXPECT_EQ(readRaw(0, 10, samples), 0u);
  // A read with nothing booked returns 0 as well; the new run makes sure that the second 0 comes
  // from the exception.
  device->start();
  deliver(&FakeHardwareOscilloscope::postDataReady);
  EXPECT_EQ(device->getData(floats, 1, 0, 10), 0u);
}

TEST_F(Measurement, LinkTestRuns) {
  EXPECT_THROW(device->startLinkTest(), Oscilloscope::ENoLinkTestSupport);
  OscilloscopeCapabilities capabilities = fakeCapabilities(3);
  // Channels 0 and 2 can do a LinkTest and channel 1 cannot, so the selections below can tell a
  // missing ability from a channel that was not selected.
  capabilities.channels[0].hasLinkTest = true;
  capabilities.channels[2].hasLinkTest = true;
  open(std::make_shared<FakeHardwareOscilloscope>(capabilities));
  ASSERT_TRUE(device->hasLinkTest());
  scope->setLinkTestData(std::vector<uint8_t>{1, 0, 2});
  EXPECT_EQ(device->getLinkTestData(), nullptr);
  device->startLinkTest();
  EXPECT_THROW(device->startLinkTest(), Oscilloscope::EMeasurementRunning);
  EXPECT_TRUE(scope->lastStartSettings().linkTest);
  deliver(&FakeHardwareOscilloscope::postDataReady);
  EXPECT_TRUE(device->isLinkTestCompleted());
  // The driver posts the same data ready as for a measurement, but in a LinkTest run it becomes
  // LinkTestCompleted and books no samples.
  EXPECT_FALSE(device->isDataReady());
  EXPECT_EQ(events.received(),
            (std::vector<std::pair<Event, uint32_t>>{{Event::LinkTestCompleted, 0}}));
  const std::vector<uint8_t>* results = device->getLinkTestData();
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(*results, (std::vector<uint8_t>{1, 0, 2}));
  // The results are handed out once; a second call finds none until another LinkTest has
  // completed.
  EXPECT_EQ(device->getLinkTestData(), nullptr);

  EXPECT_THROW(device->startLinkTestEx({false, false, false}), Oscilloscope::ENoActiveChannels);
  // The selection may be shorter than the channel list: channel 2 has no entry and counts as not
  // selected.
  device->startLinkTestEx({true, true});
  const OscilloscopeSettings started = scope->lastStartSettings();
  EXPECT_TRUE(started.channels[0].enabled);
  EXPECT_FALSE(started.channels[1].enabled);  // no LinkTest on it
  EXPECT_FALSE(started.channels[2].enabled);  // beyond the selection
  // The selection went into the settings of that start alone; the channels the user enabled stay
  // as they were.
  EXPECT_EQ(device->getEnabledChannels(), (std::vector<bool>{true, true, true}));
  EXPECT_TRUE(device->stop());

  // A measurement after it is no LinkTest.
  device->start();
  EXPECT_FALSE(scope->lastStartSettings().linkTest);
  deliver(&FakeHardwareOscilloscope::postDataReady);
  EXPECT_TRUE(device->isDataReady());
}

}  // namespace
