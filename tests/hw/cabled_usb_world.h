#pragma once

// Simulated KXC and KXF instruments on one in-process bus, their combining
// bus pins behind one set of cables, and the library's C interface over
// them. Instruments are numbered in the order they were added, which is
// also their number on the cables.

#include "hw/usb_listed_device.h"
#include "hw/usb_wait_recorder.h"
#include "instruments/kxc/kxc_measurement_model.h"
#include "instruments/kxc/kxc_model.h"
#include "instruments/kxf/kxf_model.h"
#include "usbsim/combining_bus_cables.h"
#include "usbsim/fixtures.h"
#include "usbsim/inprocess/hosts.h"
#include "usbsim/trigger_link.h"

#include <zorvan/hw.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Zorvan::Test {

class CabledUsbWorld {
public:
  static constexpr uint16_t kxcUsbProductId = 27;
  static constexpr uint16_t kxfUsbProductId = 0x20;

  ~CabledUsbWorld() {
    if (initialised)
      zorvan_hw_fini();
  }

  // fixture: the instrument's device data; returns its number.
  size_t addKxc(const std::string& fixture) {
    auto model = std::make_unique<Instruments::KxcModel>(ZORVAN_USB_VENDOR_ID, kxcUsbProductId,
                                                         UsbSim::loadFixture(fixture));
    model->setCombiPins(cables.addInstrument(UsbSim::CombiPinLayout::kxc,
                                             "KXC" + std::to_string(names++)));
    host->plug(model->firmware());
    kxcMeasurements.push_back(std::make_unique<Instruments::KxcMeasurementModel>(*model));
    kxcs.push_back(std::move(model));
    return names - 1;
  }

  size_t addKxf(const std::string& fixture) {
    auto model = std::make_shared<Instruments::KxfModel>(ZORVAN_USB_VENDOR_ID, kxfUsbProductId);
    model->setEeprom(UsbSim::loadFixture(fixture));
    model->setCombiPins(cables.addInstrument(UsbSim::CombiPinLayout::kxf,
                                             "KXF" + std::to_string(names++)));
    host->plug(model);
    kxfs.push_back(std::move(model));
    return names - 1;
  }

  // Starts the library and updates until count items are listed.
  uint32_t listUntil(uint32_t count) {
    if (!initialised)
      zorvan_hw_init();
    initialised = true;
    return updateUntilListed(count);
  }

  // The listed item of that serial number, 0 when there is none.
  static uint32_t itemOf(uint32_t serial) {
    return zorvan_hw_devicelist_get_item_by_serial_number(serial);
  }

  // Updates until the condition holds, for at most a minute.
  static bool updateUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    zorvan_hw_devicelist_update();
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      zorvan_hw_devicelist_update();
    }
    return condition();
  }

  UsbSim::CombiningBusCables cables;
  std::unique_ptr<UsbSim::Host> host = UsbSim::makeHost("inprocess");
  std::vector<std::unique_ptr<Instruments::KxcModel>> kxcs;
  // Declared after the models they serve, so that they go first.
  std::vector<std::unique_ptr<Instruments::KxcMeasurementModel>> kxcMeasurements;
  std::vector<std::shared_ptr<Instruments::KxfModel>> kxfs;
  UsbWaitRecorder waits;

private:
  size_t names = 0;
  bool initialised = false;
};

// Fires and completes every KXF's measurement each time all instruments
// have armed once more, until destroyed. With a trigger link, the link
// triggers from its member `master` first, so that each instrument knows
// how it was triggered; KXC members of the link trigger themselves there.
class CabledTriggers {
public:
  explicit CabledTriggers(std::vector<std::shared_ptr<Instruments::KxfModel>> models,
                          UsbSim::TriggerLink* link = nullptr, size_t master = 0,
                          std::vector<Instruments::KxcMeasurementModel*> kxcs = {})
      : models(std::move(models)), kxcs(std::move(kxcs)), link(link), master(master) {
    for (const auto& model : this->models)
      before.push_back(model->armings());
    for (const auto* kxc : this->kxcs)
      before.push_back(kxc->blockStarts());
    thread = std::thread([this] { run(); });
  }
  ~CabledTriggers() {
    done = true;
    thread.join();
  }
  size_t fired() const { return count.load(); }

private:
  // Each instrument's arming count since the construction.
  std::vector<size_t> armed() const {
    std::vector<size_t> counts;
    for (const auto& model : models)
      counts.push_back(model->armings() - before[counts.size()]);
    for (const auto* kxc : kxcs)
      counts.push_back(kxc->blockStarts() - before[counts.size()]);
    return counts;
  }

  void run() {
    while (!done) {
      const auto counts = armed();
      if (std::all_of(counts.begin(), counts.end(), [this](size_t n) { return n > count.load(); })) {
        if (link != nullptr)
          link->trigger(master);
        for (const auto& model : models)
          model->fireTrigger();
        for (const auto& model : models)
          model->completeMeasurement();
        ++count;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::vector<std::shared_ptr<Instruments::KxfModel>> models;
  std::vector<Instruments::KxcMeasurementModel*> kxcs;
  UsbSim::TriggerLink* link;
  size_t master;
  std::vector<size_t> before;
  std::atomic<bool> done{false};
  std::atomic<size_t> count{0};
  std::thread thread;
};

}  // namespace Zorvan::Test
