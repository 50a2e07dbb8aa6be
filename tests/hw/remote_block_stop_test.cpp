// A remote block measurement whose stop the server refuses: the instrument
// refuses to stop a block that has just ended, and the data ready it has
// posted must still reach the client; the client's scope runs on after any
// refused stop until the run ends with its data ready, with a stop the
// server carries out, or with the scope's close. The server's side over a
// scriptable driver, the library's against a peer that refuses, and both
// through the simulated server, refusing every stop and with stops swept
// across the end of the block.

#include "devices/oscilloscope.h"
#include "hw/fakes/fake_hardware_oscilloscope.h"
#include "hw/remote_measurement_fixture.h"
#include "hw/remote_scope_fixture.h"
#include "network/request_timeouts.h"
#include "network/zviss_commands.h"
#include "network/zviss_start_payload.h"
#include "payload_reader.h"
#include "scope_measurement.h"
#include "support/gate.h"
#include "support/recorder.h"
#include "support/threads.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

using StopClock = std::chrono::steady_clock;

// --- the server: what its instrument posted goes out ---

int16_t answerServed(Simulators::ScopeMeasurement& measurement, uint32_t command,
                     const std::vector<uint8_t>& payload) {
  Simulators::PayloadReader reader(payload.data(), static_cast<uint32_t>(payload.size()));
  int16_t error = 0;
  measurement.answer(command, reader, error);
  return error;
}

TEST(ServedBlockStop, ARefusedStopSendsTheDataReadyItsInstrumentPostedAStoppedOneNothing) {
  struct Case {
    const char* what;
    bool driverStops;
    std::vector<uint32_t> sent;  // before the marker
  };
  constexpr uint32_t kMarker = 0;
  const Case cases[] = {
      {"the block ended first: refused", false, {ZVISS::Command::DataFormat}},
      {"stopped: its late event is dropped", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Outlives the driver, whose loop it is sent from.
    Recorder<uint32_t> sent;
    const auto scope = std::make_shared<FakeHardwareOscilloscope>(fakeCapabilities(1));
    const auto measurement = Simulators::ScopeMeasurement::create(
        scope, [&sent](uint32_t command, const std::vector<uint8_t>&) { sent.add(command); },
        1000, false);
    ASSERT_EQ(answerServed(*measurement, ZVISS::Command::Start,
                           ZVISS::packStartPayload(wireSettingsFor(1), scope->getCapabilities())),
              0);
    // The block's data ready is posted as the stop comes in, and the loop
    // reaches it only once the stop is answered.
    const auto answeredStop = std::make_shared<Gate>();
    scope->post([answeredStop] { answeredStop->waitFor(std::chrono::seconds(20)); });
    scope->onStop([&scope, &c] {
      scope->postDataReady();
      return c.driverStops;
    });
    EXPECT_EQ(answerServed(*measurement, ZVISS::Command::Stop, {}), c.driverStops ? 0 : 1);
    answeredStop->open();
    // Handled after the data ready on the driver's loop.
    scope->post([&sent] { sent.add(kMarker); });
    std::vector<uint32_t> expected = c.sent;
    expected.push_back(kMarker);
    ASSERT_TRUE(sent.waitForCount(expected.size())) << "the driver's loop never came round";
    EXPECT_EQ(sent.values(), expected);
  }
}

// --- the library: a refused stop changes nothing ---

class RemoteRefusedStop : public RemoteMeasurementPeer {
protected:
  void TearDown() override {
    // A case that failed may leave the scope running: its closing stop,
    // which nobody answers, then gives up soon.
    Network::setTimeoutScaleForTests(0.01);
    m_device.reset();
    RemoteMeasurementPeer::TearDown();
  }

  // A device object over the remote driver, channel 0 measuring blocks.
  Oscilloscope& openDevice() {
    openHardware("channels=1");
    m_device = AbstractDevice::create<Oscilloscope>(m_hardware, false);
    m_device->setMeasureMode(MeasureMode::Block);
    m_device->getChannel(0)->setEnabled(true);
    return *m_device;
  }

  // Starts, the peer agreeing; false when the device refused to start.
  bool startAnswered() {
    if (m_device->isRunning())
      return false;
    return answered(
        [this] {
          m_device->start();
          return true;
        },
        "-");
  }

  // Stops with the peer's answer ("-" or "error N"); the stop's result.
  bool stopAnswered(const std::string& answer) {
    return answered([this] { return m_device->stop(); }, answer);
  }

  std::shared_ptr<Oscilloscope> m_device;
};

// The data ready may come right after the refusal (the block had ended as
// the stop came) or never (the server measures on): the stop answers false
// at once either way, and until the run ends the scope runs and refuses a
// start.
TEST_F(RemoteRefusedStop, TheRunGoesOnToItsDataReadyOrAStopTheServerCarriesOut) {
  enum class End { DataReady, CarriedStop };
  struct Case {
    const char* what;
    End end;
  };
  const Case cases[] = {
      {"the block's data ready follows the refusal", End::DataReady},
      {"none comes; a later stop is carried out", End::CarriedStop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Oscilloscope& device = openDevice();
    ASSERT_TRUE(startAnswered());
    EXPECT_FALSE(stopAnswered("error 1")) << "a refused stop was reported as done";
    ASSERT_TRUE(device.isRunning()) << "a refused stop ended the run";
    EXPECT_FALSE(device.isDataReady());
    EXPECT_THROW(device.start(), Oscilloscope::EMeasurementRunning);
    if (c.end == End::DataReady) {
      push(ZVISS::Command::DataFormat, build("format 0 1:-128:0:127:1"));
      ASSERT_TRUE(eventually([&device] { return device.isDataReady(); }))
          << "the data ready after the refusal never reached the scope";
      EXPECT_FALSE(device.isRunning());
    } else {
      EXPECT_TRUE(stopAnswered("-"));
      EXPECT_FALSE(device.isRunning()) << "a stop the server carried out left it running";
      EXPECT_FALSE(device.isDataReady());
    }
    ASSERT_TRUE(startAnswered()) << "the start after the run's end was refused";
    EXPECT_TRUE(stopAnswered("-"));
    m_device.reset();
    m_hardware.reset();
  }
}

// --- both, through the simulated server ---

class RemoteBlockStop : public RemoteScopeFixture {
protected:
  // Polls finer than eventually: a block takes a few milliseconds. The
  // bound is for a data ready already on its way.
  static bool becomesDataReady(uint32_t scope) {
    const auto end = StopClock::now() + std::chrono::seconds(20);
    while (!zorvan_hw_oscilloscope_is_data_ready(scope)) {
      if (StopClock::now() > end)
        return false;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
  }

  // The median time from a start to its data ready here, with this build
  // and this load.
  static StopClock::duration blockDuration(uint32_t scope) {
    std::vector<StopClock::duration> taken;
    for (int i = 0; i < 9; ++i) {
      const auto began = StopClock::now();
      if (!zorvan_hw_oscilloscope_start(scope) || !becomesDataReady(scope))
        throw std::runtime_error("a block did not measure");
      taken.push_back(StopClock::now() - began);
    }
    std::nth_element(taken.begin(), taken.begin() + 4, taken.end());
    return taken[4];
  }

  struct Stopped {
    bool done;
    int32_t status;  // of the stopping thread
  };

  // A stop is one request, bounded by the library's request time-out: one
  // that waits longer waits for something no answer brings.
  static Stopped stopReturning(uint32_t scope) {
    auto stopping = std::async(std::launch::async, [scope] {
      const bool done = zorvan_hw_oscilloscope_stop(scope);
      return Stopped{done, zorvan_hw_get_last_status()};
    });
    return getWithin(stopping, kStopBound, "a stop");
  }

  static constexpr std::chrono::seconds kStopBound{60};
};

// The server refuses every stop while a block waits for a trigger that only
// a force brings, as long as the caller likes: each refused stop answers
// false at once and leaves the run as it was, and the run ends only as the
// caller ends it.
TEST_F(RemoteBlockStop, AServerRefusingEveryStopLeavesTheRunUntilItEnds) {
  enum class End { ForcedDataReady, CarriedStop, Closed };
  struct Case {
    const char* what;
    End end;
  };
  // Closed last: the server's instrument measures on after its client left.
  const Case cases[] = {
      {"a forced trigger ends the block with its data", End::ForcedDataReady},
      {"a stop the server carries out", End::CarriedStop},
      {"the scope is closed", End::Closed},
  };
  const uint32_t item = shareRemote(kKxf);
  m_simulated->respondWithError(ZVISS::Command::Stop, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t scope = open(item);
    ASSERT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
    configureBlock(scope, 1000);
    // No trigger source and no time-out.
    zorvan_hw_oscilloscope_trigger_set_timeout(scope, -1);
    ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
    const Stopped refused = stopReturning(scope);
    EXPECT_FALSE(refused.done) << "a stop the server refused was reported as done";
    EXPECT_EQ(refused.status, ZORVAN_HW_STATUS_UNSUCCESSFUL);
    ASSERT_TRUE(zorvan_hw_oscilloscope_is_running(scope)) << "a refused stop ended the run";
    EXPECT_FALSE(zorvan_hw_oscilloscope_is_data_ready(scope));
    EXPECT_FALSE(zorvan_hw_oscilloscope_start(scope));
    EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_MEASUREMENT_RUNNING);
    switch (c.end) {
      case End::ForcedDataReady: {
        ASSERT_TRUE(zorvan_hw_oscilloscope_force_trigger(scope)) << zorvan_hw_get_last_status_str();
        ASSERT_TRUE(becomesDataReady(scope)) << "the block's data ready never came";
        EXPECT_FALSE(zorvan_hw_oscilloscope_is_running(scope));
        std::vector<float> samples(1000);
        float* buffers[] = {samples.data()};
        EXPECT_EQ(zorvan_hw_oscilloscope_get_data(scope, buffers, 1, 0, samples.size()), 1000u)
            << zorvan_hw_get_last_status_str();
        break;
      }
      case End::CarriedStop:
        m_simulated->answerNormally(ZVISS::Command::Stop);
        EXPECT_TRUE(stopReturning(scope).done);
        EXPECT_FALSE(zorvan_hw_oscilloscope_is_running(scope));
        EXPECT_FALSE(zorvan_hw_oscilloscope_is_data_ready(scope));
        m_simulated->respondWithError(ZVISS::Command::Stop, 1);
        break;
      case End::Closed:
        break;
    }
    // A scope closed while it runs sends one more stop, refused as well;
    // the close ends the run all the same, and waits for no data ready.
    expectReturnsWithin(kStopBound, [scope] { zorvan_hw_object_close(scope); }, "a close");
    std::erase(m_handles, scope);
  }
}

// Start, wait d, stop, with d swept from early in the block to past its end
// as the client sees it. A stop the server carries out ends the run; one it
// refuses (the block had ended) answers false and is followed by the block's
// data ready, which ends the run with its data. Either way the next start
// works.
TEST_F(RemoteBlockStop, AStopSweptAcrossTheBlocksEndEndsEveryRun) {
  const uint32_t scope = open(shareRemote(kKxf));
  ASSERT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
  configureBlock(scope, 1000);
  const StopClock::duration block = blockDuration(scope);
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    const auto wait = block / 10 + block * round * 6 / (5 * kRounds);
    SCOPED_TRACE("round " + std::to_string(round) + ", stopped after " +
                 std::to_string(std::chrono::duration<double, std::micro>(wait).count()) +
                 " us of a block of " +
                 std::to_string(std::chrono::duration<double, std::micro>(block).count()) + " us");
    ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
    std::this_thread::sleep_for(wait);
    const uint64_t refusedBefore = m_simulated->refusalCount(ZVISS::Command::Stop);
    const bool stopped = stopReturning(scope).done;
    if (m_simulated->refusalCount(ZVISS::Command::Stop) != refusedBefore) {
      EXPECT_FALSE(stopped) << "a stop the server refused was reported as done";
    }
    if (!stopped) {
      ASSERT_TRUE(becomesDataReady(scope)) << "a stop not carried out, and no data ready came";
    }
    ASSERT_FALSE(zorvan_hw_oscilloscope_is_running(scope)) << "the run did not end";
  }
}

}  // namespace
