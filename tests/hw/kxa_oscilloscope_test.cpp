#include "hw/kxa_fixture.h"
#include "hw/scope_rate_answers.h"
#include "hw/usb_wait_recorder.h"
#include "models/kxa/capabilities_kxa.h"
#include "models/kxa/verify_kxa.h"
#include "usb/kxa/eeprom_image_kxa.h"
#include "usb/kxa/front_end_kxa.h"
#include "usb/kxa/hardware_generator_kxa.h"
#include "usb/kxa/hardware_oscilloscope_kxa.h"
#include "usb/kxa/start_command_kxa.h"
#include "usbsim/model/fault_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;
using Instruments::KxaModel;

namespace {

OscilloscopeSettings kxaBlockSettings(uint8_t resolution = 12) {
  OscilloscopeSettings s;
  s.measureMode = MeasureMode::Block;
  s.resolution = resolution;
  s.clockSource = 0;
  s.recordLength = 1000;
  s.sampleRate = 1e7;
  s.preSampleRatio = 0.25;
  s.presamplesValid = true;
  s.triggerTimeout = 1.0;
  s.triggerInputs.resize(4);
  s.channels.resize(2);
  for (auto& channel : s.channels) {
    channel.enabled = true;
    channel.coupling = 0;
    channel.rangeIndex = 3;
    channel.triggerKind = 0;
    channel.triggerLevels = {0.5, 0};
    channel.triggerHysteresis = {0.1, 0};
  }
  s.channels[0].triggerEnabled = true;
  return s;
}

size_t kxaFrontEndCommands(const KxaModel& model) {
  return model.commands(0xF0).size() + model.commands(0xF1).size();
}

class KxaScopeTest : public KxaTest {
protected:
  // The drivers go first: their event handlers use the members below.
  ~KxaScopeTest() override {
    scope.reset();
    quietenEvents(hardware);
    hardware = {};
    AbstractHardwareUSB::waitForDeferredDestructions();
  }

  void openUnit(const std::string& fixture) {
    plug(fixture);
    hardware = open();
    scope = std::dynamic_pointer_cast<HardwareOscilloscopeKXA>(hardware.oscilloscope);
    ASSERT_TRUE(scope);
    logEventsOf(*scope, log);
  }

  // The generator's output on: a 1 kHz sine.
  static GeneratorSettings sineOutput() {
    GeneratorSettings g;
    g.outputEnable = true;
    g.signalType = 2;
    g.symmetry = 0.5;
    g.amplitude = 1;
    g.amplitudeRangeIndex = 1;
    g.frequencyMode = 0;
    g.frequency = {1000, 0};
    return g;
  }

  // The unit with its generator's output on, which every FPGA reload must
  // write again.
  void openWithTheGeneratorOn() {
    openUnit("kxa_unit");
    auto generator = std::dynamic_pointer_cast<HardwareGeneratorKXA>(hardware.generator);
    ASSERT_TRUE(generator);
    generator->setOutputEnable(sineOutput());
  }

  bool waitForDataReady(size_t count = 1) { return log->waitFor(Event::DataReady, count); }

  // Arms the model for a block whose trigger sample is at address k.
  void scriptTrigger(uint32_t k, const OscilloscopeSettings& s, uint8_t status = 0x01) {
    const auto pre = static_cast<uint64_t>(std::llround(s.recordLength * s.preSampleRatio));
    Instruments::Fx2FirmwareModel::MeasurementScript script;
    script.triggerAddressRegister = 3;
    script.triggerAddress = KxaModel::stopAddressFor(k, s.recordLength - pre, s.resolution);
    model->setMeasurementScript(script);
    model->setTriggerStatus(status);
  }

  UsbWaitRecorder waits;
  AbstractDeviceListItem::Hardware hardware;
  std::shared_ptr<HardwareOscilloscopeKXA> scope;
  std::shared_ptr<KxaEventLog> log = std::make_shared<KxaEventLog>();
};

TEST_F(KxaScopeTest, CapabilitiesFollowTheUnit) {
  struct Row {
    const char* fixture;
    std::vector<uint8_t> resolutions;
    uint32_t option;
  };
  for (const Row& row : {Row{"kxa_unit", {12, 14, 16}, 1}, Row{"kxa_unit_1e8", {8, 12, 14, 16}, 2},
                         Row{"kxa_resistance_none", {12, 14, 16}, 0}}) {
    SCOPED_TRACE(row.fixture);
    openUnit(row.fixture);
    const auto& capabilities = scope->getCapabilities();
    EXPECT_EQ(capabilities.resolutions, row.resolutions);
    const uint64_t memory = scope->getUsbio()->dataStreamMemorySizeMax();
    EXPECT_EQ(capabilities.recordLengthMax[MeasureMode::Stream],
              static_cast<uint64_t>(static_cast<float>(memory) /
                                    (row.resolutions.front() == 8 ? 8.0f : 16.0f)));
    EXPECT_EQ(scope->getResistanceOption(), row.option);
    for (const auto& channel : capabilities.channels) {
      EXPECT_EQ((channel.couplings >> 4) & 1, row.option != 0 ? 1u : 0u);
      EXPECT_EQ(channel.ranges[4].size(), row.option != 0 ? 8u : 0u);
      EXPECT_EQ(channel.hasLinkTest, row.option != 0);
    }
    scope->setCombineMode(1);
    EXPECT_EQ(capabilities.recordLengthMax[MeasureMode::Block], 262104u);
    scope->setCombineMode(0);
    EXPECT_EQ(capabilities.recordLengthMax[MeasureMode::Block], 262144u);
    uint8_t out[4] = {};
    uint32_t length = 4;
    ASSERT_EQ(scope->io(20, nullptr, 0, out, &length), IoResult::Done);
    EXPECT_EQ(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24,
              (uint32_t{KxaModel::fpgaRegister7} << 16) | KxaModel::fpgaRegister9);
    scope.reset();
    hardware = {};
    host->unplug();
    log->clear();
  }
}

TEST_F(KxaScopeTest, StartSendsTheBuiltCommandAndRefusesBadInput) {
  openUnit("kxa_unit");
  OscilloscopeSettings s = kxaBlockSettings();
  ASSERT_TRUE(scope->start(s, false));
  StartContextKXA context;
  context.sampleRate = s.sampleRate;
  context.recordLength = s.recordLength;
  context.maxPacketSize = 512;
  auto blocks = model->startBlocks();
  ASSERT_EQ(blocks.size(), 1u);
  const auto expected = buildStartCommandKXA(s, context).bytes;
  EXPECT_EQ(blocks[0], std::vector<uint8_t>(expected.begin(), expected.end()));

  // An unknown trigger kind, a range outside the list, a resolution
  // without an image: false and no start command.
  for (int bad = 0; bad < 3; ++bad) {
    OscilloscopeSettings wrong = s;
    if (bad == 0)
      wrong.channels[0].triggerKind = 4;
    else if (bad == 1)
      wrong.channels[1].rangeIndex = 9;
    else
      wrong.resolution = 10;
    EXPECT_FALSE(scope->start(wrong, false)) << bad;
  }
  EXPECT_EQ(model->startBlocks().size(), 1u);
  EXPECT_EQ(scope->getConfiguredResolution(), 12);
  EXPECT_TRUE(scope->start(s, false));
  EXPECT_EQ(model->startBlocks().size(), 2u);
}

TEST_F(KxaScopeTest, FrontEndIsSentOnlyWhenItChanges) {
  openUnit("kxa_unit");
  OscilloscopeSettings s = kxaBlockSettings();
  ASSERT_TRUE(scope->start(s, false));
  EXPECT_EQ(kxaFrontEndCommands(*model), 6u);
  const size_t waited = waits.waits().size();
  EXPECT_GE(waited, 1u);
  EXPECT_EQ(waits.waits().back(), 20ms);
  model->clearLog();
  ASSERT_TRUE(scope->start(s, false));
  EXPECT_EQ(kxaFrontEndCommands(*model), 0u);
  EXPECT_EQ(waits.waits().size(), waited);

  // A disabled channel gets nothing, but its coupling is recorded.
  s.channels[1].enabled = false;
  s.channels[1].coupling = 4;
  s.channels[1].rangeIndex = 2;
  model->clearLog();
  ASSERT_TRUE(scope->start(s, true));
  for (const auto& block : model->commandLog())
    if (block[0] == 0xF0 || block[0] == 0xF1) {
      EXPECT_NE(block[1], 1);
    }
  EXPECT_EQ(scope->getDataRawType(1), DataRawType::Float32);

  // A refused switch word or AB form is sent again at the next start.
  s.channels[1].enabled = true;
  s.channels[1].coupling = 1;
  model->refuse(0xF0, 1);
  model->clearLog();
  ASSERT_TRUE(scope->start(s, false));
  EXPECT_EQ(model->commands(0xF0).size(), 1u);
  model->clearLog();
  ASSERT_TRUE(scope->start(s, false));
  EXPECT_EQ(model->commands(0xF0).size(), 1u);
  model->clearLog();
  ASSERT_TRUE(scope->start(s, false));
  EXPECT_EQ(model->commands(0xF0).size(), 0u);
}

// Form R's reply is not checked, but an exchange that did not go through
// leaves the values uncached, so the next start sends them again.
TEST_F(KxaScopeTest, AFailedFormRExchangeIsSentAgain) {
  openUnit("kxa_unit");
  OscilloscopeSettings s = kxaBlockSettings();
  s.channels[1].enabled = false;
  // Channel 0's three commands: 0xF0, form R, form AB; form R fails.
  model->stallNext(0xF1, 1);
  scope->start(s, false);
  model->clearLog();
  ASSERT_TRUE(scope->start(s, false));
  const auto sent = model->commands(0xF1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][4], 0x04);  // form R's second word
  model->clearLog();
  ASSERT_TRUE(scope->start(s, false));
  EXPECT_EQ(kxaFrontEndCommands(*model), 0u);
}

TEST_F(KxaScopeTest, AResolutionChangeReloadsAndRewritesEverything) {
  ASSERT_NO_FATAL_FAILURE(openWithTheGeneratorOn());
  OscilloscopeSettings s = kxaBlockSettings(12);
  ASSERT_TRUE(scope->start(s, false));
  model->clearLog();
  s.resolution = 14;
  ASSERT_TRUE(scope->start(s, false));
  EXPECT_EQ(model->configuredRole(), 14);
  EXPECT_EQ(scope->getConfiguredResolution(), 14);
  EXPECT_EQ(model->commands(0xF0).size(), 2u);
  EXPECT_EQ(model->commands(0xF1).size(), 4u);
  // The generator was written again after the reload.
  EXPECT_EQ(model->commands(0x09).size(), 1u);
  EXPECT_FALSE(model->commands(0xF4).empty());

  // A reload that fails keeps the old resolution, and the next start tries
  // again.
  s.resolution = 16;
  model->setResult(0x10, 1);
  EXPECT_FALSE(scope->start(s, false));
  EXPECT_EQ(scope->getConfiguredResolution(), 14);
  model->behaveNormally(0x10);
  EXPECT_TRUE(scope->start(s, false));
  EXPECT_EQ(model->configuredRole(), 16);
}

// A reload whose FPGA version read fails has still reinitialised the
// generator, and counts as not done: the next start loads the image and
// writes the generator again, instead of trusting an FPGA whose state it
// never confirmed.
TEST_F(KxaScopeTest, AReloadWhoseVersionReadFailsIsRepeatedByTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(openWithTheGeneratorOn());
  OscilloscopeSettings s = kxaBlockSettings(12);
  ASSERT_TRUE(scope->start(s, false));
  model->clearLog();
  // Every register read fails from here on, the version read among them.
  model->faults().add(KxaModel::registerReadsFail());
  s.resolution = 14;
  EXPECT_FALSE(scope->start(s, false));
  model->faults().clear();
  EXPECT_EQ(model->configuredRole(), 14);
  EXPECT_EQ(model->commands(0x09).size(), 1u) << "the generator was not written after the reload";
  EXPECT_EQ(scope->getConfiguredResolution(), 12);
  model->clearLog();
  ASSERT_TRUE(scope->start(s, false));
  EXPECT_EQ(model->commands(0x10).size(), 1u) << "the image was not loaded again";
  EXPECT_EQ(model->commands(0x09).size(), 1u) << "the generator was not written again";
  EXPECT_EQ(scope->getConfiguredResolution(), 14);
}

TEST_F(KxaScopeTest, BlockReadReturnsTheWindowAroundTheTrigger) {
  struct Row {
    const char* fixture;
    uint8_t resolution;
    uint32_t trigger;
  };
  const std::vector<Row> rows = {
    {"kxa_unit", 12, 0},          {"kxa_unit", 12, 1},          {"kxa_unit", 12, 0x10000},
    {"kxa_unit", 12, 0x1FFFF},    {"kxa_unit", 12, 0x20000 - 750}, {"kxa_unit", 12, 0x20000 - 749},
    {"kxa_unit", 14, 5},          {"kxa_unit", 16, 0x1FFF0},    {"kxa_unit_1e8", 8, 0},
    {"kxa_unit_1e8", 8, 0x3FFFF}, {"kxa_unit_1e8", 8, 0x20000},
  };
  std::string open;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.fixture << " " << int(row.resolution) << " "
                                    << row.trigger);
    if (open != row.fixture) {
      scope.reset();
      hardware = {};
      if (!open.empty())
        host->unplug();
      log->clear();
      openUnit(row.fixture);
      open = row.fixture;
    }
    OscilloscopeSettings s = kxaBlockSettings(row.resolution);
    s.sampleRate = row.resolution == 8 ? 1e8 : 1e6;
    scriptTrigger(row.trigger, s);
    const size_t before = log->count(Event::DataReady);
    ASSERT_TRUE(scope->start(s, false));
    ASSERT_TRUE(waitForDataReady(before + 1));
    const uint64_t pre = 250;
    const size_t width = row.resolution == 8 ? 1 : 2;
    const uint32_t ring = row.resolution == 8 ? 0x40000 : 0x20000;
    std::vector<uint8_t> a(1000 * width), b(1000 * width);
    void* buffers[2] = {a.data(), b.data()};
    // Pre-samples before the start of memory were never written: the read
    // starts at the window's start and holds the valid ones. A trigger at
    // address 0 counts as the end of the ring, after a whole ring.
    const uint64_t position = row.trigger == 0 ? ring : row.trigger;
    const uint32_t valid = static_cast<uint32_t>(std::min<uint64_t>(pre, position));
    const uint32_t count = 750 + valid;
    ASSERT_EQ(scope->getData(buffers, 2, 0, 1000), count);
    EXPECT_EQ(scope->getValidPreSampleCount(), valid);
    const unsigned shift = row.resolution == 8 ? 0 : 16 - row.resolution;
    for (uint32_t i = 0; i < count; i += 37) {
      const uint32_t address = static_cast<uint32_t>(row.trigger - pre + i) % ring;
      for (int channel = 0; channel < 2; ++channel) {
        const auto& buffer = channel == 0 ? a : b;
        uint32_t value = buffer[i * width];
        if (width == 2)
          value |= uint32_t{buffer[i * width + 1]} << 8;
        uint32_t expected = KxaModel::sampleValue(static_cast<uint8_t>(channel), address);
        expected = width == 1 ? (expected & 0xFF) : (expected >> shift);
        ASSERT_EQ(value, expected) << "sample " << i << " channel " << channel;
      }
    }
  }
}

TEST_F(KxaScopeTest, StatusBitsGiveTheTriggerCauses) {
  openUnit("kxa_unit");
  struct Row {
    uint8_t status;
    bool ch0, ch1, ext, bus, timeout;
  };
  const auto& inputs = scope->getCapabilities().triggerInputs;
  ASSERT_FALSE(inputs.empty());
  size_t ready = 0;
  for (const Row& row : {Row{0x01, true, false, false, false, false},
                         Row{0x06, false, true, true, false, false},
                         Row{0x40, false, false, false, true, false},
                         Row{0x80, false, false, false, false, true}}) {
    OscilloscopeSettings s = kxaBlockSettings();
    scriptTrigger(100, s, row.status);
    ASSERT_TRUE(scope->start(s, false));
    ASSERT_TRUE(waitForDataReady(++ready));
    EXPECT_EQ(scope->isChannelTriggered(0), row.ch0);
    EXPECT_EQ(scope->isChannelTriggered(1), row.ch1);
    EXPECT_EQ(scope->isTriggerInputTriggered(inputs[0].id), row.ext);
    EXPECT_EQ(scope->isTriggeredThroughBus(), row.bus);
    EXPECT_EQ(scope->isTimeoutTriggered(), row.timeout);
    EXPECT_EQ(scope->isForceTriggered(), row.timeout);
  }
  EXPECT_FALSE(scope->isTriggerInputTriggered(0x12345));

  // A status that cannot be read counts as 0; the record still lies where
  // the trigger address says.
  OscilloscopeSettings s = kxaBlockSettings();
  scriptTrigger(100, s, 0x01);
  ASSERT_TRUE(scope->start(s, false));
  ASSERT_TRUE(waitForDataReady(++ready));
  const uint64_t position = scope->getSamplePosition();
  // Set before the start: the data-ready event follows the start at once.
  // Its first register read is the trigger address, the second the status.
  UsbSim::FaultRule statusUnreadable;
  statusUnreadable.target = UsbSim::FaultRule::Target::Out;
  statusUnreadable.endpoint = 0x01;
  statusUnreadable.firstByte = 0x11;
  statusUnreadable.nth = 2;
  statusUnreadable.action = UsbSim::FaultRule::Action::Stall;
  model->faults().add(statusUnreadable);
  ASSERT_TRUE(scope->start(s, false));
  ASSERT_TRUE(waitForDataReady(++ready));
  model->faults().clear();
  EXPECT_FALSE(scope->isChannelTriggered(0));
  EXPECT_EQ(scope->getSamplePosition(), position);

  // Registers that cannot be read at all: the status counts as 0, and
  // without the trigger address the measurement ends instead of reporting
  // data ready.
  model->setResult(0x11, 1);
  ASSERT_TRUE(scope->start(s, false));
  ASSERT_TRUE(log->waitFor(Event::MeasurementEnded, 1));
  model->behaveNormally(0x11);
  EXPECT_EQ(log->count(Event::DataReady), ready);
  EXPECT_FALSE(scope->isChannelTriggered(0));
}

TEST_F(KxaScopeTest, ResistanceAtTheOpenCircuitReadsAsTheRange) {
  openUnit("kxa_unit");
  OscilloscopeSettings s = kxaBlockSettings(16);
  s.channels[0].coupling = 4;
  s.channels[0].rangeIndex = 1;
  s.channels[0].triggerEnabled = false;
  s.channels[1].enabled = false;
  scriptTrigger(0x1000, s);
  ASSERT_TRUE(scope->start(s, false));
  ASSERT_TRUE(waitForDataReady());
  EXPECT_EQ(scope->getDataRawType(0), DataRawType::Float32);
  std::vector<float> ohms(1000);
  void* buffers[2] = {ohms.data(), nullptr};
  ASSERT_EQ(scope->getData(buffers, 2, 0, 1000), 1000u);
  // The model's numbered samples sweep the whole scale: every value lies in
  // 0..200 ohm, and the top of the scale reads as the range value.
  for (float value : ohms) {
    EXPECT_GE(value, 0.0f);
    EXPECT_LE(value, 200.0f);
  }
  EXPECT_NE(std::find(ohms.begin(), ohms.end(), 200.0f), ohms.end());
}

TEST_F(KxaScopeTest, AStreamTakesTheGeneratorsControlUntilItStops) {
  openUnit("kxa_unit");
  auto generator = hardware.generator;
  ASSERT_TRUE(generator);
  OscilloscopeSettings s = kxaBlockSettings();
  s.measureMode = MeasureMode::Stream;
  s.sampleRate = 1e5;
  s.recordLength = 10000;
  ASSERT_TRUE(scope->start(s, false));
  const auto blocks = model->startBlocks();
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks.back()[1] & 0x01, 0x01);
  const auto settle = [&](bool controllable) {
    for (int i = 0; i < 1000 && generator->isControllable() != controllable; ++i)
      std::this_thread::sleep_for(10ms);
    return generator->isControllable() == controllable;
  };
  EXPECT_TRUE(settle(false));
  ASSERT_TRUE(scope->stop());
  EXPECT_TRUE(settle(true));
}

// Blank and erased units, and units whose maximum sample rate is 0, below 0
// or not finite, state no rate: they open with the model's maxima (8 bits
// included, as no rate lowers them) and measure. A blank unit's resistance
// constants are all 0, so its resistance trigger levels are 0/0 and must
// come out as a code, not as an arbitrary value.
TEST_F(KxaScopeTest, UnitsThatStateNoRateOpenAndStartWithTheModelsMaxima) {
  struct Row {
    const char* fixture;
    std::optional<float> rate;
  };
  const Row rows[] = {{"kxa_blank", {}},       {"kxa_erased", {}},     {"kxa_unit", 0.0f},
                      {"kxa_unit", -1.0f},     {"kxa_unit", NAN},      {"kxa_unit", INFINITY},
                      {"kxa_unit", -INFINITY}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.fixture << " " << row.rate.value_or(-2));
    std::vector<uint8_t> eeprom = UsbSim::loadFixture(row.fixture);
    if (row.rate)
      std::memcpy(eeprom.data() + EepromImageKXA::maxSampleRateOffset, &*row.rate,
                  sizeof *row.rate);
    plugImage(eeprom);
    hardware = open();
    scope = std::dynamic_pointer_cast<HardwareOscilloscopeKXA>(hardware.oscilloscope);
    ASSERT_TRUE(scope);
    logEventsOf(*scope, log);
    EXPECT_EQ(scope->getInfo().nameSuffix, "");
    OscilloscopeCapabilities table;
    buildOscilloscopeCapabilitiesKXA(table, scope->getInfo());
    expectTheModelsMaximaOnItsClock(*scope, table, *makeOscilloscopeVerifyKXA(table, 13));
    expectEveryRateAnswerIsARate(*scope);
    EXPECT_EQ(scope->getDataRawType(0), DataRawType::UInt16);
    OscilloscopeSettings s = kxaBlockSettings();
    const bool resistance = scope->getResistanceOption() != 0;
    if (resistance) {
      s.channels[0].coupling = 4;
      s.channels[0].rangeIndex = 3;
    }
    ASSERT_TRUE(scope->start(s, false));
    const auto block = model->startBlocks().back();
    if (resistance && std::string(row.fixture) == "kxa_blank") {
      EXPECT_EQ(block[17] | block[18] << 8, 0);
      EXPECT_EQ(block[19] | block[20] << 8, 0);
    }
    if (hardware.generator) {
      GeneratorSettings g;
      g.outputEnable = true;
      g.signalType = 0;
      g.symmetry = 0.5;
      g.amplitude = 5;
      g.amplitudeRangeIndex = 2;
      g.frequencyMode = 0;
      g.frequency = {1000, 0};
      hardware.generator->setOutputEnable(g);
    }
    quietenEvents(hardware);
    scope.reset();
    hardware = {};
    host->unplug();
  }
}

// Generator setters, scope starts that switch resolutions and burst events
// at once: scope before generator, never the reverse.
TEST_F(KxaScopeTest, GeneratorAndScopeRunTogether) {
  openUnit("kxa_unit");
  auto generator = std::dynamic_pointer_cast<HardwareGeneratorKXA>(hardware.generator);
  ASSERT_TRUE(generator);
  GeneratorSettings g = sineOutput();
  g.mode = 1;
  g.burstCount = 2;
  g.triggerInputs.resize(1);
  generator->setOutputEnable(g);
  std::atomic<bool> done{false};
  std::thread bursts([&] {
    while (!done) {
      model->finishBurst();
      std::this_thread::sleep_for(1ms);
    }
  });
  std::thread setters([&] {
    GeneratorSettings mine = g;
    for (int i = 0; i < 30; ++i) {
      mine.frequency[0] = 1000.0 + i;
      try {
        generator->start(mine);
      } catch (const std::exception&) {
      }
    }
  });
  OscilloscopeSettings s = kxaBlockSettings();
  Instruments::Fx2FirmwareModel::MeasurementScript quiet;
  quiet.triggerEventAfter.reset();
  quiet.dataReadyEventAfter.reset();
  model->setMeasurementScript(quiet);
  for (int i = 0; i < 6; ++i) {
    s.resolution = i % 2 == 0 ? 14 : 12;
    EXPECT_TRUE(scope->start(s, false));
  }
  setters.join();
  done = true;
  bursts.join();
  EXPECT_EQ(model->configuredRole(), 12);
}

// The LinkTest compares channel 0's mean with its open-circuit voltage c0
// (2.5 V on the canonical unit) on the 4 V range, when the data arrive.
TEST_F(KxaScopeTest, LinkTestIsEvaluatedWhenTheDataArrive) {
  openUnit("kxa_unit");
  OscilloscopeSettings s = kxaBlockSettings();
  s.linkTest = true;
  struct Row {
    const char* name;
    uint16_t code;  // 12-bit sample, before the FPGA's shift
    bool readFails;
    // The trigger address cannot be read: the measurement ends instead.
    bool addressFails;
    uint8_t result;
  };
  // The failed reads come after a pass: a check that did not run, or ran
  // on samples from an unknown place, reports no pass.
  const Row rows[] = {{"at c0", 3328, false, false, 1},
                      {"at 0 V", 2048, false, false, 2},
                      {"within tolerance", 3328 + 200, false, false, 1},
                      {"trigger address unreadable", 3328, false, true, 0},
                      {"at c0 again", 3328, false, false, 1},
                      {"samples unreadable", 3328, true, false, 0}};
  size_t ready = 0;
  size_t ended = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    scriptTrigger(0, s);
    model->setConstantSample(0, static_cast<uint16_t>(row.code << 4));
    model->stallNext(0x03, row.readFails ? 1000 : 0);
    // Set before the start: the data-ready event follows the start at once.
    if (row.addressFails)
      model->setResult(0x11, 1);
    ASSERT_TRUE(scope->start(s, false));
    if (row.addressFails)
      ASSERT_TRUE(log->waitFor(Event::MeasurementEnded, ++ended));
    else
      ASSERT_TRUE(waitForDataReady(++ready));
    model->stallNext(0x03, 0);
    model->behaveNormally(0x11);
    const auto* results = scope->getLinkTestData();
    ASSERT_NE(results, nullptr);
    ASSERT_EQ(results->size(), 1u);
    EXPECT_EQ((*results)[0], row.result);
  }
  // A LinkTest start asks for 1000 samples and is flagged as such.
  const auto block = model->startBlocks().back();
  EXPECT_EQ(block[4] | block[5] << 8 | block[6] << 16 | block[7] << 24, 1000);
  EXPECT_EQ(block[15], 0x80);
}

// A resistance R as a trigger level gives a code; the model sends that
// code back as every sample, and the conversion gives R again within one
// code step, for both options on every range.
TEST_F(KxaScopeTest, ResistanceLevelsAndSamplesAreInversePairs) {
  for (const char* fixture : {"kxa_unit", "kxa_unit_1e8"}) {
    openUnit(fixture);
    const uint32_t option = scope->getResistanceOption();
    SCOPED_TRACE(testing::Message() << fixture << " option " << option);
    ASSERT_NE(option, 0u);
    size_t ready = 0;
    for (uint8_t range = 0; range < kResistanceRangesKXA.size(); ++range) {
      for (double part : {0.1, 0.4}) {
        const double r = part * kResistanceRangesKXA[range];
        SCOPED_TRACE(testing::Message() << "R " << r);
        OscilloscopeSettings s = kxaBlockSettings(16);
        s.channels[1].enabled = false;
        auto& channel = s.channels[0];
        channel.coupling = kCouplingResistanceKXA;
        channel.rangeIndex = range;
        channel.triggerLevels = {part, 0};
        channel.triggerHysteresis = {0, 0};
        scriptTrigger(0x1000, s);
        const auto ohmsAt = [&](uint16_t code) {
          model->setConstantSample(0, code);
          std::vector<float> ohms(1000, -1.0f);
          if (!scope->start(s, false) || !waitForDataReady(++ready))
            return -1.0f;
          void* buffers[2] = {ohms.data(), nullptr};
          if (scope->getData(buffers, 2, 0, 1000) != 1000 ||
              !std::all_of(ohms.begin(), ohms.end(), [&](float v) { return v == ohms[0]; }))
            return -1.0f;
          return ohms[0];
        };
        // A first start carries R's code in its trigger block: a rising
        // edge without hysteresis gives it as both levels.
        ohmsAt(0);
        const auto block = model->startBlocks().back();
        const auto code = static_cast<uint16_t>(block[19] | block[20] << 8);
        ASSERT_EQ(code, block[17] | block[18] << 8);
        const float below = ohmsAt(static_cast<uint16_t>(code - 1));
        const float at = ohmsAt(code);
        const float above = ohmsAt(static_cast<uint16_t>(code + 1));
        ASSERT_GE(below, 0.0f);
        ASSERT_LT(above, kResistanceRangesKXA[range]) << "R reads as an open circuit";
        EXPECT_LT(below, above);
        EXPECT_GE(r, below) << "code " << code << " reads " << at;
        EXPECT_LE(r, above) << "code " << code << " reads " << at;
        // On 200 kohm the top of the scale is past the open-circuit
        // threshold: the range value.
        if (range == 7) {
          EXPECT_EQ(ohmsAt(0xFFFF), 2e5f);
        }
      }
    }
    scope.reset();
    hardware = {};
    host->unplug();
    log->clear();
  }
}

// A stream delivers both channels interleaved; each buffer reads as the
// model's numbered samples in the unit's format.
TEST_F(KxaScopeTest, StreamRecordsAreTheModelsNumbers) {
  struct Row {
    const char* fixture;
    uint8_t resolution;
  };
  for (const Row& row : {Row{"kxa_unit", 12}, Row{"kxa_unit_1e8", 8}}) {
    SCOPED_TRACE(row.fixture);
    openUnit(row.fixture);
    const uint8_t width = row.resolution == 8 ? 1 : 2;
    OscilloscopeSettings s = kxaBlockSettings(row.resolution);
    s.measureMode = MeasureMode::Stream;
    s.sampleRate = 1e5;
    s.recordLength = 1024;
    Instruments::Fx2FirmwareModel::MeasurementScript script;
    script.streamRecords = 1;
    script.streamFrames = 1024;
    script.streamChannels = {0, 1};
    script.streamWidth = width;
    model->setMeasurementScript(script);
    ASSERT_TRUE(scope->start(s, false));
    ASSERT_TRUE(waitForDataReady());
    std::vector<uint8_t> a(1024 * width), b(1024 * width);
    void* buffers[2] = {a.data(), b.data()};
    ASSERT_EQ(scope->getData(buffers, 2, 0, 1024), 1024u);
    const unsigned shift = row.resolution == 8 ? 0 : 16 - row.resolution;
    for (uint32_t i = 0; i < 1024; ++i) {
      for (uint8_t channel = 0; channel < 2; ++channel) {
        const auto& buffer = channel == 0 ? a : b;
        uint32_t value = buffer[i * width];
        if (width == 2)
          value |= uint32_t{buffer[i * width + 1]} << 8;
        uint32_t expected = KxaModel::sampleValue(channel, i);
        expected = width == 1 ? (expected & 0xFF) : (expected >> shift);
        ASSERT_EQ(value, expected) << "sample " << i << " channel " << int{channel};
      }
    }
    ASSERT_TRUE(scope->stop());
    quietenEvents(hardware);
    scope.reset();
    hardware = {};
    host->unplug();
    log->clear();
  }
}

}  // namespace
