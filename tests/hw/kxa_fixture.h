#pragma once

// A KXA on the in-process host: the model with a fixture's device data,
// opened through the model's open function.

#include "hw/usb_listed_device.h"
#include "instruments/kxa/kxa_model.h"
#include "core/event.h"
#include "devices/abstract_hardware.h"
#include "list/abstract_device_list_item.h"
#include "devices/abstract_hardware_generator.h"
#include "devices/abstract_hardware_oscilloscope.h"
#include "usb/abstract_hardware_fx2.h"
#include "usb/kxa/device_model_kxa.h"
#include "usb/kxa/open_kxa.h"
#include "usbsim/fixtures.h"
#include "usbsim/inprocess/hosts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <stdexcept>
#include <string>

namespace Zorvan::Test {

// Events of one driver. Handlers hold it by shared pointer: an event that
// is already on its way may still arrive while a test ends.
struct KxaEventLog {
  void add(Event e) {
    std::lock_guard lock(mutex);
    events.push_back(e);
    arrived.notify_all();
  }
  bool waitFor(Event e, size_t count) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(10), [&] {
      return static_cast<size_t>(std::count(events.begin(), events.end(), e)) >= count;
    });
  }
  size_t count(Event e) {
    std::lock_guard lock(mutex);
    return static_cast<size_t>(std::count(events.begin(), events.end(), e));
  }
  std::vector<Event> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
  void clear() {
    std::lock_guard lock(mutex);
    events.clear();
  }

  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Event> events;
};

inline void logEventsOf(AbstractHardware& hardware, const std::shared_ptr<KxaEventLog>& log) {
  hardware.eventSignal.connect([log](Event e, uint32_t) { log->add(e); });
}

class KxaTest : public testing::Test {
protected:
  void plug(const std::string& fixture) { plugImage(UsbSim::loadFixture(fixture)); }
  void plugImage(const std::vector<uint8_t>& eeprom) {
    model = std::make_shared<Instruments::KxaModel>(eeprom);
    // No measurement events unless a test asks for them.
    Instruments::Fx2FirmwareModel::MeasurementScript quiet;
    quiet.triggerEventAfter.reset();
    quiet.dataReadyEventAfter.reset();
    model->setMeasurementScript(quiet);
    host->plug(model);
  }

  std::shared_ptr<USBIO> usbio() {
    ListedUsbDevice listed(Instruments::KxaModel::usbProductId);
    if (listed.item() == nullptr)
      throw std::runtime_error("the simulated KXA was never listed");
    return std::make_shared<USBIO>(listed.item());
  }

  // Ends the instrument's events before the drivers go: libzorvan-usb may
  // still be delivering an event to a USBIO that its last driver releases
  // (a race of the USB layer, not of the drivers).
  void quietenEvents(const AbstractDeviceListItem::Hardware& hardware) {
    const auto* usb = hardware.oscilloscope
                        ? dynamic_cast<const AbstractHardwareFX2*>(hardware.oscilloscope.get())
                        : dynamic_cast<const AbstractHardwareFX2*>(hardware.generator.get());
    if (usb == nullptr)
      return;
    usb->getController()->pipeOff();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  AbstractDeviceListItem::Hardware open() {
    AbstractDeviceListItem::Hardware hardware;
    openKXA(usbio(), getUSBDeviceModelKXA(), hardware);
    return hardware;
  }

  std::unique_ptr<UsbSim::Host> host = UsbSim::makeHost("inprocess");
  UsbLibraryReference library;
  std::shared_ptr<Instruments::KxaModel> model;
};

}  // namespace Zorvan::Test
