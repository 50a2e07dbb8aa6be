// The Oscilloscope across its threads: the caller's, the driver's event
// loop and the software time-out's. Runs under ThreadSanitizer too.

#include "devices/oscilloscope.h"
#include "hw/fakes/fake_hardware_oscilloscope.h"
#include "support/gate.h"
#include "support/tally.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

// Counts the data-ready events the caller's callback saw.
class DataReadyCounter : public Tally {
public:
  DataReadyCounter() : Tally(60s) {}
  void attach(Oscilloscope& device) {
    // add() runs on the thread that delivers the event, which may be the event loop or the
    // time-out thread.
    device.setEventCallback([this](Event event, uint32_t) {
      if (event == Event::DataReady)
        add();
    });
  }
};

// A driver whose instrument waits for ever, with a software time-out of 10 ms.
std::shared_ptr<FakeHardwareOscilloscope> timedOutScope() {
  auto scope = std::make_shared<FakeHardwareOscilloscope>();
  // With the instrument limited to 1 ms, the 10 ms requested on opening are beyond it and fall to
  // the software time-out.
  scope->installFakeVerify().timeoutMax = 0.001;
  return scope;
}

std::shared_ptr<Oscilloscope> openTimedOut(const std::shared_ptr<FakeHardwareOscilloscope>& scope) {
  auto device = AbstractDevice::create<Oscilloscope>(scope, false);
  device->setTriggerTimeout(0.01);
  EXPECT_EQ(device->getTriggerTimeout(), 0.01);
  EXPECT_EQ(device->getSettings().triggerTimeout, -1.0);
  return device;
}

TEST(OscilloscopeThreads, StartAndStopWhileTheDriverEmits) {
  auto scope = timedOutScope();
  auto device = openTimedOut(scope);
  std::atomic<bool> done{false};
  std::thread emitter([&] {
    while (!done.load()) {
      scope->postDataReady();
      scope->postMeasurementEnded();
      scope->waitForEvents();
    }
  });
  for (int i = 0; i < 300; ++i) {
    // An already running measurement is the one refusal accepted here; another exception would
    // still fail the test.
    try {
      device->start();
    } catch (const Oscilloscope::EMeasurementRunning&) {
    }
    // Some runs get a millisecond to meet the emitter's events, the others are stopped as soon as
    // they start.
    if (i % 3 == 0)
      std::this_thread::sleep_for(1ms);
    device->stop();
    uint8_t buffer[8];
    void* buffers[] = {buffer};
    device->getDataRaw(buffers, 1, 0, 4);
  }
  // The emitter uses the driver by reference and has to be joined before the locals go.
  done = true;
  emitter.join();
}

TEST(OscilloscopeThreads, ARunStartedRightAfterDataReadyIsForcedByItsOwnTimeOut) {
  auto scope = timedOutScope();
  // The forced trigger completes the run, as an instrument's would.
  scope->onForceTrigger([raw = scope.get()] {
    // Posting hands the event to the event loop, so it can overtake the end of the time-out that
    // forced it. The next start may then come while the old time-out is still finishing, and must
    // arm one of its own or the wait below fails.
    raw->postDataReady();
    return true;
  });
  auto device = openTimedOut(scope);
  DataReadyCounter counter;
  counter.attach(*device);
  for (int run = 1; run <= 60; ++run) {
    device->start();
    ASSERT_TRUE(counter.waitFor(run)) << "run " << run << " was never forced";
  }
}

TEST(OscilloscopeThreads, ADriverEmittingInsideForceTriggerParksTheTimeOut) {
  auto scope = timedOutScope();
  // Emits on the time-out thread itself.
  scope->onForceTrigger([raw = scope.get()] {
    raw->eventDataReady();
    return true;
  });
  auto device = openTimedOut(scope);
  DataReadyCounter counter;
  counter.attach(*device);
  for (int run = 1; run <= 20; ++run) {
    // The time-out thread may still be inside the force-trigger call here, so a start that waits
    // for it could hang; the limit turns this into a failure.
    expectReturnsWithin(60s, [&] { device->start(); }, "a start after a parked time-out");
    ASSERT_TRUE(counter.waitFor(run));
  }
  expectReturnsWithin(60s, [&] { device.reset(); }, "closing with a parked time-out");
}

// The caller closes its handle from inside its own event callback.
void expectClosingInCallbackEndsCleanly(const std::shared_ptr<FakeHardwareOscilloscope>& scope,
                                        const std::function<void()>& run) {
  auto device = openTimedOut(scope);
  auto destroyed = std::make_shared<Gate>();
  device->destroyed.connect([destroyed] { destroyed->open(); });
  // One shared slot holds the caller's handle, so that the callback can empty it. The callback
  // lives in the device and the slot holds the device; the swap also breaks this ring.
  auto held = std::make_shared<std::shared_ptr<Oscilloscope>>(std::move(device));
  auto mutex = std::make_shared<std::mutex>();
  (*held)->setEventCallback([held, mutex](Event event, uint32_t) {
    if (event != Event::DataReady)
      return;
    // Declared before the lock and so destroyed after it: the handle is let go with the mutex
    // free.
    std::shared_ptr<Oscilloscope> closing;
    std::lock_guard lock(*mutex);
    closing.swap(*held);
  });
  std::shared_ptr<Oscilloscope> starting;
  {
    std::lock_guard lock(*mutex);
    starting = *held;
  }
  // Unlocked: the callback may already run inside the start.
  starting->start();
  // The local handle would keep the device alive past the callback. Whichever of the two is
  // dropped last closes it.
  starting.reset();
  run();
  expectReturnsWithin(60s, [&] {
    destroyed->wait();
    AbstractDevice::waitForDeferredDestructions();
  }, "a device closed in its callback");
  EXPECT_EQ(scope->countCalls("stop"), 0u);  // the run had ended
}

TEST(OscilloscopeThreads, ClosingInTheDataReadyCallbackOnTheEventLoop) {
  auto scope = timedOutScope();
  scope->onForceTrigger([] { return false; });  // the instrument completes by itself
  expectClosingInCallbackEndsCleanly(scope, [&] {
    scope->postDataReady();
    scope->waitForEvents();
  });
}

TEST(OscilloscopeThreads, ClosingInTheDataReadyCallbackOnTheTimeOutThread) {
  auto scope = timedOutScope();
  scope->onForceTrigger([raw = scope.get()] {
    raw->eventDataReady();
    return true;
  });
  // Nothing to do here, as the 10 ms time-out brings the event by itself.
  expectClosingInCallbackEndsCleanly(scope, [] {});
}

TEST(OscilloscopeThreads, ClosingDuringARunningStream) {
  auto scope = std::make_shared<FakeStreamScope>();
  auto device = AbstractDevice::create<Oscilloscope>(scope, false);
  DataReadyCounter counter;
  counter.attach(*device);
  device->start();
  std::atomic<bool> done{false};
  const auto chunk = fakeChannelData(DataRawType::Int16, std::vector<int16_t>(64, 5), -32768, 0,
                                     32767);
  std::thread deliverer([&] {
    while (!done.load()) {
      scope->deliverChunk({chunk, chunk});
      // Waiting after each chunk keeps the queue from growing without bound.
      scope->waitForEvents();
    }
  });
  ASSERT_TRUE(counter.waitFor(5));
  // The reader holds a handle of its own, gone once it is joined, so the reset below drops the
  // last one the test has.
  std::thread reader([device] {
    std::vector<int16_t> samples(64);
    void* buffers[] = {samples.data(), nullptr};
    for (int i = 0; i < 100; ++i)
      device->getDataRaw(buffers, 2, 0, 64);
  });
  reader.join();
  // A chunk's event may hold the device a moment longer, and then it goes
  // on a thread of its own.
  auto destroyed = std::make_shared<Gate>();
  device->destroyed.connect([destroyed] { destroyed->open(); });
  expectReturnsWithin(60s, [&] {
    device.reset();
    destroyed->wait();
    AbstractDevice::waitForDeferredDestructions();
  }, "closing a running stream");
  // This run was still going, so closing has to stop the driver, and exactly once. Chunks keep
  // arriving during the close because the deliverer ends only afterwards.
  EXPECT_EQ(scope->countCalls("stop"), 1u);
  done = true;
  deliverer.join();
}

}  // namespace
