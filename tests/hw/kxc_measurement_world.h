#pragma once

// An opened KXC scope on the model with its measurement side: segment
// scripts, the events the scope emits, waits bounded and named.

#include "hw/kxc_world.h"
#include "instruments/kxc/kxc_measurement_model.h"
#include "support/child_process.h"
#include "support/python.h"
#include "usb/kxc/device_model_kxc.h"
#include "usb/kxc/hardware_oscilloscope_kxc.h"
#include "usb/kxc/open_kxc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Zorvan::Test {

// The events a scope emitted, in order, from its event loop.
class KxcEventLog {
public:
  void add(Event event) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(event);
    m_changed.notify_all();
  }
  std::vector<Event> events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  // Waits a generous bound for the n-th event of a kind; false: it never came.
  bool waitFor(Event event, size_t n, std::chrono::seconds bound = std::chrono::seconds(20)) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, bound, [&] {
      return static_cast<size_t>(std::count(m_events.begin(), m_events.end(), event)) >= n;
    });
  }
  size_t count(Event event) const {
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(std::count(m_events.begin(), m_events.end(), event));
  }

private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Event> m_events;
};

struct KxcMeasurementRig {
  // deviceData: the EEPROM image; empty for the standard KXC.
  explicit KxcMeasurementRig(const std::vector<uint8_t>& deviceData = {})
      : world(27, deviceData.empty() ? "device_data_kxc" : "") {
    if (!deviceData.empty())
      world.model.firmware()->setEeprom(deviceData);
    // No measurement events unless a test asks for them: a handler still
    // running when a test lets the scope go would end it on its own loop.
    sendEvents(false, false);
    openKXC(world.openUsbio(), getUSBDeviceModelKXC(), hardware);
    scope = std::dynamic_pointer_cast<HardwareOscilloscopeKXC>(hardware.oscilloscope);
    if (!scope)
      throw std::runtime_error("no KXC scope");
    scope->eventSignal.connect([this](Event event, uint32_t) { events.add(event); });
    owners = scope.use_count();
  }

  // An event handler holds the scope while it runs, so it would end on its
  // own loop if the test let it go first: wait (bounded) for the last one.
  ~KxcMeasurementRig() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (scope && scope.use_count() > owners && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Which events the firmware sends after each start.
  void sendEvents(bool triggered, bool dataReady) {
    Instruments::Fx2FirmwareModel::MeasurementScript script;
    if (!triggered)
      script.triggerEventAfter = std::nullopt;
    if (!dataReady)
      script.dataReadyEventAfter = std::nullopt;
    world.model.firmware()->setMeasurementScript(script);
  }

  // Starts and waits for the next data-ready event.
  void measure(const OscilloscopeSettings& settings) {
    const size_t before = events.count(Event::DataReady);
    ASSERT_TRUE(scope->start(settings, false)) << "start";
    ASSERT_TRUE(events.waitFor(Event::DataReady, before + 1)) << "no data ready after the start";
  }

  KxcEventLog events;  // outlives the scope, whose slots it receives
  KxcWorld world;
  Instruments::KxcMeasurementModel measurement{world.model};
  AbstractDeviceListItem::Hardware hardware;
  std::shared_ptr<HardwareOscilloscopeKXC> scope;
  long owners = 0;
};

// A block measurement of channel 0 and, when asked, channel 1 (4 V, DC).
inline OscilloscopeSettings kxcMeasurementSettings(double rate, bool channel1, uint8_t bits,
                                                   uint64_t recordLength = 1000,
                                                   uint32_t segments = 1,
                                                   double timeout = 1.0) {
  OscilloscopeSettings s;
  s.measureMode = MeasureMode::Block;
  s.resolution = bits;
  s.clockSource = 1;
  s.recordLength = recordLength;
  s.sampleRate = rate;
  s.segmentCount = segments;
  s.presamplesValid = true;
  s.preSampleRatio = 0.5;
  s.triggerTimeout = timeout;
  s.channels.resize(2);
  for (size_t c = 0; c < 2; ++c) {
    s.channels[c].coupling = 0;
    s.channels[c].rangeIndex = 4;
    s.channels[c].enabled = c == 0 || channel1;
  }
  return s;
}

}  // namespace Zorvan::Test
