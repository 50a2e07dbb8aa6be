#pragma once

// A KXC opened on the in-process host with its generator, the generator's
// part of the model, and settings the generator tests start from.

#include "core/event.h"
#include "devices/abstract_hardware.h"
#include "devices/generator_settings.h"
#include "hw/built_device_data.h"
#include "hw/kxc_world.h"
#include "instruments/kxc/kxc_generator_model.h"
#include "support/child_process.h"
#include "support/python.h"
#include "support/tally.h"
#include "usb/kxc/device_model_kxc.h"
#include "usb/kxc/hardware_generator_kxc.h"
#include "usb/kxc/hardware_oscilloscope_kxc.h"
#include "usb/kxc/open_kxc.h"

#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Zorvan::Test {

inline std::string kxcGeneratorHex(const void* data, size_t length) {
  return hexText(data, length);
}

// The fixture's KXC device data for each variant: changes ({"drop": [...],
// "set": {...}} with "EGEN/CHUNK" paths) and the generator list's form.
struct KxcGeneratorVariant {
  std::string changes;
  std::string form = "new";
};
inline std::vector<std::vector<uint8_t>> kxcGeneratorEeproms(
    const std::vector<KxcGeneratorVariant>& variants) {
  std::vector<DeviceDataRecipe> recipes;
  for (const KxcGeneratorVariant& v : variants)
    recipes.push_back({"kxc.eeprom(kxc.tree('kxc', changes=c, generator_form='" + v.form + "'))",
                       v.changes});
  return builtDeviceData(recipes);
}

// Answers requests of tests/hw/kxc_generator_oracle.py, one line each.
inline std::string runGeneratorOracle(const std::string& requests) {
  return runPython("import sys\nsys.path.insert(0, '" + testDataPath("hw") +
                     "')\nsys.path.insert(0, '" + testDataPath("instruments/fixtures") +
                     "')\nimport kxc_generator_oracle\nkxc_generator_oracle.main()\n",
                   requests);
}

struct KxcGeneratorRig {
  // eeprom: device data replacing the fixture's, when not empty.
  explicit KxcGeneratorRig(const std::string& fixture = "device_data_kxc",
                           const std::vector<uint8_t>& eeprom = {})
      : world(27, eeprom.empty() ? fixture : std::string()), model(world.model) {
    // No measurement events follow a scope start: nothing holds the scope
    // on its event loop when a test lets it go.
    world.model.firmware()->setMeasurementScript(Instruments::Fx2FirmwareModel::MeasurementScript::silent());
    if (!eeprom.empty())
      world.model.firmware()->setEeprom(eeprom);
    openKXC(world.openUsbio(), getUSBDeviceModelKXC(), hardware);
    generator = std::dynamic_pointer_cast<HardwareGeneratorKXC>(hardware.generator);
    scope = std::dynamic_pointer_cast<HardwareOscilloscopeKXC>(hardware.oscilloscope);
    if (!generator || !scope)
      throw std::runtime_error("no KXC generator");
    // Connected after both drivers: when it has seen an event, their
    // handlers of it have returned.
    eventsSeen = generator->getUsbio()->deviceEvent.connect(
      [this](zorvan_usb_device_event) { ++eventsDelivered; });
  }

  // Events still on their way when the drivers go would meet them half
  // destroyed: the rig waits (at most 5 s) until every burst end it sent
  // has been delivered.
  ~KxcGeneratorRig() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (eventsDelivered.load() < burstEndsSent.load() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Event 7 from the instrument when its event is switched on.
  bool endBurst() {
    const bool sent = model.endBurst();
    if (sent)
      ++burstEndsSent;
    return sent;
  }

  // The FPGA registers written since the last clear, in order.
  std::vector<uint16_t> writtenRegisters() const {
    std::vector<uint16_t> regs;
    for (const auto& w : world.model.registerWrites())
      regs.push_back(w.reg);
    return regs;
  }
  // The values written to one register, in order (little-endian).
  std::vector<uint64_t> writesTo(uint16_t reg) const {
    std::vector<uint64_t> values;
    for (const auto& w : world.model.registerWrites()) {
      if (w.reg != reg)
        continue;
      uint64_t value = 0;
      for (size_t i = w.bytes.size(); i-- > 0;)
        value = value << 8 | w.bytes[i];
      values.push_back(value);
    }
    return values;
  }
  void clear() {
    world.model.clearRegisterWrites();
    world.model.clearLog();
    model.clearStageWrites();
  }

  // Destroyed last: burst events reach the scope's loop too, and a loop
  // task may hold the last reference to a driver, whose destruction then
  // runs on a thread of its own; the rig waits for it.
  struct DeferredDestructionsJoin {
    ~DeferredDestructionsJoin() { AbstractHardwareUSB::waitForDeferredDestructions(); }
  } join;
  KxcWorld world;
  Instruments::KxcGeneratorModel model;
  AbstractDeviceListItem::Hardware hardware;
  std::shared_ptr<HardwareGeneratorKXC> generator;
  std::shared_ptr<HardwareOscilloscopeKXC> scope;
  std::atomic<size_t> burstEndsSent{0};
  std::atomic<size_t> eventsDelivered{0};
  boost::signals2::scoped_connection eventsSeen;
};

// A 1 V sine of 1 kHz on auto-ranging, output on, continuous.
inline GeneratorSettings kxcSineSettings(double frequency = 1000, double amplitude = 1.0) {
  GeneratorSettings s;
  s.mode = 0;
  s.outputEnable = true;
  s.signalType = 0;
  s.amplitude = amplitude;
  s.amplitudeAutoRanging = true;
  s.amplitudeRangeIndex = 1;
  s.frequency = {frequency, 2.4e8};
  s.frequencyMode = 0;
  s.symmetry = 0.5;
  s.width = 1e-6;
  s.leadingEdgeTime = 8e-9;
  s.trailingEdgeTime = 8e-9;
  s.dataLength = 2;
  s.data = {0x00, 0x80, 0x00, 0x80};
  s.triggerInputs.resize(3);
  s.triggerOutputs.resize(3);
  return s;
}

// Counts the generator's burst-end events.
struct BurstEnds : Tally {
  explicit BurstEnds(AbstractHardware& hardware)
      : Tally(std::chrono::seconds(5)),
        connection(hardware.eventSignal.connect([this](Event event, uint32_t) {
          if (event == Event::GeneratorBurstCompleted)
            add();
        })) {}
  boost::signals2::scoped_connection connection;
};

// A 12-bit block measurement of channel 0 on the internal clock.
inline OscilloscopeSettings kxcGeneratorScopeSettings() {
  OscilloscopeSettings s;
  s.measureMode = MeasureMode::Block;
  s.resolution = 12;
  s.clockSource = 1;
  s.recordLength = 1000;
  s.sampleRate = 1e8;
  s.segmentCount = 1;
  s.triggerTimeout = 1.0;
  s.channels.resize(2);
  for (auto& channel : s.channels) {
    channel.coupling = 0;
    channel.rangeIndex = 4;
  }
  s.channels[0].enabled = true;
  return s;
}

inline void setKxcGeneratorData(GeneratorSettings& s, const std::vector<uint16_t>& samples) {
  s.dataLength = samples.size();
  const size_t bytes = samples.size() * sizeof(uint16_t);
  s.data.resize(bytes);
  std::memcpy(s.data.data(), samples.data(), bytes);
}

}  // namespace Zorvan::Test
