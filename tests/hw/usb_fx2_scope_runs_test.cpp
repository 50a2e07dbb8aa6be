// The FX2 scope models (KXA, KXB, KXC, PLA, KXP) and the KXA and KXC
// generators on their simulated units: a data ready or burst end that
// libzorvan-usb hands over only after the caller stopped, or even started
// again, belongs to the stopped run; a second data ready of one measurement
// never moves the record a caller is reading, nor does a late one that comes
// between a start that only initialises and the arming; and a block whose
// trigger address cannot be read is never reported as data ready.
#include "core/event.h"
#include "hw/kxb_world.h"
#include "hw/kxc_generator_world.h"
#include "hw/kxc_measurement_world.h"
#include "hw/pla_kxp_world.h"
#include "hw/usb_hand_over_count.h"
#include "hw/usb_hand_over_hold.h"
#include "instruments/fx2/fx2_firmware_model.h"
#include "instruments/kxa/kxa_model.h"
#include "instruments/kxb/kxb_model.h"
#include "instruments/pla/pla_model.h"
#include "support/gate.h"
#include "usb/abstract_hardware_oscilloscope_usb.h"
#include "usb/abstract_hardware_generator_usb.h"
#include "usb/kxa/device_model_kxa.h"
#include "usb/kxa/hardware_generator_kxa.h"
#include "usb/kxa/open_kxa.h"
#include "usb/kxb/device_model_kxb.h"
#include "usb/kxb/open_kxb.h"
#include "usbsim/model/fault_plan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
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
  void silence() { quieten(Fx2FirmwareModel::MeasurementScript::silent()); }
  // From the next start on the unit waits for a trigger that never comes.
  void arm() { quieten(Fx2FirmwareModel::MeasurementScript::armed()); }
  // From the next start on the unit follows the script and reports only
  // what it says.
  void quieten(const Fx2FirmwareModel::MeasurementScript& script) {
    firmware->setMeasurementScript(script);
    if (auto* kxb = dynamic_cast<Instruments::KxbModel*>(firmware.get()))
      kxb->setAutoEvents(false);
  }

  USBIO& usbio() const { return *dynamic_cast<AbstractHardwareUSB&>(*scope).getUsbio(); }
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

ScopeRig kxpRig() {
  auto world = std::make_shared<PlaKxpWorld>();
  auto model = world->plugKxp(builtUnit("kxp", 0));
  return {world, model, world->openKxp().oscilloscope};
}

struct ModelCase {
  const char* name;
  ScopeRig (*open)();
  uint16_t triggerAddressRegister;
  // Whether its data ready places the block by reading the trigger address
  // (the KXC reads segment records instead).
  bool readsTriggerAddress;
  // Whether a start may only initialise, arming nothing (the PLA arms at
  // every start).
  bool initialisesOnly;
};

const ModelCase kModels[] = {
  {"KXA", &kxaRig, 0x40, true, true},
  {"KXB", &kxbRig, 0x40, true, true},
  {"KXC", &kxcRig, 0x40, false, true},
  {"PLA", &plaRig, Instruments::PlaModel::triggerAddressRegister, true, false},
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

// A combination starts its master initialising only, arms the others, then
// arms the master. Until the arming the unit still answers that it has
// triggered: a late trigger or data ready of the run before, handled in
// between, is that run's, which has reported already, and reports nothing.
TEST(Fx2ScopeRuns, LateEventsBeforeTheArmingReportNothing) {
  for (const ModelCase& c : kModels) {
    if (!c.initialisesOnly)
      continue;
    SCOPED_TRACE(c.name);
    ScopeRig rig = c.open();
    ASSERT_TRUE(rig.scope);
    const OscilloscopeSettings settings = blockOfChannelZero(rig.scope->getCapabilities());
    rig.firmware->setMeasurementScript(reportingScript(c));
    ASSERT_TRUE(rig.scope->start(settings, false));
    ASSERT_TRUE(rig.events->waitFor(Event::Triggered, 1));
    ASSERT_TRUE(rig.events->waitFor(Event::DataReady, 1));
    ASSERT_TRUE(rig.scope->start(settings, true));
    ASSERT_TRUE(rig.firmware->sendEvent(6));
    ASSERT_TRUE(rig.firmware->sendEvent(4));
    // An overflow behind them shows that the loop has dealt with both.
    ASSERT_TRUE(rig.firmware->sendEvent(5));
    ASSERT_TRUE(rig.events->waitFor(Event::DataOverflow, 1));
    EXPECT_EQ(rig.events->count(Event::Triggered), 1u);
    EXPECT_EQ(rig.events->count(Event::DataReady), 1u);

    // Armed, the new run reports.
    ASSERT_TRUE(rig.scope->start(settings, false));
    EXPECT_TRUE(rig.events->waitFor(Event::Triggered, 2));
    EXPECT_TRUE(rig.events->waitFor(Event::DataReady, 2));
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
    // The unit triggers before it reports its data: a stop that found the
    // trigger announced without its event would wait a second for it.
    ASSERT_TRUE(rig.scope->start(settings, false));
    ASSERT_TRUE(rig.firmware->sendEvent(6));
    ASSERT_TRUE(rig.events->waitFor(Event::Triggered, 1));
    rig.firmware->faults().add(Fx2FirmwareModel::registerReadsFail());
    ASSERT_TRUE(rig.firmware->sendEvent(4));
    ASSERT_TRUE(rig.events->waitFor(Event::MeasurementEnded, 1));
    EXPECT_EQ(rig.events->count(Event::DataReady), 0u);
    rig.firmware->faults().clear();
    ASSERT_TRUE(rig.scope->stop());
    ASSERT_TRUE(rig.scope->start(settings, false));
    ASSERT_TRUE(rig.firmware->sendEvent(6));
    ASSERT_TRUE(rig.events->waitFor(Event::Triggered, 2));
    ASSERT_TRUE(rig.firmware->sendEvent(4));
    ASSERT_TRUE(rig.events->waitFor(Event::DataReady, 1));
    EXPECT_EQ(rig.events->count(Event::MeasurementEnded), 1u);
    rig.scope->stop();
  }
}

// A streaming unit reports no events of its own: its full buffers are its
// data ready.
Fx2FirmwareModel::MeasurementScript streamingScript() {
  Fx2FirmwareModel::MeasurementScript script;
  script.triggerEventAfter.reset();
  script.dataReadyEventAfter.reset();
  return script;
}

// The block measurement above, or a stream of buffers of whole packets at a
// rate the model offers.
OscilloscopeSettings measurementOf(const OscilloscopeCapabilities& capabilities, uint32_t mode) {
  OscilloscopeSettings settings = blockOfChannelZero(capabilities);
  settings.measureMode = mode;
  if (mode == MeasureMode::Stream) {
    settings.recordLength = 1024;
    settings.sampleRate = capabilities.sampleRateMax[MeasureMode::Stream].front();
  }
  return settings;
}

// One instrument run against a unit event that libzorvan-usb hands over
// late: the first run makes the unit send it, the second never does.
class LateEventRig {
public:
  virtual ~LateEventRig() = default;
  virtual USBIO& usbio() = 0;
  virtual zorvan_usb_device_event lateEvent() const = 0;
  // The unit sends the late event during this run.
  virtual bool startFirstRun() = 0;
  virtual bool stopFirstRun() = 0;
  // The unit stays quiet during this run until finishSecondRun.
  virtual bool startSecondRun() = 0;
  // True once the loop has handled every event handed over so far.
  virtual bool drain() = 0;
  // The events that would end a run or book its data, all runs together.
  virtual size_t counted() = 0;
  // Whether the unit ends the second run soon when asked to.
  virtual bool canFinishSecondRun() const { return true; }
  // The unit sends the second run's own event; true when it counted.
  virtual bool finishSecondRun() = 0;
};

class ScopeLateRig : public LateEventRig {
public:
  ScopeLateRig(ScopeRig rig, Fx2FirmwareModel::MeasurementScript first, uint32_t mode)
      : m_rig(std::move(rig)), m_first(std::move(first)) {
    m_settings = measurementOf(m_rig.scope->getCapabilities(), mode);
  }
  USBIO& usbio() override { return m_rig.usbio(); }
  zorvan_usb_device_event lateEvent() const override {
    return AbstractHardwareOscilloscopeUSB::usbEventDataReady;
  }
  bool startFirstRun() override {
    m_rig.firmware->setMeasurementScript(m_first);
    m_rig.firmware->setStreamLimit(std::numeric_limits<uint64_t>::max());
    m_rig.scope->beginRun(1);
    return m_rig.scope->start(m_settings, false);
  }
  bool stopFirstRun() override {
    if (isStream()) {
      m_rig.firmware->setStreamLimit(0);
    } else if (!m_rig.events->waitFor(Event::Triggered, 1)) {
      return false;
    }
    const bool stopped = m_rig.scope->stop();
    m_rig.scope->endRun(1);
    return stopped;
  }
  bool startSecondRun() override {
    m_rig.arm();
    m_rig.scope->beginRun(2);
    return m_rig.scope->start(m_settings, false);
  }
  bool drain() override {
    // The unit's overflow of the second run comes behind everything before.
    return m_rig.firmware->sendEvent(AbstractHardwareOscilloscopeUSB::usbEventOverflow) &&
           m_rig.events->waitFor(Event::DataOverflow, 1);
  }
  size_t counted() override { return m_rig.events->count(Event::DataReady); }
  bool finishSecondRun() override {
    if (isStream())
      m_rig.firmware->setStreamLimit(std::numeric_limits<uint64_t>::max());
    else if (!m_rig.firmware->sendEvent(AbstractHardwareOscilloscopeUSB::usbEventTriggered) ||
             !m_rig.firmware->sendEvent(AbstractHardwareOscilloscopeUSB::usbEventDataReady))
      return false;
    const bool reported = m_rig.events->waitFor(Event::DataReady, 1);
    m_rig.scope->stop();
    m_rig.scope->endRun(2);
    return reported;
  }

private:
  bool isStream() const { return m_settings.measureMode == MeasureMode::Stream; }

  ScopeRig m_rig;
  Fx2FirmwareModel::MeasurementScript m_first;
  OscilloscopeSettings m_settings;
};

// Generators: the late event is a burst end; the second burst is long.
class GeneratorLateRig : public LateEventRig {
public:
  USBIO& usbio() override { return *generatorUsb().getUsbio(); }
  zorvan_usb_device_event lateEvent() const override {
    return AbstractHardwareGeneratorUSB::eventBurstDone;
  }
  bool startFirstRun() override {
    generator().setOutputEnable(m_settings);
    generator().start(m_settings);
    return endBurst();
  }
  bool stopFirstRun() override {
    generator().stop(m_settings);
    return true;
  }
  bool startSecondRun() override {
    m_settings.burstCount = kLongBurst;
    generator().start(m_settings);
    return true;
  }
  bool drain() override {
    // A stream start and stop of the scope beside it, behind everything
    // before: the loop has handled both once the generator reports them.
    const size_t before = m_events->count(Event::GeneratorControllableChanged);
    usbio().deviceEvent(AbstractHardwareGeneratorFX2::eventStreamStarted);
    usbio().deviceEvent(AbstractHardwareGeneratorFX2::eventStreamStopped);
    return m_events->waitFor(Event::GeneratorControllableChanged, before + 2);
  }
  size_t counted() override { return m_events->count(Event::GeneratorBurstCompleted); }

protected:
  // Bursts of a 1 kHz wave: short enough to end at once, and long enough
  // not to have ended for minutes.
  static constexpr uint64_t kShortBurst = 2;
  static constexpr uint64_t kLongBurst = 60000;

  void watch(AbstractHardwareGenerator& driver, GeneratorSettings settings) {
    m_settings = std::move(settings);
    m_settings.mode = 1;
    m_settings.burstCount = kShortBurst;
    m_connection = driver.eventSignal.connect(
      [events = m_events](Event event, uint32_t) { events->add(event); });
  }
  virtual AbstractHardwareGenerator& generator() = 0;
  AbstractHardwareUSB& generatorUsb() { return dynamic_cast<AbstractHardwareUSB&>(generator()); }
  virtual bool endBurst() = 0;

  GeneratorSettings m_settings;
  std::shared_ptr<KxcEventLog> m_events = std::make_shared<KxcEventLog>();

private:
  boost::signals2::scoped_connection m_connection;
};

class KxaGeneratorLateRig : public GeneratorLateRig {
public:
  KxaGeneratorLateRig() {
    m_world.host->plug(m_model);
    ListedUsbDevice listed(Instruments::KxaModel::usbProductId);
    openKXA(std::make_shared<USBIO>(listed.item()), getUSBDeviceModelKXA(), m_hardware);
    m_generator = std::dynamic_pointer_cast<HardwareGeneratorKXA>(m_hardware.generator);
    if (!m_generator)
      throw std::runtime_error("no KXA generator");
    GeneratorSettings s;
    s.outputEnable = true;
    s.signalType = 0;
    s.amplitude = 1;
    s.amplitudeRangeIndex = 1;
    s.symmetry = 0.5;
    s.frequencyMode = 0;
    s.frequency = {1000, 0};
    s.triggerInputs.resize(1);
    watch(*m_generator, s);
  }
  ~KxaGeneratorLateRig() override {
    m_generator.reset();
    m_hardware = {};
    AbstractHardwareUSB::waitForDeferredDestructions();
  }
  // The second burst cannot end for half a minute.
  bool canFinishSecondRun() const override { return false; }
  bool finishSecondRun() override { return false; }

private:
  AbstractHardwareGenerator& generator() override { return *m_generator; }
  bool endBurst() override { return m_model->finishBurst(); }

  KxaWorld m_world;
  std::shared_ptr<Instruments::KxaModel> m_model =
    std::make_shared<Instruments::KxaModel>(UsbSim::loadFixture("kxa_unit"));
  AbstractDeviceListItem::Hardware m_hardware;
  std::shared_ptr<HardwareGeneratorKXA> m_generator;
};

class KxcGeneratorLateRig : public GeneratorLateRig {
public:
  KxcGeneratorLateRig() { watch(*m_rig.generator, kxcSineSettings()); }
  bool finishSecondRun() override {
    return endBurst() && m_events->waitFor(Event::GeneratorBurstCompleted, 1);
  }

private:
  AbstractHardwareGenerator& generator() override { return *m_rig.generator; }
  bool endBurst() override { return m_rig.endBurst(); }

  KxcGeneratorRig m_rig;
};

struct LateEventCase {
  const char* name;
  std::unique_ptr<LateEventRig> (*open)();
};

// A block scope of kModels whose unit reports each block, or the streaming
// KXP, or a generator.
template <ScopeRig (*Open)(), size_t Model>
std::unique_ptr<LateEventRig> lateBlockScope() {
  return std::make_unique<ScopeLateRig>(Open(), reportingScript(kModels[Model]),
                                        MeasureMode::Block);
}
std::unique_ptr<LateEventRig> lateStreamingScope() {
  return std::make_unique<ScopeLateRig>(kxpRig(), streamingScript(), MeasureMode::Stream);
}
template <typename Rig>
std::unique_ptr<LateEventRig> lateGenerator() {
  return std::make_unique<Rig>();
}

const LateEventCase kLateEventCases[] = {
  {"KXA scope", &lateBlockScope<&kxaRig, 0>},
  {"KXB scope", &lateBlockScope<&kxbRig, 1>},
  {"KXC scope", &lateBlockScope<&kxcRig, 2>},
  {"PLA scope", &lateBlockScope<&plaRig, 3>},
  {"KXP scope", &lateStreamingScope},
  {"KXA generator", &lateGenerator<KxaGeneratorLateRig>},
  {"KXC generator", &lateGenerator<KxcGeneratorLateRig>},
};

// The unit sends its event; libzorvan-usb hands it over only after the
// caller has stopped and started the next run, as a descheduled thread
// does. It belongs to the stopped run: the new one neither books data nor
// ends by it, and its own event still counts.
TEST(LateHandOver, AnEventTheUnitSentBeforeTheStopNeverCountsForTheNextRun) {
  for (const LateEventCase& c : kLateEventCases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<LateEventRig> rig = c.open();
    HandOverHold hold(rig->usbio(), rig->lateEvent());
    ASSERT_TRUE(rig->startFirstRun());
    ASSERT_TRUE(hold.reached.waitFor(10s));
    ASSERT_TRUE(rig->stopFirstRun());
    ASSERT_TRUE(rig->startSecondRun());
    hold.release();
    ASSERT_TRUE(hold.handedOver.waitFor(10s));
    ASSERT_TRUE(rig->drain());
    EXPECT_EQ(rig->counted(), 0u);
    if (rig->canFinishSecondRun()) {
      EXPECT_TRUE(rig->finishSecondRun());
    }
  }
}

// Holds the unit's handling of one command of a start (the first that
// matches, once armed) until the test's condition holds or ten seconds have
// passed: the start waits there for the unit's answer, which may be a
// refusal.
class CommandHold {
public:
  using Bytes = std::vector<uint8_t>;
  using Match = std::function<bool(const Bytes&)>;

  CommandHold(Fx2FirmwareModel& firmware, uint8_t command, Match match)
      : m_firmware(firmware), m_command(command), m_inner(firmware.command(command)) {
    firmware.setCommand(command, [this, match = std::move(match)](const Bytes& block) {
      if (!match(block) || !m_armed.exchange(false))
        return m_inner(block);
      m_held.open();
      m_condition();
      Fx2FirmwareModel::Answers answers = m_inner(block);
      // The result byte of the reply.
      if (m_refuse && !answers.empty() && answers.front().bytes.size() > 1)
        answers.front().bytes[1] = 1;
      return answers;
    });
  }
  ~CommandHold() { m_firmware.setCommand(m_command, m_inner); }
  CommandHold(const CommandHold&) = delete;
  CommandHold& operator=(const CommandHold&) = delete;

  // The next matching command waits for condition (which bounds its wait);
  // refused, the unit answers that it failed.
  void arm(std::function<void()> condition, bool refuse = false) {
    m_condition = std::move(condition);
    m_refuse = refuse;
    m_armed = true;
  }
  bool held() { return m_held.waitFor(std::chrono::milliseconds(0)); }

private:
  Fx2FirmwareModel& m_firmware;
  const uint8_t m_command;
  const Fx2FirmwareModel::CommandHandler m_inner;
  std::function<void()> m_condition;
  bool m_refuse = false;
  std::atomic<bool> m_armed{false};
  Gate m_held;
};

// Where each model's stream start waits for its unit after the stream has
// started: the KXC writes its registers from the trigger time-out on, the
// others send the start command at once.
struct StreamStartCase {
  const char* name;
  ScopeRig (*open)();
  const ModelCase* blockModel;  // none: the model measures only streams
  uint8_t heldCommand;
  std::optional<uint16_t> heldRegister;
  // Bytes of one stream buffer: one record of the stream settings below.
  uint64_t bufferBytes;
};

enum class RunBeforeStream { Nothing, Stream, BlockTriggered, BlockNotTriggered };

// A unit that streams at once fills buffers before it takes the start
// command: each is announced, through every model's own start, whatever the
// scope ran before. A data ready that the loop judged by the rules of the
// last run's block mode (which ask the unit whether it has triggered, and a
// re-armed unit denies it) was dropped, and a reader that waits for one per
// buffer fell behind the ring.
TEST(Fx2ScopeRuns, AStreamStartAnnouncesEveryBufferFilledBeforeItsCommand) {
  constexpr uint8_t kStartCommand = 0x05;
  constexpr uint8_t kWriteRegister = 0x12;
  constexpr uint16_t kTriggerTimeoutRegisterKXC = 0x61;
  const StreamStartCase models[] = {
    {"KXA", &kxaRig, &kModels[0], kStartCommand, std::nullopt, 4096},
    {"KXB", &kxbRig, &kModels[1], kStartCommand, std::nullopt, 2048},
    {"KXC", &kxcRig, &kModels[2], kWriteRegister, kTriggerTimeoutRegisterKXC, 1024},
    {"PLA", &plaRig, &kModels[3], kStartCommand, std::nullopt, 2048},
    {"KXP", &kxpRig, nullptr, kStartCommand, std::nullopt, 2048},
  };
  const struct {
    const char* name;
    RunBeforeStream before;
  } befores[] = {
    {"nothing before", RunBeforeStream::Nothing},
    {"a stream before", RunBeforeStream::Stream},
    {"a block before, unit triggered", RunBeforeStream::BlockTriggered},
    {"a block before, unit not triggered", RunBeforeStream::BlockNotTriggered},
  };
  constexpr uint64_t kBuffers = 3;
  for (const StreamStartCase& m : models) {
    for (const auto& b : befores) {
      const bool block = b.before == RunBeforeStream::BlockTriggered ||
                         b.before == RunBeforeStream::BlockNotTriggered;
      if (block && m.blockModel == nullptr)
        continue;
      SCOPED_TRACE(std::string(m.name) + ", " + b.name);
      ScopeRig rig = m.open();
      ASSERT_TRUE(rig.scope);
      const OscilloscopeCapabilities& capabilities = rig.scope->getCapabilities();
      const OscilloscopeSettings stream = measurementOf(capabilities, MeasureMode::Stream);
      if (b.before == RunBeforeStream::Stream) {
        rig.quieten(streamingScript());
        rig.firmware->setStreamLimit(rig.firmware->streamPosition());
        ASSERT_TRUE(rig.scope->start(stream, false));
        ASSERT_TRUE(rig.scope->stop());
      } else if (block) {
        rig.firmware->setMeasurementScript(reportingScript(*m.blockModel));
        ASSERT_TRUE(rig.scope->start(blockOfChannelZero(capabilities), false));
        ASSERT_TRUE(rig.events->waitFor(Event::DataReady, 1));
        ASSERT_TRUE(rig.scope->stop());
      }
      const size_t readyBefore = rig.events->count(Event::DataReady);
      Fx2FirmwareModel::MeasurementScript streaming = streamingScript();
      streaming.triggeredAtStart = b.before != RunBeforeStream::BlockNotTriggered;
      rig.quieten(streaming);
      // The unit streams from now on, before any command.
      const uint64_t position = rig.firmware->streamFromNow();
      const HandOverCount handedOver(rig.usbio(),
                                     {AbstractHardwareOscilloscopeUSB::usbEventDataReady});
      const std::optional<uint16_t> heldRegister = m.heldRegister;
      // A register write names its register in bytes 1 and 2, high first.
      CommandHold hold(*rig.firmware, m.heldCommand, [heldRegister](const CommandHold::Bytes& b) {
        return !heldRegister || (b.size() > 2 && (b[1] << 8 | b[2]) == *heldRegister);
      });
      bool filledBeforeCommand = false;
      hold.arm([&] { filledBeforeCommand = handedOver.waitFor(kBuffers); });
      rig.firmware->setStreamLimit(position + kBuffers * m.bufferBytes);
      ASSERT_TRUE(rig.scope->start(stream, false));
      EXPECT_TRUE(hold.held()) << "the start never sent the command it waits at";
      EXPECT_TRUE(filledBeforeCommand)
        << "before the unit took the command the stream filled " << handedOver.count()
        << " buffers of " << kBuffers << " (" << rig.firmware->streamPosition() - position
        << " bytes)";
      EXPECT_TRUE(rig.events->waitFor(Event::DataReady, readyBefore + kBuffers))
        << "data ready came for " << rig.events->count(Event::DataReady) - readyBefore << " of "
        << kBuffers << " full buffers";
      std::vector<uint16_t> samples(stream.recordLength);
      void* buffers[1] = {samples.data()};
      for (uint64_t k = 0; k < kBuffers; ++k) {
        EXPECT_NO_THROW(EXPECT_GT(
          rig.scope->getData(buffers, 1, 0, static_cast<uint32_t>(stream.recordLength)), 0u))
          << "buffer " << k;
      }
      EXPECT_TRUE(rig.scope->stop());
    }
  }
}

// How a stream start fails once its measurement has begun with its stream.
enum class StreamStartFailure {
  // The unit refuses a register that the start writes between its stream
  // and its command (the KXC writes its registers there).
  RegisterRefused,
  // libzorvan-usb refuses the stream: the stream of the start before, which
  // the caller never stopped, still runs.
  StreamStillRuns,
};

struct FailedStreamStartCase {
  const char* name;
  ScopeRig (*open)();
  StreamStartFailure failure;
  // Bytes of one stream buffer: one record of the stream settings.
  uint64_t bufferBytes;
};

// A stream start that fails once its stream has begun leaves nothing of it
// behind: a late trigger and data ready of the unit count for no run, and
// the next stream start starts a stream of its own, whose buffers alone are
// announced.
TEST(Fx2ScopeRuns, AStreamStartThatFailsAfterItsStreamBeganLeavesNoMeasurementBehind) {
  constexpr uint8_t kWriteRegister = 0x12;
  constexpr uint16_t kTriggerTimeoutRegisterKXC = 0x61;
  constexpr uint64_t kBuffers = 3;
  const FailedStreamStartCase cases[] = {
    {"KXC, a register refused", &kxcRig, StreamStartFailure::RegisterRefused, 1024},
    {"KXA, the last stream still runs", &kxaRig, StreamStartFailure::StreamStillRuns, 4096},
    {"KXB, the last stream still runs", &kxbRig, StreamStartFailure::StreamStillRuns, 2048},
    {"PLA, the last stream still runs", &plaRig, StreamStartFailure::StreamStillRuns, 2048},
    {"KXP, the last stream still runs", &kxpRig, StreamStartFailure::StreamStillRuns, 2048},
  };
  for (const FailedStreamStartCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopeRig rig = c.open();
    ASSERT_TRUE(rig.scope);
    const OscilloscopeSettings stream =
      measurementOf(rig.scope->getCapabilities(), MeasureMode::Stream);
    rig.quieten(streamingScript());
    // The unit streams from here on; nothing passes until the limit lets it.
    rig.firmware->streamFromNow();
    // The KXC and PLA starts let what goes wrong leave them.
    std::string failure;
    const auto start = [&] {
      try {
        return rig.scope->start(stream, false);
      } catch (const std::exception& e) {
        failure = e.what();
        return false;
      }
    };
    std::optional<CommandHold> hold;
    if (c.failure == StreamStartFailure::RegisterRefused) {
      hold.emplace(*rig.firmware, kWriteRegister, [](const CommandHold::Bytes& b) {
        return b.size() > 2 && (b[1] << 8 | b[2]) == kTriggerTimeoutRegisterKXC;
      });
      hold->arm([] {}, true);
      EXPECT_FALSE(start());
      ASSERT_TRUE(hold->held()) << "the start never wrote the register it fails at";
    } else {
      ASSERT_TRUE(start()) << "the first stream start failed (" << failure << ")";
      EXPECT_FALSE(start()) << "a stream start succeeded while the last stream still ran";
    }

    const HandOverCount handedOver(rig.usbio(),
                                   {AbstractHardwareOscilloscopeUSB::usbEventTriggered,
                                    AbstractHardwareOscilloscopeUSB::usbEventDataReady});
    ASSERT_TRUE(rig.firmware->sendEvent(AbstractHardwareOscilloscopeUSB::usbEventTriggered));
    ASSERT_TRUE(rig.firmware->sendEvent(AbstractHardwareOscilloscopeUSB::usbEventDataReady));
    ASSERT_TRUE(handedOver.waitFor(2));
    const uint64_t position = rig.firmware->streamPosition();
    failure.clear();
    ASSERT_TRUE(start()) << "the next stream start failed (" << failure
                         << "): the failed start's stream still runs";
    rig.firmware->setStreamLimit(position + kBuffers * c.bufferBytes);
    // The loop handles the new stream's data readies after the late events.
    EXPECT_TRUE(rig.events->waitFor(Event::DataReady, kBuffers));
    EXPECT_EQ(rig.events->count(Event::Triggered), 0u);
    EXPECT_EQ(rig.events->count(Event::DataReady), kBuffers);
    rig.scope->stop();
  }
}

// The query exports may be called from any thread, also while the data of
// a run arrive, which the caller cannot foresee: a thread asks for the valid
// pre-samples, the raw limits and the raw type while each run delivers its
// data. (It asks only while the run is under way: what a start writes, the
// caller orders with its own queries.)
TEST(Fx2ScopeRuns, QueriesFromAnotherThreadMeetTheDataOfARun) {
  struct PollCase {
    const char* name;
    ScopeRig (*open)();
    Fx2FirmwareModel::MeasurementScript script;
    uint32_t mode;
  };
  const PollCase cases[] = {
    {"KXA", &kxaRig, reportingScript(kModels[0]), MeasureMode::Block},
    {"KXB", &kxbRig, reportingScript(kModels[1]), MeasureMode::Block},
    {"KXC", &kxcRig, reportingScript(kModels[2]), MeasureMode::Block},
    {"PLA", &plaRig, reportingScript(kModels[3]), MeasureMode::Block},
    {"KXP", &kxpRig, streamingScript(), MeasureMode::Stream},
  };
  constexpr size_t kCycles = 10;
  for (const PollCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopeRig rig = c.open();
    ASSERT_TRUE(rig.scope);
    const OscilloscopeSettings settings = measurementOf(rig.scope->getCapabilities(), c.mode);
    rig.firmware->setMeasurementScript(c.script);
    size_t cycles = 0;
    for (; cycles < kCycles; ++cycles) {
      if (!rig.scope->start(settings, false))
        break;
      std::atomic<bool> polling{true};
      std::atomic<uint64_t> answers{0};
      std::thread poller([&] {
        while (polling.load()) {
          answers += rig.scope->getValidPreSampleCount();
          answers += static_cast<uint64_t>(rig.scope->getDataRawValueMax(0));
          answers += static_cast<uint64_t>(rig.scope->getDataRawType(0));
        }
      });
      const bool ready = rig.events->waitFor(Event::DataReady, cycles + 1);
      polling = false;
      poller.join();
      rig.scope->stop();
      if (!ready)
        break;
    }
    EXPECT_EQ(cycles, kCycles);
  }
}

}  // namespace
