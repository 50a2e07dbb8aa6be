#pragma once

#include "core/counted_delivery.h"
#include "hw/kxf/kxf_fixture.h"
#include "usb/abstract_hardware_usb.h"
#include "usb/kxf/device_model_kxf.h"
#include "usb/kxf/hardware_oscilloscope_kxf.h"
#include "usb/kxf/open_kxf.h"
#include "usb/open_errors.h"
#include "usbsim/fixtures.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Zorvan::Test {

// A KXF opened through its open function on the in-process host, with its
// driver waits recorded and its events collected.
class KxfDriverFixture : public KxfFixture {
protected:
  // Opens the instrument with these device data; the error code as in the
  // open tests (0 success, -1 unusable calibration).
  // The family member is the single-ended KXF unless said; another one is
  // a unit of its own on the bus, which the model then stands for.
  long openWith(const std::string& fixture, const DeviceInfo& member = getUSBDeviceModelKXF()) {
    const uint16_t productId = member.usb->usbProductId;
    if (productId != usbProductId) {
      model = std::make_shared<Instruments::KxfModel>(ZORVAN_USB_VENDOR_ID, productId);
      host->plug(model);
    }
    model->setEeprom(UsbSim::loadFixture(fixture));
    try {
      openKXF(openUsbio(productId), member, hardware);
    } catch (const EInitializationError& e) {
      return e.getCode();
    } catch (const AbstractHardware::ENoCalibration&) {
      return -1;
    }
    connection = scope().eventSignal.connect([this](Event event, uint32_t value) {
      std::lock_guard lock(eventMutex);
      events.emplace_back(event, value);
      eventArrived.notify_all();
    });
    return 0;
  }
  HardwareOscilloscopeKXF& scope() {
    return dynamic_cast<HardwareOscilloscopeKXF&>(*hardware.oscilloscope);
  }
  // Whether the event has come count times within a generous bound.
  bool waitForEvent(Event event, size_t count = 1) {
    return waitForEvents([&] {
      return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const auto& e) {
               return e.first == event;
             })) >= count;
    });
  }
  // Whether the event has come with this value within a generous bound.
  bool waitForEventWith(Event event, uint32_t value) {
    return waitForEvents([&] {
      return std::find(events.begin(), events.end(), std::pair{event, value}) != events.end();
    });
  }
  // Whether the events seen make the condition true within a generous
  // bound; the condition reads them under their lock.
  template <typename Condition>
  bool waitForEvents(Condition condition) {
    std::unique_lock lock(eventMutex);
    return eventArrived.wait_for(lock, std::chrono::seconds(20), condition);
  }
  std::vector<std::pair<Event, uint32_t>> seenEvents() {
    std::lock_guard lock(eventMutex);
    return events;
  }
  // An event being handled holds the scope too: its last release may come
  // after the test's, at any moment until then, and hand the destruction to
  // a thread of its own. The delivery is counted until it has let go, so
  // once none runs that thread has been handed over and can be joined.
  void TearDown() override {
    connection.disconnect();
    hardware = {};
    CountedDelivery::waitForOthers();
    AbstractHardwareUSB::waitForDeferredDestructions();
  }

  // Reset by a test that waits in real time.
  std::optional<UsbWaitRecorder> waits{std::in_place};
  AbstractDeviceListItem::Hardware hardware;
  boost::signals2::scoped_connection connection;
  std::mutex eventMutex;
  std::condition_variable eventArrived;
  std::vector<std::pair<Event, uint32_t>> events;
};

}  // namespace Zorvan::Test
