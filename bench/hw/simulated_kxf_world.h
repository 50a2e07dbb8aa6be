#pragma once

// Simulated KXF instruments on the in-process USB bus, driven through the
// library's C interface: alone, cabled on the combining bus, or joined by
// wireless trigger modules. A responder fires and completes the
// measurement of every instrument of the measured scope as soon as all of
// them are armed, so a block cycle costs what the library and the bus
// cost, not an instrument's acquisition time.

#include "hw/usb_listed_device.h"
#include "instruments/kxf/kxf_model.h"
#include "usbsim/combining_bus_cables.h"
#include "usbsim/fixtures.h"
#include "usbsim/inprocess/sim_backend.h"
#include "usbsim/wireless_module_registers.h"

#include <zorvan/hw.h>

// libzorvan-usb's hook for an added back end.
#include "library.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Zorvan::Bench {

// The program's in-process bus. libzorvan-usb takes its back ends when it
// first starts, which a benchmark program's support-library guard does
// before any benchmark runs: call this before that guard.
inline const std::shared_ptr<Test::UsbSim::SimBackend>& simulatedUsbBus() {
  static const auto bus = [] {
    auto backend = std::make_shared<Test::UsbSim::SimBackend>();
    Usb::Library::addBackend(backend);
    return backend;
  }();
  return bus;
}

class SimulatedKxfWorld {
public:
  static constexpr uint16_t kKxfUsbProductId = 0x20;
  static constexpr uint16_t kChannels = 4;

  struct Unit {
    std::string fixture;
    bool withModule = false;
  };

  // cabled: the first unit's port 1 to the second's port 0.
  SimulatedKxfWorld(const std::vector<Unit>& units, bool cabled) {
    for (const Unit& unit : units) {
      auto model = std::make_shared<Test::Instruments::KxfModel>(ZORVAN_USB_VENDOR_ID,
                                                                 kKxfUsbProductId);
      model->setEeprom(Test::UsbSim::loadFixture(unit.fixture));
      model->setCombiPins(cables.addInstrument(Test::UsbSim::CombiPinLayout::kxf,
                                               "KXF" + std::to_string(models.size())));
      if (unit.withModule)
        attachModule(*model);
      Test::Instruments::KxfModel::TriggerScript script;
      script.position = 2000;
      script.channelBits = 0x01;
      model->setTriggerScript(script);
      simulatedUsbBus()->plug(model);
      models.push_back(std::move(model));
    }
    if (cabled)
      cables.plug(0, 1, 1, 0);
    zorvan_hw_init();
    // The members and, when cabled, the combined instrument.
    listed = Test::updateUntilListed(static_cast<uint32_t>(units.size() + (cabled ? 1 : 0)));
  }

  ~SimulatedKxfWorld() {
    for (uint32_t scope : scopes)
      zorvan_hw_object_close(scope);
    zorvan_hw_fini();
    for (const auto& model : models)
      simulatedUsbBus()->unplug(*model);
  }

  SimulatedKxfWorld(const SimulatedKxfWorld&) = delete;
  SimulatedKxfWorld& operator=(const SimulatedKxfWorld&) = delete;

  uint32_t listedCount() const { return listed; }

  // The listed item of that serial number opened and set up for the
  // block cycles; 0 when it cannot be.
  uint32_t open(uint32_t serial, double sampleRate, uint32_t recordLength) {
    const uint32_t item = zorvan_hw_devicelist_get_item_by_serial_number(serial);
    if (item == 0)
      return 0;
    const uint32_t scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
    zorvan_hw_object_close(item);
    return setUp(scope, sampleRate, recordLength);
  }

  // Every listed KXF opened and joined as a wireless combination.
  uint32_t openWireless(const std::vector<uint32_t>& serials, double sampleRate,
                        uint32_t recordLength) {
    std::vector<uint32_t> members;
    for (uint32_t serial : serials) {
      const uint32_t item = zorvan_hw_devicelist_get_item_by_serial_number(serial);
      members.push_back(zorvan_hw_devicelistitem_open_oscilloscope(item));
      zorvan_hw_object_close(item);
    }
    const uint32_t scope = zorvan_hw_devicelist_create_and_open_combined_device(
      members.data(), static_cast<uint32_t>(members.size()));
    return setUp(scope, sampleRate, recordLength);
  }

  // One block measurement of the scope whose instruments are those models
  // (by number): start, the responder triggers, data ready, every
  // channel's record read. False when any step fails or data ready does
  // not come within ten seconds.
  bool cycle(uint32_t scope, const std::vector<size_t>& instruments, std::vector<void*>& buffers,
             uint32_t recordLength) {
    ReadyCount& ready = *readyCounts.at(scope);
    const uint64_t before = ready.count.load();
    std::vector<size_t> armed;
    for (size_t instrument : instruments)
      armed.push_back(models[instrument]->armings());
    if (!zorvan_hw_oscilloscope_start(scope))
      return false;
    respond(instruments, armed);
    std::unique_lock lock(ready.mutex);
    if (!ready.changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return ready.count.load() > before; }))
      return false;
    lock.unlock();
    return zorvan_hw_oscilloscope_get_data_raw(scope, buffers.data(),
                                               static_cast<uint16_t>(buffers.size()), 0,
                                               recordLength) == recordLength;
  }

  std::vector<std::shared_ptr<Test::Instruments::KxfModel>> models;
  std::vector<std::shared_ptr<Test::UsbSim::WirelessModuleRegisters>> modules;

private:
  void attachModule(Test::Instruments::KxfModel& model) {
    auto module = std::make_shared<Test::UsbSim::WirelessModuleI2C>(
      std::make_shared<Test::UsbSim::WirelessModuleRegisters>(air));
    using Test::UsbSim::kModuleFpga56;
    using Test::UsbSim::kModuleMcu54;
    using Test::UsbSim::kModuleMcu55;
    for (uint8_t device : {kModuleMcu54, kModuleMcu55, kModuleFpga56})
      model.attachI2C(device, {[module, device](const std::vector<uint8_t>& bytes) {
                                 return module->write(device, bytes);
                               },
                               [module, device](size_t length, std::vector<uint8_t>& out) {
                                 return module->read(device, length, out);
                               }});
    modules.push_back(module->registers());
  }

  uint32_t setUp(uint32_t scope, double sampleRate, uint32_t recordLength) {
    if (scope == 0)
      return 0;
    scopes.push_back(scope);
    const uint16_t channels = zorvan_hw_oscilloscope_get_channel_count(scope);
    zorvan_hw_oscilloscope_set_measure_mode(scope, 2);  // block
    zorvan_hw_oscilloscope_set_resolution(scope, 16);
    zorvan_hw_oscilloscope_set_sample_rate(scope, sampleRate);
    zorvan_hw_oscilloscope_set_pre_sample_ratio(scope, 0.0);
    if (zorvan_hw_oscilloscope_set_record_length(scope, recordLength) != recordLength)
      return 0;
    for (uint16_t ch = 0; ch < channels; ++ch) {
      zorvan_hw_oscilloscope_channel_set_enabled(scope, ch, true);
      zorvan_hw_oscilloscope_channel_trigger_set_enabled(scope, ch, ch == 0);
    }
    auto& ready = readyCounts[scope];
    ready = std::make_unique<ReadyCount>();
    zorvan_hw_object_set_event_callback(scope, &SimulatedKxfWorld::onEvent, ready.get());
    return scope;
  }

  // A start returns with every member armed; the instruments then trigger
  // together and finish.
  void respond(const std::vector<size_t>& instruments, const std::vector<size_t>& armed) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (size_t k = 0; k < instruments.size(); ++k)
      while (models[instruments[k]]->armings() <= armed[k] &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    for (size_t instrument : instruments)
      models[instrument]->fireTrigger();
    for (size_t instrument : instruments)
      models[instrument]->completeMeasurement();
  }

  static void onEvent(void* data, uint32_t event, uint32_t) {
    constexpr uint32_t kDataReady = 2;
    if (event != kDataReady)
      return;
    auto* ready = static_cast<ReadyCount*>(data);
    {
      std::lock_guard lock(ready->mutex);
      ++ready->count;
    }
    ready->changed.notify_all();
  }

  // Data-ready events of one scope.
  struct ReadyCount {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<uint64_t> count{0};
  };

  std::shared_ptr<Test::UsbSim::WirelessAir> air = std::make_shared<Test::UsbSim::WirelessAir>();
  Test::UsbSim::CombiningBusCables cables;
  std::vector<uint32_t> scopes;
  uint32_t listed = 0;
  // Filled before the scopes measure; looked up only while they do.
  std::map<uint32_t, std::unique_ptr<ReadyCount>> readyCounts;
};

}  // namespace Zorvan::Bench
