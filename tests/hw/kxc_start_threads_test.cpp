#include "devices/io_arguments.h"
#include "hw/kxc_world.h"
#include "instruments/fx2/fx2_firmware_model.h"
#include "usb/kxc/device_model_kxc.h"
#include "usb/kxc/hardware_oscilloscope_kxc.h"
#include "usb/kxc/open_kxc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Stands in for the generator that shares the clock chip: it takes its own
// lock and talks to the same controller, as the real one does.
class ClockRestorerStandIn : public KxcClockRestorer {
public:
  explicit ClockRestorerStandIn(std::shared_ptr<FX2> controller) : m_controller(std::move(controller)) {}
  void restoreClock() override {
    std::lock_guard lock(m_mutex);
    ++m_restores;
    m_controller->i2cWriteRegisterU8(Instruments::KxcModel::clockChip, 230, 0x00);
  }
  // What the generator's own callers do meanwhile.
  void touch() {
    std::lock_guard lock(m_mutex);
    ++m_touches;
  }
  int restores() {
    std::lock_guard lock(m_mutex);
    return m_restores;
  }

private:
  std::shared_ptr<FX2> m_controller;
  std::mutex m_mutex;
  int m_restores = 0;
  int m_touches = 0;
};

TEST(KxcStartThreads, StartsRaceNeitherBusLinesNorTheGenerator) {
  KxcWorld world;
  // Starts race the bus lines and the generator here, not the measurement
  // events that follow a start.
  world.model.firmware()->setMeasurementScript(
      Instruments::Fx2FirmwareModel::MeasurementScript::silent());
  AbstractDeviceListItem::Hardware hardware;
  openKXC(world.openUsbio(), getUSBDeviceModelKXC(), hardware);
  auto scope = std::dynamic_pointer_cast<HardwareOscilloscopeKXC>(hardware.oscilloscope);
  ASSERT_TRUE(scope);
  ASSERT_TRUE(scope->isCombinable());
  auto restorer = std::make_shared<ClockRestorerStandIn>(scope->getController());
  scope->setGeneratorLink(restorer);

  std::atomic<bool> done{false};
  std::thread lines([&] {
    uint8_t level = 0;
    while (!done) {
      const uint8_t drive[2] = {0, level};
      scope->io(0x50009, drive, 2, nullptr, nullptr);
      const uint8_t port = 0;
      uint8_t out[1];
      uint32_t length = 1;
      scope->io(0x50008, &port, 1, out, &length);
      level ^= 1;
    }
  });
  std::thread generator([&] {
    while (!done)
      restorer->touch();
  });
  OscilloscopeSettings s;
  s.measureMode = MeasureMode::Block;
  s.resolution = 12;
  s.clockSource = 1;
  s.clockOutput = 2;
  s.recordLength = 1000;
  s.sampleRate = 1e8;
  s.segmentCount = 1;
  s.triggerTimeout = 1.0;
  s.channels.resize(2);
  s.channels[0].enabled = true;
  s.channels[0].coupling = 0;
  s.channels[0].rangeIndex = 4;
  s.channels[1].coupling = 0;
  s.channels[1].rangeIndex = 4;
  constexpr int kStarts = 6;
  int succeeded = 0;
  for (int i = 0; i < kStarts; ++i) {
    // A changed channel set sends the converter set-up, and with it the
    // generator's clock again.
    s.channels[1].enabled = (i & 1) != 0;
    succeeded += scope->start(s, false) ? 1 : 0;
  }
  done = true;
  lines.join();
  generator.join();
  EXPECT_EQ(succeeded, kStarts);
  EXPECT_EQ(restorer->restores(), kStarts);
}

}  // namespace
