#pragma once
// A test scope over the FX2 bases, opened on the in-process host against
// the family's FX2 firmware model, with the scope's events recorded.

#include "core/event.h"
#include "hw/usb_listed_device.h"
#include "hw/usb_test_scope_fx2.h"
#include "instruments/fx2/fx2_firmware_model.h"
#include "library/support_library_guard.h"
#include "usbsim/inprocess/hosts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Zorvan::Test {

class ScopeEventLog {
public:
  void add(Event event) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(event);
    m_changed.notify_all();
  }
  // False when fewer than count events of the kind came within ten seconds.
  bool waitFor(Event event, size_t count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
      return static_cast<size_t>(std::count(m_events.begin(), m_events.end(), event)) >= count;
    });
  }
  size_t count(Event event) const {
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(std::count(m_events.begin(), m_events.end(), event));
  }
  std::vector<Event> events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Event> m_events;
};

class TestScopeFixture : public testing::Test {
protected:
  static constexpr uint16_t productId = 0x0FE2;

  TestScopeFixture() { host->plug(model); }
  // An event being handled holds the scope too: its last release may come
  // after the test's and hand the destruction to a thread of its own, which
  // must end before the libraries and the bus go.
  ~TestScopeFixture() override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (TestScopeFX2::liveInstances.load() != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(TestScopeFX2::liveInstances.load(), 0) << "a test scope outlived its test";
    AbstractHardwareUSB::waitForDeferredDestructions();
  }

  std::shared_ptr<TestScopeFX2> open() {
    ListedUsbDevice listed(productId);
    if (listed.item() == nullptr)
      throw std::runtime_error("the simulated device was never listed");
    auto fx2 = std::make_shared<FX2>(std::make_shared<USBIO>(listed.item()));
    auto scope = makeUsbHardware<TestScopeFX2>(fx2);
    scope->eventSignal.connect([this](Event event, uint32_t) { log.add(event); });
    return scope;
  }

  // Settings of a measurement of the enabled channels.
  static OscilloscopeSettings settingsFor(uint32_t measureMode, const std::vector<bool>& enabled,
                                          uint64_t recordLength, uint8_t resolution = 16) {
    OscilloscopeSettings settings;
    settings.measureMode = measureMode;
    settings.resolution = resolution;
    settings.recordLength = recordLength;
    settings.sampleRate = 1e6;
    settings.channels.resize(TestScopeFX2::channelCount);
    for (size_t channel = 0; channel < enabled.size(); ++channel) {
      settings.channels[channel].enabled = enabled[channel];
      settings.channels[channel].coupling = 1;
    }
    return settings;
  }

  std::shared_ptr<Instruments::Fx2FirmwareModel> model =
    std::make_shared<Instruments::Fx2FirmwareModel>(ZORVAN_USB_VENDOR_ID, productId);
  std::unique_ptr<UsbSim::Host> host = UsbSim::makeHost("inprocess");
  SupportLibraryGuard libraries;
  ScopeEventLog log;
};

}  // namespace Zorvan::Test
