// The FX2 scope models (KXA, KXB, KXC, PLA) on their simulated units: a
// data ready that libzorvan-usb hands over only as the caller starts again
// belongs to the stopped run, a second data ready of one measurement never
// moves the record a caller is reading, and a block whose trigger address
// cannot be read is never reported as data ready.
#include "core/event.h"
#include "hw/kxb_world.h"
#include "hw/kxc_measurement_world.h"
#include "hw/pla_kxp_world.h"
#include "hw/usb_hand_over_hold.h"
#include "instruments/fx2/fx2_firmware_model.h"
#include "instruments/kxa/kxa_model.h"
#include "instruments/kxb/kxb_model.h"
#include "instruments/pla/pla_model.h"
#include "usb/abstract_hardware_oscilloscope_usb.h"
#include "usb/kxa/device_model_kxa.h"
#include "usb/kxa/open_kxa.h"
#include "usb/kxb/device_model_kxb.h"
#include "usb/kxb/open_kxb.h"
#include "usbsim/model/fault_plan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;
using Zorvan::Test::Instruments::Fx2FirmwareModel;

namespace {

// An opened scope, the firmware model of its unit, and whatever keeps the
// unit on its bus and libzorvan-usb running: that goes last.
struct ScopeRig {
  ScopeRig(std::shared_ptr<void> world, std::shared_ptr<Fx2FirmwareModel> firmware,
           std::shared_ptr<AbstractHardwareOscilloscope> scope)
      : world(std::move(world)), firmware(std::move(firmware)), scope(std::move(scope)) {
    if (this->scope)
      this->scope->eventSignal.connect([events = events](Event event, uint32_t) {
        events->add(event);
      });
  }
  ScopeRig(ScopeRig&&) = default;
  // An event being delivered or handled holds the scope: the rig waits
  // (bounded) for the last one, so that the scope goes here, before
  // libzorvan-usb stops.
  ~ScopeRig() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (scope && scope.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    scope.reset();
    AbstractHardwareUSB::waitForDeferredDestructions();
  }

  std::shared_ptr<void> world;
  std::shared_ptr<Fx2FirmwareModel> firmware;
  std::shared_ptr<AbstractHardwareOscilloscope> scope;
  // Held by the scope's slot too: an event on its way may still arrive.
  std::shared_ptr<KxcEventLog> events = std::make_shared<KxcEventLog>();

  // From the next start on the unit reports nothing by itself.
  void silence() {
    firmware->setMeasurementScript(Fx2FirmwareModel::MeasurementScript::silent());
    if (auto* kxb = dynamic_cast<Instruments::KxbModel*>(firmware.get()))
      kxb->setAutoEvents(false);
  }
};

struct KxaWorld {
  std::unique_ptr<UsbSim::Host> host = UsbSim::makeHost("inprocess");
  UsbLibraryReference library;
};

ScopeRig kxaRig() {
  auto world = std::make_shared<KxaWorld>();
  auto model = std::make_shared<Instruments::KxaModel>(UsbSim::loadFixture("kxa_unit"));
  world->host->plug(model);
  ListedUsbDevice listed(Instruments::KxaModel::usbProductId);
  AbstractDeviceListItem::Hardware hardware;
  openKXA(std::make_shared<USBIO>(listed.item()), getUSBDeviceModelKXA(), hardware);
  return {world, model, hardware.oscilloscope};
}

ScopeRig kxbRig() {
  auto world = std::make_shared<KxbWorld>();
  AbstractDeviceListItem::Hardware hardware;
  openKXB(world->usbio(), getUSBDeviceModelKXB(), hardware);
  return {world, world->model, hardware.oscilloscope};
}

ScopeRig kxcRig() {
  auto rig = std::make_shared<KxcMeasurementRig>();
  std::shared_ptr<AbstractHardwareOscilloscope> scope = rig->scope;
  // The scope rig holds the only reference.
  rig->scope.reset();
  rig->hardware = {};
  return {rig, rig->world.model.firmware(), scope};
}

ScopeRig plaRig() {
  auto world = std::make_shared<PlaKxpWorld>();
  auto model = world->plugPla(65, builtUnit("pla", 65));
  return {world, model, world->openPla().oscilloscope};
}

struct ModelCase {
  const char* name;
  ScopeRig (*open)();
  uint16_t triggerAddressRegister;
  // Whether its data ready places the block by reading the trigger address
  // (the KXC reads segment records instead).
  bool readsTriggerAddress;
};

const ModelCase kModels[] = {
  {"KXA", &kxaRig, 0x40, true},
  {"KXB", &kxbRig, 0x40, true},
  {"KXC", &kxcRig, 0x40, false},
  {"PLA", &plaRig, Instruments::PlaModel::triggerAddressRegister, true},
};

// A block measurement of channel 0, triggered on its rising edge, at the
// model's lowest resolution.
OscilloscopeSettings blockOfChannelZero(const OscilloscopeCapabilities& capabilities) {
  OscilloscopeSettings settings;
  settings.measureMode = MeasureMode::Block;
  settings.resolution = capabilities.resolutions.front();
  settings.sampleRate = 1e6;
  settings.recordLength = 1000;
  settings.preSampleRatio = 0.5;
  settings.presamplesValid = true;
  settings.triggerTimeout = 1.0;
  settings.clockSource = 1;
  settings.triggerInputs.resize(capabilities.triggerInputs.size());
  settings.channels.resize(capabilities.channels.size());
  for (ChannelSettings& channel : settings.channels) {
    channel.triggerKind = 0;  // rising edge
    channel.triggerLevels = {0.5, 0};
    channel.triggerHysteresis = {0.1, 0};
  }
  settings.channels[0].enabled = true;
  settings.channels[0].triggerEnabled = true;
  return settings;
}

Fx2FirmwareModel::MeasurementScript reportingScript(const ModelCase& c) {
  Fx2FirmwareModel::MeasurementScript script;
  script.triggerAddressRegister = c.triggerAddressRegister;
  script.triggerAddress = 0x1234;
  return script;
}

TEST(Fx2ScopeRuns, ADataReadyHandedOverAfterAStopNeverCountsForTheNextRun) {
  for (const ModelCase& c : kModels) {
    SCOPED_TRACE(c.name);
    ScopeRig rig = c.open();
    ASSERT_TRUE(rig.scope);
    const OscilloscopeSettings settings = blockOfChannelZero(rig.scope->getCapabilities());
    rig.firmware->setMeasurementScript(reportingScript(c));
    auto* fx2 = dynamic_cast<AbstractHardwareUSB*>(rig.scope.get());
    ASSERT_NE(fx2, nullptr);
    HandOverHold hold(*fx2->getUsbio(), AbstractHardwareOscilloscopeUSB::usbEventDataReady);
    rig.scope->beginRun(1);
    ASSERT_TRUE(rig.scope->start(settings, false));
    ASSERT_TRUE(hold.reached.waitFor(10s));
    ASSERT_TRUE(rig.events->waitFor(Event::Triggered, 1));
    ASSERT_TRUE(rig.scope->stop());
    rig.scope->endRun(1);
    rig.silence();
    rig.scope->beginRun(2);
    hold.release();
    ASSERT_TRUE(hold.handedOver.waitFor(10s));
    ASSERT_TRUE(rig.scope->start(settings, false));
    // The new run's trigger comes behind the old data ready: once it is
    // reported, the loop has dealt with both.
    ASSERT_TRUE(rig.firmware->sendEvent(6));
    ASSERT_TRUE(rig.events->waitFor(Event::Triggered, 2));
    EXPECT_EQ(rig.events->count(Event::DataReady), 0u);
    rig.scope->stop();
    rig.scope->endRun(2);
  }
}

TEST(Fx2ScopeRuns, ASecondDataReadyNeverMovesTheRecordBeingRead) {
  for (const ModelCase& c : kModels) {
    SCOPED_TRACE(c.name);
    ScopeRig rig = c.open();
    ASSERT_TRUE(rig.scope);
    rig.firmware->setMeasurementScript(reportingScript(c));
    ASSERT_TRUE(rig.scope->start(blockOfChannelZero(rig.scope->getCapabilities()), false));
    ASSERT_TRUE(rig.events->waitFor(Event::DataReady, 1));
    rig.silence();
    std::atomic<bool> reading{true};
    std::thread reader([&] {
      std::vector<uint64_t> samples(1000);
      void* buffers[1] = {samples.data()};
      while (reading.load())
        rig.scope->getData(buffers, 1, 0, 1000);
    });
    ASSERT_TRUE(rig.firmware->sendEvent(4));
    // An overflow behind it shows that the loop has dealt with the data ready.
    ASSERT_TRUE(rig.firmware->sendEvent(5));
    const bool overflowed = rig.events->waitFor(Event::DataOverflow, 1);
    reading = false;
    reader.join();
    ASSERT_TRUE(overflowed);
    EXPECT_EQ(rig.events->count(Event::DataReady), 1u);
    rig.scope->stop();
  }
}

// Nobody knows where in memory a block lies whose trigger address cannot be
// read: the measurement ends instead of reporting samples from elsewhere as
// its record, and the next one is reported as usual.
TEST(Fx2ScopeRuns, AnUnreadableTriggerAddressEndsTheMeasurementInsteadOfReportingData) {
  for (const ModelCase& c : kModels) {
    if (!c.readsTriggerAddress)
      continue;
    SCOPED_TRACE(c.name);
    ScopeRig rig = c.open();
    ASSERT_TRUE(rig.scope);
    rig.silence();
    Fx2FirmwareModel::MeasurementScript script = reportingScript(c);
    script.triggerEventAfter.reset();
    script.dataReadyEventAfter.reset();
    rig.firmware->setMeasurementScript(script);
    const OscilloscopeSettings settings = blockOfChannelZero(rig.scope->getCapabilities());
    ASSERT_TRUE(rig.scope->start(settings, false));
    rig.firmware->faults().add(Fx2FirmwareModel::registerReadsFail());
    ASSERT_TRUE(rig.firmware->sendEvent(4));
    ASSERT_TRUE(rig.events->waitFor(Event::MeasurementEnded, 1));
    EXPECT_EQ(rig.events->count(Event::DataReady), 0u);
    rig.firmware->faults().clear();
    ASSERT_TRUE(rig.scope->stop());
    ASSERT_TRUE(rig.scope->start(settings, false));
    ASSERT_TRUE(rig.firmware->sendEvent(4));
    ASSERT_TRUE(rig.events->waitFor(Event::DataReady, 1));
    EXPECT_EQ(rig.events->count(Event::MeasurementEnded), 1u);
    rig.scope->stop();
  }
}

}  // namespace
