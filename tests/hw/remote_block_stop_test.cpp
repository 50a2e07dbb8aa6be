// A remote block measurement stopped just as it ends: the instrument then
// refuses the stop, and the data ready it has posted must still reach the
// client, which must never keep the scope running when that data ready does
// not come. The server's side over a scriptable driver, the library's
// against a peer that refuses, and both through the simulated server with
// stops swept across the end of the block.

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

// --- the library: a data ready that never comes ---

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

  std::shared_ptr<Oscilloscope> m_device;
};

TEST_F(RemoteRefusedStop, TheScopeEndsTheRunWithTheDataReadyOrAfterTheBoundWithout) {
  struct Case {
    const char* what;
    bool dataReadyFollows;
    double timeoutScale;  // bounds the wait to 5 s times the scale
  };
  const Case cases[] = {
      // Its stop answers that it stopped nothing: the block ended by itself.
      {"the data ready follows the refusal", true, 2},
      {"the peer never sends it", false, 0.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Oscilloscope& device = openDevice();
    ASSERT_TRUE(startAnswered());
    Network::setTimeoutScaleForTests(c.timeoutScale);
    auto stopping = std::async(std::launch::async, [&device] { return device.stop(); });
    const std::vector<std::string> request = words(peer("next 20"));
    ASSERT_GE(request.size(), 6u) << "no stop came";
    ASSERT_EQ(request.at(1), std::to_string(ZVISS::Command::Stop));
    peer("error " + request.at(1) + " " + request.at(4) + " 1");
    if (c.dataReadyFollows)
      push(ZVISS::Command::DataFormat, build("format 0 1:-128:0:127:1"));
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the stop never returned";
    EXPECT_EQ(stopping.get(), !c.dataReadyFollows);
    ASSERT_FALSE(device.isRunning()) << "the run stayed open";
    EXPECT_EQ(device.isDataReady(), c.dataReadyFollows);
    Network::setTimeoutScaleForTests(1);
    ASSERT_TRUE(startAnswered()) << "the next start was refused";
    EXPECT_TRUE(answered([&device] { return device.stop(); }, "-"));
    m_device.reset();
    m_hardware.reset();
  }
}

// --- both, through the simulated server ---

class RemoteBlockStop : public RemoteScopeFixture {
protected:
  // Polls finer than eventually: a block takes a few milliseconds.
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
};

// Start, wait d, stop, with d swept from early in the block to past its end
// as the client sees it: whichever came first, the run has ended when the
// stop returns (with the block's data when the block ended first) and the
// next start works.
TEST_F(RemoteBlockStop, AStopSweptAcrossTheBlocksEndNeverLeavesItRunning) {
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
    const bool stopped = zorvan_hw_oscilloscope_stop(scope);
    ASSERT_FALSE(zorvan_hw_oscilloscope_is_running(scope)) << "the stop left it running";
    // A block stopped as it ends may still bring its data: both happened.
    if (!stopped) {
      EXPECT_TRUE(zorvan_hw_oscilloscope_is_data_ready(scope)) << "it ended without its data";
    }
  }
}

}  // namespace
