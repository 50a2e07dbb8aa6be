// A remote block measurement stopped just as it ends: the instrument then
// refuses the stop, and the data ready it has posted must still reach the
// client. The server's side over a scriptable driver.

#include "hw/fakes/fake_hardware_oscilloscope.h"
#include "hw/remote_measurement_fixture.h"
#include "network/zviss_commands.h"
#include "network/zviss_start_payload.h"
#include "payload_reader.h"
#include "scope_measurement.h"
#include "support/gate.h"
#include "support/recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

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

}  // namespace
