// Two simulated KXF instruments, each with a wireless trigger module on its
// I2C bus at 54, 55 and 56, combined through the C interface: the
// combination reads the modules over the scopes' register transfers and
// programs them at every start, compares the clocks over two starts and
// trims the second KXF, aligns a block by the radio's latency and ends a
// measurement whose trigger one module missed; a KXF without a module is
// named in the refusal. A KXC with a module joins a KXF the same way, and
// its short position period aligns by the latency too.
#include "combined/combined_steady_clock.h"
#include "devices/cabled_kxcf_member.h"
#include "hw/scope_data_ready.h"
#include "hw/usb_listed_device.h"
#include "hw/usb_wait_recorder.h"
#include "instruments/kxc/kxc_measurement_model.h"
#include "instruments/kxc/kxc_model.h"
#include "instruments/kxf/kxf_model.h"
#include "library/library_context.h"
#include "list/abstract_device_list_item.h"
#include "list/device_list.h"
#include "usb/kxf/hardware_oscilloscope_kxf.h"
#include "usbsim/fixtures.h"
#include "usbsim/inprocess/hosts.h"
#include "usbsim/time_numbered_samples.h"
#include "usbsim/wireless_module_registers.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan::Test;
using namespace std::chrono_literals;

// Named: the test programs compile as one unit.
namespace WirelessUsbTest {

constexpr uint16_t kKxfUsbProductId = 0x20;
constexpr uint32_t kFirstSerial = 52001;
constexpr uint32_t kSecondSerial = 52002;
constexpr uint16_t kKxcUsbProductId = 27;
constexpr uint32_t kKxcSerial = 27182;
constexpr uint8_t kBandRegister = 15;
constexpr uint32_t kBlockMode = 2;
constexpr uint16_t kPairChannels = 8;
constexpr uint32_t kRecordLength = 1000;
constexpr double kSampleRate = 1e6;
constexpr uint32_t kEventTriggered = 5;
constexpr uint32_t kEventMeasurementEnded = 12;

// One register write as a module's controller receives it on the bus:
// the register byte and four little-endian value bytes.
struct ModuleWrite {
  uint8_t device;
  uint8_t reg;
  uint32_t value;

  bool operator==(const ModuleWrite&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ModuleWrite& write) {
  return out << "{" << int{write.device} << ", " << int{write.reg} << ", " << write.value << "}";
}

// The register writes the module received since the last call, in order.
std::vector<ModuleWrite> takeWrites(UsbSim::WirelessModuleRegisters& module) {
  std::vector<ModuleWrite> writes;
  for (const UsbSim::ModuleRequest& request : module.requests())
    if (request.write)
      writes.push_back({request.device, request.reg, request.value});
  module.clearRequests();
  return writes;
}

// Counts the events of one handle; called on the library's threads.
struct EventCounts {
  std::atomic<uint32_t> triggered{0};
  std::atomic<uint32_t> ended{0};

  static void onEvent(void* data, uint32_t event, uint32_t) {
    auto* counts = static_cast<EventCounts*>(data);
    if (event == kEventTriggered)
      ++counts->triggered;
    else if (event == kEventMeasurementEnded)
      ++counts->ended;
  }
};

class WirelessUsb : public testing::Test {
protected:
  ~WirelessUsb() override {
    if (combined != 0)
      zorvan_hw_object_close(combined);
    zorvan_hw_fini();
    Zorvan::setCombinedSteadyClock({});
  }

  // A KXF with the device data of the fixture; with a module when asked.
  void addKxf(const std::string& fixture, bool withModule) {
    auto model =
      std::make_shared<Instruments::KxfModel>(ZORVAN_USB_VENDOR_ID, kKxfUsbProductId);
    model->setEeprom(UsbSim::loadFixture(fixture));
    if (withModule)
      model->attachWirelessModule(newModule());
    host->plug(model);
    models.push_back(std::move(model));
  }

  // A module on the combination's air, kept for the test.
  std::shared_ptr<UsbSim::WirelessModuleI2C> newModule() {
    auto module = std::make_shared<UsbSim::WirelessModuleI2C>(
      std::make_shared<UsbSim::WirelessModuleRegisters>(air));
    modules.push_back(module->registers());
    return module;
  }

  // A KXC with the device data of the fixture and a module; the test
  // triggers its measurements by hand.
  void addKxcWithModule(const std::string& fixture) {
    kxc = std::make_unique<Instruments::KxcModel>(ZORVAN_USB_VENDOR_ID, kKxcUsbProductId,
                                                  UsbSim::loadFixture(fixture));
    kxc->attachWirelessModule(newModule());
    kxcMeasurement = std::make_unique<Instruments::KxcMeasurementModel>(*kxc);
    kxcMeasurement->awaitTriggers();
    host->plug(kxc->firmware());
  }

  // The scopes of these serial numbers opened, in that order.
  std::vector<uint32_t> openScopes(const std::vector<uint32_t>& serials) {
    zorvan_hw_init();
    if (updateUntilListed(static_cast<uint32_t>(serials.size())) != serials.size())
      return {};
    std::vector<uint32_t> scopes;
    for (uint32_t serial : serials) {
      const uint32_t item = zorvan_hw_devicelist_get_item_by_serial_number(serial);
      scopes.push_back(zorvan_hw_devicelistitem_open_oscilloscope(item));
      zorvan_hw_object_close(item);
    }
    return scopes;
  }

  std::vector<uint32_t> openBoth() { return openScopes({kFirstSerial, kSecondSerial}); }

  // The scopes combined and opened for block measurements of every
  // channel at 16 bits, the trigger on one channel.
  void combineForBlocks(std::vector<uint32_t> scopes, uint16_t channels, uint16_t triggerChannel,
                        double rate) {
    ASSERT_EQ(scopes.size(), 2u);
    combined = zorvan_hw_devicelist_create_and_open_combined_device(scopes.data(), 2);
    ASSERT_NE(combined, 0u) << zorvan_hw_get_last_status_str();
    ASSERT_EQ(zorvan_hw_oscilloscope_get_channel_count(combined), channels);
    zorvan_hw_oscilloscope_set_measure_mode(combined, kBlockMode);
    ASSERT_EQ(zorvan_hw_oscilloscope_set_resolution(combined, 16), 16);
    sampleRate = zorvan_hw_oscilloscope_set_sample_rate(combined, rate);
    ASSERT_EQ(zorvan_hw_oscilloscope_set_record_length(combined, kRecordLength), kRecordLength);
    zorvan_hw_oscilloscope_set_pre_sample_ratio(combined, 0.0);
    for (uint16_t ch = 0; ch < channels; ++ch) {
      zorvan_hw_oscilloscope_channel_set_enabled(combined, ch, true);
      zorvan_hw_oscilloscope_channel_trigger_set_enabled(combined, ch, ch == triggerChannel);
    }
    for (const auto& module : modules)
      module->clearRequests();
  }

  // Two KXF with modules combined and opened for block measurements, the
  // trigger on the first KXF's first channel.
  void openPair(const std::string& secondFixture) {
    addKxf("kxf_canonical", true);
    addKxf(secondFixture, true);
    combineForBlocks(openBoth(), kPairChannels, 0, kSampleRate);
  }

  // The driver of a member, for what only the driver knows.
  static std::shared_ptr<Zorvan::HardwareOscilloscopeKXF> driverOf(uint32_t serial) {
    const auto item =
      Zorvan::get_library_context()->getDeviceList().getBySerialNumber(serial);
    if (item == nullptr)
      return nullptr;
    return std::dynamic_pointer_cast<Zorvan::HardwareOscilloscopeKXF>(
      item->getOscilloscopeHardware());
  }

  bool waitForDataReady() const {
    return waitForScopeDataReady(combined);
  }

  std::shared_ptr<UsbSim::WirelessAir> air = std::make_shared<UsbSim::WirelessAir>();
  std::vector<std::shared_ptr<UsbSim::WirelessModuleRegisters>> modules;
  std::vector<std::shared_ptr<Instruments::KxfModel>> models;
  std::unique_ptr<Instruments::KxcModel> kxc;
  // Declared after the model it serves, so that it goes first.
  std::unique_ptr<Instruments::KxcMeasurementModel> kxcMeasurement;
  std::unique_ptr<UsbSim::Host> host = UsbSim::makeHost("inprocess");
  UsbWaitRecorder waits;
  uint32_t combined = 0;
  double sampleRate = 0;
  // What the combinations' steady clock answers once a test sets it.
  std::atomic<int64_t> steadySeconds{100};
};

TEST_F(WirelessUsb, AKxfWithoutModuleIsNamed) {
  addKxf("kxf_canonical", true);
  addKxf("kxf_serial_52002", false);
  const auto scopes = openBoth();
  ASSERT_EQ(scopes.size(), 2u);
  ASSERT_NE(scopes[0], 0u);
  ASSERT_NE(scopes[1], 0u);
  EXPECT_EQ(zorvan_hw_devicelist_create_combined_device(scopes.data(), 2), 0u);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_WIRELESSTRIGGERMODULENOTCONNECTED);
  const std::string message = zorvan_hw_get_last_status_str();
  EXPECT_NE(message.find("Wireless trigger module not found in "), std::string::npos) << message;
  EXPECT_NE(message.find("(52002)"), std::string::npos) << message;
  // The first scope's module was read, and both scopes stay the caller's.
  EXPECT_FALSE(modules[0]->requests().empty());
  for (uint32_t scope : scopes) {
    EXPECT_NE(zorvan_hw_device_get_serial_number(scope), 0u);
    zorvan_hw_object_close(scope);
  }
}

// The modules are programmed at the first start, which needs the KXF's
// measurement; here the creation reads both modules over I2C and lists the
// combination.
TEST_F(WirelessUsb, TwoKxfWithModulesCombine) {
  addKxf("kxf_canonical", true);
  addKxf("kxf_serial_52002", true);
  const auto scopes = openBoth();
  ASSERT_EQ(scopes.size(), 2u);
  const uint32_t serial = zorvan_hw_devicelist_create_combined_device(scopes.data(), 2);
  ASSERT_NE(serial, 0u) << zorvan_hw_get_last_status_str();
  const UsbSim::ModuleRequest bandRead{false, UsbSim::kModuleFpga56, kBandRegister, 0};
  for (const auto& module : modules) {
    const auto requests = module->requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), bandRead), requests.end());
  }
  const uint32_t item = zorvan_hw_devicelist_get_item_by_serial_number(serial);
  ASSERT_NE(item, 0u);
  uint32_t contained[4] = {};
  ASSERT_EQ(zorvan_hw_devicelistitem_get_contained_serial_numbers(item, contained, 4), 2u);
  EXPECT_EQ(contained[0], kFirstSerial);
  EXPECT_EQ(contained[1], kSecondSerial);
  zorvan_hw_object_close(item);
}

// Every start programs both modules over I2C: channel 3 of the band the
// module reports (band 1: 869.5 MHz), one network identifier, the combined
// instrument's serial number, then the roles: the first KXF carries the
// trigger and is the master.
TEST_F(WirelessUsb, ModulesAreProgrammedAtTheFirstStart) {
  ASSERT_NO_FATAL_FAILURE(openPair("kxf_serial_52002"));
  const uint32_t serial = zorvan_hw_device_get_serial_number(combined);
  ASSERT_NE(serial, 0u);
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(combined)) << zorvan_hw_get_last_status_str();
  zorvan_hw_oscilloscope_stop(combined);

  constexpr uint32_t kChannel3Band1 = 869'500'000;
  const uint8_t m54 = UsbSim::kModuleMcu54;
  const uint8_t m55 = UsbSim::kModuleMcu55;
  std::vector<std::vector<ModuleWrite>> writes;
  for (const auto& module : modules)
    writes.push_back(takeWrites(*module));
  ASSERT_GE(writes[0].size(), 3u);
  const uint32_t network = writes[0][2].value;
  for (size_t member = 0; member < 2; ++member) {
    const bool master = member == 0;
    const std::vector<ModuleWrite> expected{
      {m54, 1, kChannel3Band1}, {m55, 1, kChannel3Band1},  // channel
      {m54, 15, network},       {m55, 15, network},        // network identifier
      {m54, 2, serial},         {m55, 2, serial},          // combination serial
      {m55, 9, master ? 0u : 3u},                          // receiver mode
      {m54, 5, master ? 1u : 0u},                          // master role
      {m55, 13, master ? 0u : 1u},
      {m55, 14, 1u},                                       // role update
    };
    EXPECT_EQ(writes[member], expected) << "member " << member;
  }
  // A second start sends only what the modules may not hold already: the
  // master's role and the role update.
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(combined)) << zorvan_hw_get_last_status_str();
  zorvan_hw_oscilloscope_stop(combined);
  const std::vector<ModuleWrite> master{{m54, 5, 1u}, {m55, 14, 1u}};
  const std::vector<ModuleWrite> slave{{m55, 14, 1u}};
  EXPECT_EQ(takeWrites(*modules[0]), master);
  EXPECT_EQ(takeWrites(*modules[1]), slave);
}

// The second KXF holds no clock correction of its own, so the modules
// compare the clocks: the first start only programs them, a start 5 s
// later sends the first mark, one 11 s after that closes the count, and
// the second KXF's driver takes the difference as its clock trim.
TEST_F(WirelessUsb, ClockComparisonTrimsTheSecondKxf) {
  std::atomic<int64_t>& seconds = steadySeconds;
  Zorvan::setCombinedSteadyClock(
    [this] { return std::chrono::nanoseconds(std::chrono::seconds(steadySeconds.load())); });
  ASSERT_NO_FATAL_FAILURE(openPair("kxf_serial_52002_no_fopp"));
  constexpr uint32_t kFirstTicks = UsbSim::WirelessModuleRegisters::kNominalTicks;
  constexpr uint32_t kSecondTicks = 163'691'637;
  modules[1]->setMarkTicks(kSecondTicks);
  const auto correctionState = [this] {
    uint8_t done = 0xFF;
    uint32_t length = 1;
    EXPECT_TRUE(zorvan_hw_object_io(combined, 0x1080002, nullptr, 0, &done, &length));
    return done;
  };

  // Only the first KXF's device data hold a clock correction.
  for (const auto& [serial, stored] : {std::pair{kFirstSerial, 1}, std::pair{kSecondSerial, 0}}) {
    uint8_t answer = 0xFF;
    uint32_t length = 1;
    ASSERT_EQ(driverOf(serial)->io(0x4000F, nullptr, 0, &answer, &length), 0u);
    EXPECT_EQ(answer, stored) << serial;
  }
  for (int64_t at : {100, 105}) {
    seconds = at;
    ASSERT_TRUE(zorvan_hw_oscilloscope_start(combined)) << "at " << at << " s";
    zorvan_hw_oscilloscope_stop(combined);
  }
  EXPECT_EQ(modules[1]->writesTo(UsbSim::kModuleMcu55, 11), 1u) << "no first phase";
  EXPECT_EQ(correctionState(), 0);
  EXPECT_EQ(driverOf(kSecondSerial)->getUserClockTrim(), 0.0);

  const size_t clockWrites[2] = {models[0]->clockWrites().size(),
                                 models[1]->clockWrites().size()};
  seconds = 116;
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(combined));
  zorvan_hw_oscilloscope_stop(combined);
  EXPECT_EQ(modules[0]->writesTo(UsbSim::kModuleMcu54, 11), 1u) << "no second mark";
  EXPECT_EQ(correctionState(), 1);
  // How far the second clock runs off the first, in parts per million.
  const double expected = (double{kFirstTicks} / double{kSecondTicks} - 1.0) * 1e6;
  EXPECT_NEAR(driverOf(kSecondSerial)->getUserClockTrim(), expected, 1e-9);
  EXPECT_NEAR(driverOf(kSecondSerial)->getUserClockTrim(), -10.0005, 1e-4);
  EXPECT_EQ(driverOf(kFirstSerial)->getUserClockTrim(), 0.0);

  // The same start then set the trimmed clock up on the second KXF only.
  EXPECT_EQ(models[0]->clockWrites().size(), clockWrites[0]);
  EXPECT_GT(models[1]->clockWrites().size(), clockWrites[1]) << "the trim never reached the clock";

  // Done for the combination's life: later starts compare nothing.
  seconds = 400;
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(combined));
  zorvan_hw_oscilloscope_stop(combined);
  EXPECT_EQ(modules[1]->writesTo(UsbSim::kModuleMcu55, 11), 1u);
}

// Where each KXF's memory holds the sample it reports as its trigger.
constexpr uint32_t kReportedTrigger = 4000;
// Four channels: two samples per clock step.
constexpr uint32_t kSamplesPerClock = 2;
// The radio's fixed delay at PHY 0, the modules' own setting, and the
// count the master's module measures on top of it (100.5 MHz ticks).
constexpr double kPhy0Latency = 1'730'865e-9;
constexpr uint32_t kLatencyCount = 10'050;

// Samples numbered by simulated time as UsbSim::timeNumberedSamples does,
// modulo 512 so that every value stays below the clip level of each KXF
// channel's calibration; a 16-bit raw sample keeps the whole word.
constexpr uint16_t kxfNumberedValue(int64_t instant) {
  return static_cast<uint16_t>((0x800u + (static_cast<uint64_t>(instant) & 0x1FFu)) << 4);
}

UsbSim::SampleSource kxfNumberedSamples(int32_t lateBy) {
  return [lateBy](uint8_t, uint32_t address) {
    return kxfNumberedValue(int64_t{address} - kReportedTrigger + lateBy);
  };
}

// The instant number a raw sample of either model carries, modulo 512
// (the KXF's numbers wrap there, the KXC's at 1024).
constexpr uint32_t numberOf(uint16_t raw) { return (raw >> 4) & 0x1FFu; }

// Samples that do not carry the number of the instant their index names,
// once a record is aligned with the master's trigger at index 0.
size_t misnumbered(const std::vector<uint16_t>& channel) {
  size_t wrong = 0;
  for (uint32_t i = 0; i < channel.size(); ++i)
    wrong += numberOf(channel[i]) != (i & 0x1FFu);
  return wrong;
}

// Every channel's raw samples of the finished block; empty when the read
// does not give a whole record.
std::vector<std::vector<uint16_t>> readNumberedBlock(uint32_t scope, uint16_t channels) {
  std::vector<std::vector<uint16_t>> data(channels, std::vector<uint16_t>(kRecordLength));
  std::vector<void*> buffers;
  for (auto& channel : data)
    buffers.push_back(channel.data());
  if (zorvan_hw_oscilloscope_get_data_raw(scope, buffers.data(), channels, 0, kRecordLength) !=
      kRecordLength)
    return {};
  return data;
}

// Both KXF report their trigger at kReportedTrigger; only the master's
// trigger is reported when slaveHears is false.
void fireWirelessTrigger(const std::vector<std::shared_ptr<Instruments::KxfModel>>& models,
                         bool slaveHears) {
  Instruments::KxfModel::TriggerScript script;
  script.position = Instruments::KxfModel::triggerRegisterFor(kReportedTrigger, kSamplesPerClock);
  script.channelBits = 0x01;
  for (const auto& model : models)
    model->setTriggerScript(script);
  models[0]->fireTrigger();
  if (slaveHears)
    models[1]->fireTrigger();
}

// The slave hears the master's trigger over the radio: its EXT 1 input
// fires once the master's output has left (as late as the master's driver
// reports, its trigger position correction) and the radio has carried it
// (the latency its module measures). Samples number themselves by
// simulated time, so the slave's record agrees with the master's only
// when the combination moved it back by that much.
TEST_F(WirelessUsb, ABlockAlignsByTheModelledLatency) {
  ASSERT_NO_FATAL_FAILURE(openPair("kxf_serial_52002"));
  constexpr uint8_t kLatencyValid = 2;
  modules[0]->setLatency(kLatencyCount, kLatencyValid);
  models[0]->setSampleSource(kxfNumberedSamples(0));
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(combined)) << zorvan_hw_get_last_status_str();
  fireWirelessTrigger(models, true);
  for (const auto& model : models)
    model->completeMeasurement();
  ASSERT_TRUE(waitForDataReady()) << "no data ready within 30 s";

  uint32_t outputDelay = 0;
  uint32_t length = sizeof outputDelay;
  ASSERT_EQ(driverOf(kFirstSerial)->io(0x5001B, nullptr, 0,
                                       reinterpret_cast<uint8_t*>(&outputDelay), &length),
            0u);
  const auto radio =
    static_cast<int32_t>(std::floor((kPhy0Latency + kLatencyCount / 100.5e6) * sampleRate));
  const int32_t slaveLate = radio + static_cast<int32_t>(outputDelay);
  // Unaligned records would differ in their numbers.
  ASSERT_NE(kxfNumberedValue(slaveLate), kxfNumberedValue(0));
  models[1]->setSampleSource(kxfNumberedSamples(slaveLate));

  const auto data = readNumberedBlock(combined, kPairChannels);
  ASSERT_EQ(data.size(), kPairChannels) << zorvan_hw_get_last_status_str();
  for (uint16_t ch = 0; ch < kPairChannels; ++ch)
    EXPECT_EQ(misnumbered(data[ch]), 0u) << "channel " << ch << " starts at instant "
                                         << numberOf(data[ch][0]) << " (slave late by "
                                         << slaveLate << ")";
}

// The slave's module misses the master's trigger: after the watchdog's
// two seconds the measurement ends with event 12 and no trigger is
// reported, not even when the slave's report comes late.
TEST_F(WirelessUsb, AModuleThatMissesTheTriggerEndsTheMeasurement) {
  ASSERT_NO_FATAL_FAILURE(openPair("kxf_serial_52002"));
  EventCounts events;
  zorvan_hw_object_set_event_callback(combined, &EventCounts::onEvent, &events);
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(combined)) << zorvan_hw_get_last_status_str();
  fireWirelessTrigger(models, false);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (events.ended == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(events.ended.load(), 1u) << "the measurement was not ended within 30 s";
  models[1]->fireTrigger();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(events.triggered.load(), 0u);
  EXPECT_EQ(events.ended.load(), 1u);
  EXPECT_FALSE(zorvan_hw_oscilloscope_is_data_ready(combined));
  zorvan_hw_object_set_event_callback(combined, nullptr, nullptr);
}

// The KXC's two channels, then the KXF's four.
constexpr uint16_t kKxcKxfChannels = 6;
constexpr uint16_t kKxcKxfTriggerChannel = 2;
// A rate both take at 16 bits.
constexpr double kKxcKxfRate = 6.25e6;
// Where the KXC's memory holds the sample it reports as its trigger: early
// in its position period, so that a long latency reaches past the
// period's start and on past a whole period.
constexpr uint32_t kKxcTriggerIndex = 100;

// The latency the master's module measures, in its 100.5 MHz ticks: the
// KXC's trigger, moved back by it, passes below its period's start, or on
// past a whole period too.
struct KxcLatencyCase {
  uint32_t count;
  bool pastWholePeriod;
};
constexpr KxcLatencyCase kKxcLatencyCases[] = {{10'050, false}, {150'000, true}};

// A KXC with a module joins a KXF: the KXF carries the trigger and is the
// master, the KXC hears it over the radio as late as the master's output
// delay and the radio's latency. The KXC's position period is its record
// and the wireless reserve of 3 ms, shorter than that latency once the
// modules measure a long one: the aligned position then lies below the
// period's start by more than a whole period, and must land in the period
// as a true remainder. With either latency every channel shows the
// master's numbers at every index.
TEST_F(WirelessUsb, AKxcsShortPeriodAlignsByTheModelledLatency) {
  addKxf("kxf_canonical", true);
  addKxcWithModule("device_data_kxc");
  ASSERT_NO_FATAL_FAILURE(combineForBlocks(openScopes({kKxcSerial, kFirstSerial}),
                                           kKxcKxfChannels, kKxcKxfTriggerChannel, kKxcKxfRate));
  ASSERT_EQ(sampleRate, kKxcKxfRate);
  const std::shared_ptr<UsbSim::WirelessModuleRegisters>& masterModule = modules[0];
  models[0]->setSampleSource(kxfNumberedSamples(0));
  const auto kxcHardware =
    Zorvan::get_library_context()->getDeviceList().getBySerialNumber(kKxcSerial)->getOscilloscopeHardware();
  auto* kxcMember = dynamic_cast<Zorvan::CabledKXCFMember*>(kxcHardware.get());
  ASSERT_NE(kxcMember, nullptr);

  for (const KxcLatencyCase& latency : kKxcLatencyCases) {
    SCOPED_TRACE("latency count " + std::to_string(latency.count));
    constexpr uint8_t kLatencyValid = 2;
    masterModule->setLatency(latency.count, kLatencyValid);
    ASSERT_TRUE(zorvan_hw_oscilloscope_start(combined)) << zorvan_hw_get_last_status_str();
    // Learnt from the master's record, once it is there.
    auto kxcLateBy = std::make_shared<std::atomic<int32_t>>(0);
    fireWirelessTrigger(models, false);
    kxcMeasurement->triggerHeard(kxcMember->getSamplesPerClock(), kKxcTriggerIndex,
                                 [kxcLateBy] { return kxcLateBy->load(); });
    models[0]->completeMeasurement();
    ASSERT_TRUE(waitForDataReady()) << "no data ready within 30 s";

    uint32_t outputDelay = 0;
    uint32_t length = sizeof outputDelay;
    ASSERT_EQ(driverOf(kFirstSerial)->io(0x5001B, nullptr, 0,
                                         reinterpret_cast<uint8_t*>(&outputDelay), &length),
              0u);
    const auto radio = static_cast<int32_t>(
      std::floor((kPhy0Latency + latency.count / 100.5e6) * sampleRate));
    const int32_t late = radio + static_cast<int32_t>(outputDelay);
    const auto period = static_cast<int64_t>(kxcHardware->getSamplePositionPeriod());
    ASSERT_GT(late, int64_t{kKxcTriggerIndex}) << "the latency stays above the period's start";
    ASSERT_EQ(late > period + kKxcTriggerIndex, latency.pastWholePeriod) << "period " << period;
    kxcLateBy->store(late);

    const auto data = readNumberedBlock(combined, kKxcKxfChannels);
    ASSERT_EQ(data.size(), kKxcKxfChannels) << zorvan_hw_get_last_status_str();
    for (uint16_t ch = 0; ch < kKxcKxfChannels; ++ch)
      EXPECT_EQ(misnumbered(data[ch]), 0u)
        << "channel " << ch << " starts at instant " << numberOf(data[ch][0]) << " (KXC late by "
        << late << ", period " << period << ")";
  }
}

}  // namespace WirelessUsbTest
