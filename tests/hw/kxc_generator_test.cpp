/*
 * Runs the generator driver against a modelled device and checks the registers, DAC codes,
 * output-stage writes, waits and uploads that result. KxcGeneratorRig couples driver and model: a
 * test changes a GeneratorSettings, hands it to the matching driver call and reads the model's
 * logs. Those logs accumulate, so rig.clear() comes just before the call under test, while
 * register contents survive it. Level calculations are also compared with a Python oracle whose
 * answers are read back in the order of the requests. The calibration and listing tests use a
 * KxcWorld with prepared EEPROM images instead of the rig.
 */
#include "core/event.h"
#include "hw/kxc_generator_world.h"
#include "hw/usb_listed_device.h"
#include "usb/kxc/generator_levels_kxc.h"
#include "usb/kxc/generator_waveforms_kxc.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using GenModel = Zorvan::Test::Instruments::KxcGeneratorModel;
using namespace std::chrono_literals;

namespace {

// Gives the raw bytes of the double in memory order, so the result can be put into an EEPROM
// record as it stands.
std::string chunkOfDouble(double value) { return kxcGeneratorHex(&value, sizeof value); }

constexpr uint32_t kExt1 = 0x300100;
constexpr uint32_t kExt3 = 0x300300;


// One EEPROM variant and what opening it must give. The changes are JSON edits applied to the
// device data of the given form. When opens is false the fields after it are not looked at, which
// is why those rows fill them with zeros.
struct CalibrationCase {
  const char* name;
  std::string changes;
  std::string form;
  bool opens;
  bool newForm;
  double rangeZeroTop;    // EGAR[0][11]
  double correction;      // EGAO[1][3]
  double signalMaximum;   // sine, signal-frequency mode
  uint64_t dataLengthMax;
};

TEST(KxcGenerator, CalibrationFormsAndDefaults) {
  // This comes to 0.12743, far enough from the 0.126 of the default points to tell measured data
  // from the fallback.
  const double measuredTop = 0.01 * (12.6 + 0.013 * 11);
  // This comes to -0.011 + 0.0003 = -0.0107. Only the old form expects it; the new form and an old
  // form without EGAO expect 0.
  const double oldCorrection = 0.0011 * (3 - 8) * 2 + 0.0003;
  // The rows separate two outcomes. A missing EGEN list or EOFF, or an EFOF or EGAI of the wrong
  // size, refuses the device, while a missing or short EGAR or a missing EGAO falls back to
  // defaults and still opens. Two hex digits make one byte, so 120 digits are the 60 bytes in the
  // row's name. The EDLM bytes 00 00 01 00 are read low byte first and give 65536.
  const CalibrationCase cases[] = {
    {"new form", "{}", "new", true, true, measuredTop, 0.0, 3e7, 67108864},
    {"old form", "{}", "old", true, false, measuredTop, oldCorrection, 3e7, 67108864},
    {"EFOF of 60 bytes", R"({"set": {"EGEN/EFOF": ")" + std::string(120, '1') + "\"}}", "new",
     false, false, 0.0, 0.0, 0.0, 0},
    {"no EGEN list", R"({"drop": ["EGEN"]})", "new", false, false, 0.0, 0.0, 0.0, 0},
    {"no EOFF", R"({"drop": ["EGEN/EOFF"]})", "new", false, false, 0.0, 0.0, 0.0, 0},
    {"EGAI of 70 bytes", R"({"set": {"EGEN/EGAI": ")" + std::string(140, '0') + "\"}}", "new",
     false, false, 0.0, 0.0, 0.0, 0},
    {"no EGAR: default points", R"({"drop": ["EGEN/EGAR"]})", "new", true, true, 0.126, 0.0, 3e7,
     67108864},
    {"EGAR of 8 bytes: default points", R"({"set": {"EGEN/EGAR": "0000000000000000"}})", "new",
     true, true, 0.126, 0.0, 3e7, 67108864},
    {"old form without EGAO", R"({"drop": ["EGEN/EGAO"]})", "old", true, false, measuredTop, 0.0,
     3e7, 67108864},
    {"lower ESIF and EDLM",
     R"({"set": {"EGEN/ESIF": ")" + chunkOfDouble(1e7) + R"(", "EGEN/EDLM": "00000100"}})", "new",
     true, true, measuredTop, 0.0, 1e7, 65536},
  };
  std::vector<KxcGeneratorVariant> variants;
  for (const CalibrationCase& c : cases)
    variants.push_back({c.changes, c.form});
  // All images are made in one call and returned in request order, so images[i] belongs to
  // cases[i]. The size check below must stay ahead of the loop that indexes them.
  const auto images = kxcGeneratorEeproms(variants);
  ASSERT_EQ(images.size(), variants.size());
  for (size_t i = 0; i < variants.size(); ++i) {
    const CalibrationCase& c = cases[i];
    SCOPED_TRACE(c.name);
    KxcWorld world(27, "");
    world.model.firmware()->setEeprom(images[i]);
    AbstractDeviceListItem::Hardware hardware;
    bool noCalibration = false;
    try {
      openKXC(world.openUsbio(), getUSBDeviceModelKXC(), hardware);
    } catch (const AbstractHardware::ENoCalibration& e) {
      noCalibration = true;
      EXPECT_STREQ(e.what(), "ENoCalibration");
    }
    // Both directions are checked: a usable record must not throw, and an unusable one must. A
    // refused record leaves no generator to inspect, so the case ends here.
    EXPECT_EQ(!noCalibration, c.opens);
    if (!c.opens)
      continue;
    auto generator = std::dynamic_pointer_cast<HardwareGeneratorKXC>(hardware.generator);
    ASSERT_TRUE(generator);
    const KxcGeneratorCalibration& calibration = generator->getCalibration();
    EXPECT_EQ(calibration.newForm, c.newForm);
    EXPECT_DOUBLE_EQ(calibration.amplitudeValues[0][11], c.rangeZeroTop);
    EXPECT_DOUBLE_EQ(calibration.offsetCorrections[1][3], c.correction);
    // These values are the same in all the rows that open, so replacing the EGAR voltages by
    // defaults must leave the DAC codes and the offset table alone. The last coarse offset is 4000
    // - 3840 = 160.
    EXPECT_EQ(calibration.amplitudeCodes[2][11], 4016);
    EXPECT_EQ(calibration.offsetCoarse[24], 4000 - 160 * 24);
    EXPECT_DOUBLE_EQ(calibration.cornerFrequencies[1], 2e7);
    const GeneratorCapabilities& capabilities = generator->getCapabilities();
    EXPECT_EQ(capabilities.frequencyMax[0][0], c.signalMaximum);
    // Index 3 is the DC signal type, which has no frequency, so its maximum stays 0.
    EXPECT_EQ(capabilities.frequencyMax[0][3], 0.0);
    EXPECT_EQ(capabilities.frequencyMax[1][4], 2.4e8);
    EXPECT_EQ(capabilities.dataLengthMax, c.dataLengthMax);
    // The twin reads the lowered record.
    auto& twin = dynamic_cast<AbstractHardwareGeneratorVerify&>(*generator->getVerify());
    // The requests lie between the usual and the lowered limits: 2.5e7 is below 3e7 but above 1e7,
    // and 1048576 samples are below 67108864 but above 65536. Only the last row therefore forces a
    // reduction. The small factor allows for rounding to a frequency the hardware can produce.
    EXPECT_LE(twin.verifyFrequency(0, 0, 0, 2.5e7, 0), c.signalMaximum * (1 + 1e-7));
    EXPECT_LE(twin.verifyDataLength(1u << 20, 5), c.dataLengthMax);
  }
}

// Device data whose generator list is unusable list an item that opens
// neither part and reports the EEPROM error.
TEST(KxcGenerator, BadGeneratorListLeavesTheItemWithTheEepromError) {
  KxcWorld world(27, "");
  world.model.firmware()->setEeprom(kxcGeneratorEeproms({{R"({"drop": ["EGEN/EGAI"]})"}}).at(0));
  zorvan_hw_init();
  // The item must still be listed although its generator data is unusable. The error shows only
  // when a part is opened.
  ASSERT_EQ(updateUntilListed(1), 1u);
  const uint32_t item = zorvan_hw_devicelist_get_item_by_index(0);
  // The item's error code 2 is what the status reports.
  EXPECT_EQ(zorvan_hw_devicelistitem_open_device(item, ZORVAN_HW_DEVICETYPE_GENERATOR), 0u);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_INVALID_EEPROM);
  EXPECT_EQ(zorvan_hw_devicelistitem_open_oscilloscope(item), 0u);
  // The item handle is closed before the library is shut down, since it belongs to the running
  // library.
  zorvan_hw_object_close(item);
  zorvan_hw_fini();
}

TEST(KxcGenerator, ConstructionWritesRegisters87And89AndLeavesTheOutputOff) {
  KxcGeneratorRig rig;
  EXPECT_EQ(rig.world.model.fpgaRegister(87, 1), 0u);
  const auto writes = rig.world.model.registerWrites();
  // Registers 87 and 89 are looked for in the log because the register's value alone cannot show
  // that a write took place: 87 reads 0 with the output off. Other registers may be written too,
  // so the log is searched and not compared whole.
  EXPECT_TRUE(std::any_of(writes.begin(), writes.end(), [](const auto& w) { return w.reg == 87; }));
  EXPECT_TRUE(std::any_of(writes.begin(), writes.end(), [](const auto& w) { return w.reg == 89; }));
  EXPECT_EQ(rig.generator->getInfo().shortName, "KXC");
  EXPECT_EQ(rig.generator->getInfo().fpgaWord1, 0x12u);
  EXPECT_EQ(rig.generator->getInfo().serialNumber, 27182u);
  EXPECT_EQ(rig.model.uploads(), 0u);
  EXPECT_TRUE(rig.model.stageWrites().empty());
}

TEST(KxcGenerator, DcWithTheOldFormSwitchesTheAmplitudeOff) {
  KxcGeneratorRig rig("device_data_kxc_old_generator");
  GeneratorSettings s = kxcSineSettings();
  // Signal type 3 is DC: the level comes from the offset alone.
  s.signalType = 3;
  s.offset = 1.5;
  rig.generator->setOutputEnable(s);
  // DACs 1 and 3 carry the coarse and fine amplitude, DACs 0 and 2 the coarse and fine offset.
  // With the old form DC sets both amplitude codes to 0 and the attenuator register 2 to 7, a
  // value that differs from the 4 and 5 seen for sine ranges.
  EXPECT_EQ(rig.model.dacCode(1), 0);
  EXPECT_EQ(rig.model.dacCode(3), 0);
  EXPECT_EQ(rig.model.stageRegister(2), 7);
  const KxcDacCodes offset = offsetCodesKXC(rig.generator->getCalibration(), 1.5);
  EXPECT_EQ(rig.model.dacCode(0), offset.coarse);
  EXPECT_EQ(rig.model.dacCode(2), offset.fine);
  // A DC waveform of 1024 samples at the zero level, unchanged by the mask.
  const auto memory = rig.model.memory();
  ASSERT_EQ(memory.size(), 1024u);
  EXPECT_TRUE(std::all_of(memory.begin(), memory.end(), [](uint16_t v) { return v == 0x8000; }));
  // Output on ends with the switch sequence and its waits.
  const auto waits = rig.world.waits.waits();
  ASSERT_GE(waits.size(), 4u);
  // Only the last four waits are compared, because earlier steps of switching on may wait as well.
  // The size check above keeps end() - 4 inside the vector.
  EXPECT_EQ(std::vector<std::chrono::microseconds>(waits.end() - 4, waits.end()),
            (std::vector<std::chrono::microseconds>{150ms, 50ms, 50ms, 10ms}));
}

TEST(KxcGenerator, OutputOnAndOffSequences) {
  KxcGeneratorRig rig;
  GeneratorSettings s = kxcSineSettings();
  rig.generator->setOutputEnable(s);
  const auto on = rig.model.stageWrites();
  std::vector<GenModel::StageWrite> switches;
  // Switching on also sets levels through the same log, so only writes to the output stage's
  // register 3 are kept. Their order is the point of the test: 6, 4, 0 and then 0x80.
  for (const auto& w : on)
    if (w.device == GenModel::outputStage && w.reg == 3)
      switches.push_back(w);
  EXPECT_EQ(switches, (std::vector<GenModel::StageWrite>{
                        {0x20, 3, 6}, {0x20, 3, 4}, {0x20, 3, 0}, {0x20, 3, 0x80}}));
  EXPECT_EQ(rig.writesTo(70), std::vector<uint64_t>{1});
  rig.clear();
  s.outputEnable = false;
  rig.generator->setOutputEnable(s);
  // Switching off leaves the levels alone, so here the whole log is compared and not just register
  // 3.
  EXPECT_EQ(rig.model.stageWrites(), (std::vector<GenModel::StageWrite>{
                                       {0x20, 3, 0}, {0x20, 3, 0x0F}}));
  EXPECT_EQ(rig.writesTo(70), std::vector<uint64_t>{0});
  EXPECT_EQ(rig.world.waits.waits().back(), 10ms);
  // A repeated off writes nothing.
  rig.clear();
  rig.generator->setOutputEnable(s);
  EXPECT_TRUE(rig.model.stageWrites().empty());
  EXPECT_TRUE(rig.world.model.registerWrites().empty());
}

TEST(KxcGenerator, OutputInvertIsRegister118) {
  KxcGeneratorRig rig;
  GeneratorSettings s = kxcSineSettings();
  // The rig's construction writes registers of its own. Without this clear they would show up in
  // the full list compared at the end.
  rig.clear();
  s.outputInvert = true;
  rig.generator->setOutputInvert(s);
  s.outputInvert = false;
  rig.generator->setOutputInvert(s);
  EXPECT_EQ(rig.writesTo(118), (std::vector<uint64_t>{1, 0}));
  EXPECT_EQ(rig.writtenRegisters(), (std::vector<uint16_t>{118, 118}));
}

TEST(KxcGenerator, StopGivesUpAfterTenReadsAndStillWritesIdle) {
  KxcGeneratorRig rig;
  GeneratorSettings s = kxcSineSettings();
  rig.generator->setOutputEnable(s);
  rig.generator->start(s);
  // With no value the model never reports idle, which makes stop run through all its reads.
  rig.model.scriptIdleAfter(std::nullopt);
  rig.clear();
  // The wait list already holds the waits of switching on, so only those added after this count
  // are compared.
  const size_t waitsBefore = rig.world.waits.waits().size();
  rig.generator->stop(s);
  const auto waits = rig.world.waits.waits();
  EXPECT_EQ(std::vector<std::chrono::microseconds>(waits.begin() + waitsBefore, waits.end()),
            std::vector<std::chrono::microseconds>(10, 10ms));
  // The status is read before the first wait and again after each one: ten waits of 10 ms go with
  // eleven reads, and stop gives up after 100 ms. Register 71 still gets 0 and then 1, as in a
  // normal stop.
  EXPECT_EQ(rig.model.statusReads(), 11u);
  EXPECT_EQ(rig.writesTo(71), (std::vector<uint64_t>{0, 1}));
  // Reported idle at once: no wait at all.
  rig.generator->start(s);
  rig.model.scriptIdleAfter(0);
  const size_t waitsThen = rig.world.waits.waits().size();
  rig.generator->stop(s);
  EXPECT_EQ(rig.world.waits.waits().size(), waitsThen);
  EXPECT_EQ(rig.model.statusReads(), 1u);
}

// One start request and the register writes it must cause. Control is the value for register 71,
// hardwareMode the one for register 117, and order lists the registers written, with the control
// register last so that everything else is in place when the run begins.
struct StartCase {
  uint32_t mode;
  uint64_t burstCount;
  bool triggered;
  uint64_t control;
  uint64_t hardwareMode;
  std::vector<uint16_t> order;
};

TEST(KxcGenerator, StartWritesTheModeTableInOrder) {
  KxcGeneratorRig rig;
  GeneratorSettings s = kxcSineSettings();
  rig.generator->setOutputEnable(s);
  const std::vector<uint16_t> plain = {88, 90, 117, 71};
  const std::vector<uint16_t> burst = {88, 90, 85, 121, 117, 71};
  const std::vector<uint16_t> samples = {88, 90, 113, 117, 71};
  // The control values add up from parts: 0x80 in every row, 0x40 for a counted burst, 0x20 for a
  // trigger, 0x04 for a sample count and a further 0x08 in modes 9 and 11. A triggered burst is
  // thus 0x80 + 0x40 + 0x20 = 0xE0. Modes 2 to 7 leave the trigger part out and select their
  // behaviour through register 117 instead. Mode 1 with a burst count of 0 acts like continuous
  // mode and skips registers 85 and 121.
  const StartCase cases[] = {
    {0, 0, false, 0x80, 0, plain},      {0, 0, true, 0xA0, 0, plain},
    {1, 5, false, 0xC0, 0, burst},      {1, 5, true, 0xE0, 0, burst},
    {1, 0, false, 0x80, 0, plain},      {1, 0, true, 0xA0, 0, plain},
    {2, 0, true, 0x80, 5, plain},       {3, 0, true, 0x80, 1, plain},
    {4, 0, true, 0x80, 4, plain},       {5, 0, true, 0x80, 6, plain},
    {6, 0, true, 0x80, 2, plain},       {7, 0, true, 0x80, 3, plain},
    {8, 0, false, 0x84, 0, samples},    {8, 0, true, 0xA4, 0, samples},
    {9, 0, false, 0x8C, 0, samples},    {9, 0, true, 0xAC, 0, samples},
    {10, 0, false, 0x84, 0, samples},   {11, 0, true, 0xAC, 0, samples},
    {12, 0, false, 0x80, 0, plain},     {12, 0, true, 0xA0, 0, plain},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.triggered ? " triggered" : "") +
                 " bursts " + std::to_string(c.burstCount));
    GeneratorSettings run = s;
    run.mode = c.mode;
    run.burstCount = c.burstCount;
    run.burstSampleCount = 1000;
    run.burstSegmentCount = 4;
    // Inputs 0 and 2 are enabled, so register 88 gets bits 0 and 2, which is 5. Register 90 has a
    // bit for an enabled input of kind 0 only: input 2 gives 4, and input 0 with kind 1 adds
    // nothing.
    if (c.triggered) {
      run.triggerInputs[0] = {true, 1};
      run.triggerInputs[2] = {true, 0};
    }
    rig.clear();
    rig.generator->start(run);
    EXPECT_EQ(rig.writtenRegisters(), c.order);
    EXPECT_EQ(rig.writesTo(71), std::vector<uint64_t>{c.control});
    EXPECT_EQ(rig.writesTo(117), std::vector<uint64_t>{c.hardwareMode});
    EXPECT_EQ(rig.writesTo(88), std::vector<uint64_t>{c.triggered ? 5u : 0u});
    EXPECT_EQ(rig.writesTo(90), std::vector<uint64_t>{c.triggered ? 4u : 0u});
    // The sample counter is loaded with two less than the wanted count, so 1000 samples give 998.
    // In the segment modes below the count is the loaded waveform divided by the segments: 240000
    // / 4 - 2 = 59998.
    if (c.mode == 8 || c.mode == 9) {
      EXPECT_EQ(rig.writesTo(113), std::vector<uint64_t>{998});
    }
    if (c.mode == 10 || c.mode == 11) {
      EXPECT_EQ(rig.writesTo(113), std::vector<uint64_t>{240000 / 4 - 2});
    }
    // The burst event is needed only where the driver itself starts a burst that ends. A triggered
    // burst or a count of 0 leaves it off.
    EXPECT_EQ(rig.model.eventEnabled(), c.mode == 1 && c.burstCount != 0 && !c.triggered);
    EXPECT_EQ(rig.generator->getStatus(), 1u);
    // Stopping inside the loop lets the next case start from a stopped generator, and shows that
    // stop switches the event off after every mode.
    rig.generator->stop(run);
    EXPECT_FALSE(rig.model.eventEnabled());
    EXPECT_EQ(rig.generator->getStatus(), 0u);
  }
}

// Segments of a waveform not loaded yet, or no segments at all, count no
// samples: register 113 holds 0, not a wrapped or divided-by-zero count.
TEST(KxcGenerator, SegmentStartWithoutWaveformCountsNoSamples) {
  KxcGeneratorRig rig;
  GeneratorSettings s = kxcSineSettings();
  // The output is never switched on in this test, so no waveform gets loaded and its length counts
  // as 0.
  s.outputEnable = false;
  for (uint64_t segments : {uint64_t{4}, uint64_t{0}}) {
    s.mode = 10;
    s.burstSegmentCount = segments;
    rig.clear();
    rig.generator->start(s);
    EXPECT_EQ(rig.writesTo(113), std::vector<uint64_t>{0}) << segments;
    rig.generator->stop(s);
  }
}

// A waveform the controller did not take is an error, not a loaded one.
TEST(KxcGenerator, RefusedUploadThrowsAndLoadsNothing) {
  KxcGeneratorRig rig;
  GeneratorSettings s = kxcSineSettings();
  rig.world.model.firmware()->setResult(0x09, 1);
  EXPECT_THROW(rig.generator->setOutputEnable(s), std::runtime_error);
  // Register 77 takes the waveform length. It must stay unwritten after a refused upload,
  // otherwise the hardware would be told of samples it does not hold.
  EXPECT_TRUE(rig.writesTo(77).empty());
  EXPECT_EQ(rig.model.uploads(), 0u);
  // Once the controller takes data again, switching on loads the waveform.
  rig.world.model.firmware()->behaveNormally(0x09);
  // The same settings are used again, so this also shows that the failed attempt was not
  // remembered as loaded; a repeat would otherwise be skipped as unchanged.
  rig.generator->setOutputEnable(s);
  EXPECT_EQ(rig.model.memory().size(), 240000u);
  EXPECT_EQ(rig.writesTo(77).back(), 240000u);
}

TEST(KxcGenerator, BurstOf70000PeriodsEndsOnceAndStopSwitchesTheEventOff) {
  KxcGeneratorRig rig;
  GeneratorSettings s = kxcSineSettings();
  rig.generator->setOutputEnable(s);
  s.mode = 1;
  s.burstCount = 70000;
  // The listener is set up before the start so that an early end cannot be missed.
  BurstEnds ends(*rig.generator);
  rig.clear();
  rig.generator->start(s);
  // The count is split into 16-bit halves: 70000 = 1 * 65536 + 4464, with the low half in register
  // 85 and the high half in 121.
  EXPECT_EQ(rig.writesTo(85), std::vector<uint64_t>{4464});
  EXPECT_EQ(rig.writesTo(121), std::vector<uint64_t>{1});
  ASSERT_TRUE(rig.model.eventEnabled());
  ASSERT_TRUE(rig.endBurst());
  EXPECT_TRUE(ends.waitFor(1));
  EXPECT_EQ(ends.count(), 1u);
  // A second end without a burst of the driver's is dropped.
  ASSERT_TRUE(rig.endBurst());
  rig.generator->getAmplitudeRangeIndex();  // a call that waits for nothing
  std::this_thread::sleep_for(20ms);
  // Nothing signals that an event was dropped, so the pause above gives a wrong second
  // notification time to arrive before the count is read.
  EXPECT_EQ(ends.count(), 1u);
  // A stop while the burst runs switches the event off.
  rig.generator->start(s);
  ASSERT_TRUE(rig.model.eventEnabled());
  rig.generator->stop(s);
  EXPECT_FALSE(rig.model.eventEnabled());
  // With the event off the model has nothing to deliver, so endBurst returns false and the count
  // stays as it was.
  EXPECT_FALSE(rig.endBurst());
  EXPECT_EQ(ends.count(), 1u);
}

TEST(KxcGenerator, TriggerOutputRoutingAndManualTrigger) {
  KxcGeneratorRig rig;
  struct Step {
    uint32_t id;
    TriggerOutputState state;
    uint64_t expected;
    bool written;
  };
  // The steps build on each other, because register 89 holds the routing of all the outputs at
  // once. Starting from 0x10 for kExt3, enabling kExt1 adds 3 to give 0x13, enabling 0x300200 adds
  // 8 to give 0x1B, and disabling kExt1 leaves 0x18. Event 6 on 0x300200 clears that output's part
  // and leaves 0x10. The repeated step and the unknown id 0x123 must not write at all.
  const Step steps[] = {
    {kExt3, {true, 5}, 0x40, true},  {kExt3, {true, 0}, 0x10, true},
    {kExt3, {true, 0}, 0x10, false}, {kExt1, {true, 2}, 0x13, true},
    {0x300200, {true, 1}, 0x1B, true}, {kExt1, {false, 2}, 0x18, true},
    {0x300200, {true, 6}, 0x10, true}, {0x123, {true, 0}, 0x10, false},
  };
  for (const Step& step : steps) {
    rig.clear();
    TriggerOutputState state = step.state;
    rig.generator->setTriggerOutput(step.id, state);
    EXPECT_EQ(rig.writesTo(89).size(), step.written ? 1u : 0u) << std::hex << step.id;
    // The register keeps its value across clear(), so it can be checked even in steps that write
    // nothing.
    EXPECT_EQ(rig.world.model.fpgaRegister(89, 1), step.expected) << std::hex << step.id;
  }
  rig.clear();
  // The last steps left kExt1 disabled and kExt3 enabled. A manual trigger on a disabled output
  // returns false without touching a register; on the enabled one it makes a pulse by writing 1
  // and then 0.
  EXPECT_FALSE(rig.generator->triggerOutput(kExt1));
  EXPECT_TRUE(rig.world.model.registerWrites().empty());
  EXPECT_TRUE(rig.generator->triggerOutput(kExt3));
  EXPECT_EQ(rig.writesTo(124), (std::vector<uint64_t>{1, 0}));
}

TEST(KxcGenerator, ObjectIo) {
  KxcGeneratorRig rig;
  uint8_t out[32];
  // The length is both input and output: it gives the room in the buffer and comes back as the
  // bytes written. It therefore has to be set again before each call.
  uint32_t outLength = sizeof out;
  ASSERT_EQ(rig.generator->io(0x1030007, nullptr, 0, out, &outLength), IoResult::Done);
  ASSERT_EQ(outLength, 24u);
  double corners[3];
  std::memcpy(corners, out, 24);
  EXPECT_EQ(corners[0], 5e6);
  EXPECT_EQ(corners[2], 1.5e7);
  struct GainCase {
    double request;
    uint32_t result;
    double gain;
  };
  // Finite requests are limited to the range 1 to 2, so 3.0 becomes 2.0 and 0.5 becomes 1.0, and
  // both still count as done. NaN and the infinities are refused, and the gain stays at the 1.0
  // set by the row before them, so the order of the rows matters.
  const GainCase gains[] = {{3.0, IoResult::Done, 2.0},
                            {1.5, IoResult::Done, 1.5},
                            {0.5, IoResult::Done, 1.0},
                            {std::numeric_limits<double>::quiet_NaN(), IoResult::WrongInput, 1.0},
                            {std::numeric_limits<double>::infinity(), IoResult::WrongInput, 1.0},
                            {-std::numeric_limits<double>::infinity(), IoResult::WrongInput, 1.0}};
  for (const GainCase& g : gains) {
    outLength = sizeof out;
    const uint32_t result =
      rig.generator->io(0x1030009, reinterpret_cast<const uint8_t*>(&g.request), 8, out, &outLength);
    EXPECT_EQ(result, g.result) << g.request;
    double now = 0;
    outLength = 8;
    // The gain is read back through its own request code, so the check covers the value that was
    // stored and not just the result of setting it.
    ASSERT_EQ(rig.generator->io(0x1030008, nullptr, 0, out, &outLength), IoResult::Done);
    std::memcpy(&now, out, 8);
    EXPECT_EQ(now, g.gain) << g.request;
  }
  outLength = 8;
  ASSERT_EQ(rig.generator->io(0x103000A, nullptr, 0, out, &outLength), IoResult::Done);
  double limit;
  std::memcpy(&limit, out, 8);
  EXPECT_EQ(limit, 12.6);
  const uint8_t input[8] = {};
  outLength = 8;
  // The length rules are strict: a read request refuses any input, a double does not fit in 4
  // bytes of output, setting the gain needs exactly 8 bytes of input, and a missing output buffer
  // is reported and not written to.
  EXPECT_EQ(rig.generator->io(0x1030008, input, 8, out, &outLength), IoResult::WrongInput);
  outLength = 4;
  EXPECT_EQ(rig.generator->io(0x1030008, nullptr, 0, out, &outLength), IoResult::WrongOutput);
  outLength = 8;
  EXPECT_EQ(rig.generator->io(0x1030009, input, 7, out, &outLength), IoResult::WrongInput);
  EXPECT_EQ(rig.generator->io(0x1030007, nullptr, 0, nullptr, nullptr), IoResult::WrongOutput);
}

TEST(KxcGenerator, AmplitudeWriteOrderFollowsTheDirectionAndRepeatsWriteNothing) {
  KxcGeneratorRig rig;
  GeneratorSettings s = kxcSineSettings(1000, 5.0);
  rig.generator->setOutputEnable(s);
  // Lists device and register of the stage writes in order, leaving out all DAC writes except the
  // coarse amplitude. The fine and offset DACs are written only where their codes change, so
  // keeping them would tie the test to particular calibration values.
  const auto dacs = [&rig] {
    std::vector<std::pair<uint8_t, uint8_t>> order;
    for (const auto& w : rig.model.stageWrites())
      if (!(w.device == GenModel::dac && w.reg != GenModel::amplitudeCoarse))
        order.emplace_back(w.device, w.reg);
    return order;
  };
  // Falling onto another range: the coarse DAC first, then the attenuator
  // (the fine DAC follows the coarse one only where its code changes).
  rig.clear();
  // Going from 5.0 to 0.5 moves the automatic range choice from range 2 to range 1, which changes
  // the attenuator register from 4 to 5.
  s.amplitude = 0.5;
  rig.generator->setAmplitude(s);
  EXPECT_EQ(dacs(), (std::vector<std::pair<uint8_t, uint8_t>>{{0x1F, 1}, {0x20, 2}}));
  EXPECT_EQ(rig.model.stageRegister(2), 5);
  EXPECT_EQ(rig.generator->getAmplitudeRangeIndex(), 1u);
  // Rising: the attenuator first.
  rig.clear();
  s.amplitude = 5.0;
  rig.generator->setAmplitude(s);
  EXPECT_EQ(dacs(), (std::vector<std::pair<uint8_t, uint8_t>>{{0x20, 2}, {0x1F, 1}}));
  EXPECT_EQ(rig.model.stageRegister(2), 4);
  // The same request again writes nothing, nor does the same offset.
  rig.clear();
  rig.generator->setAmplitude(s);
  rig.generator->setOffset(s);
  rig.generator->setSignalType(s);
  EXPECT_TRUE(rig.model.stageWrites().empty());
  EXPECT_TRUE(rig.world.model.registerWrites().empty());
  // Only the amplitude of a 1 kHz sine: no waveform is written.
  const size_t uploads = rig.model.uploads();
  s.amplitude = 4.0;
  rig.generator->setAmplitude(s);
  EXPECT_EQ(rig.model.uploads(), uploads);
  // Its symmetry rebuilds it.
  s.symmetry = 0.4;
  rig.generator->setSymmetry(s);
  EXPECT_EQ(rig.model.uploads(), uploads + 1);
}

TEST(KxcGenerator, UnsupportedSignalTypeStopsAndThrowsBeforeAnyUpload) {
  KxcGeneratorRig rig;
  GeneratorSettings s = kxcSineSettings();
  rig.generator->setOutputEnable(s);
  rig.generator->start(s);
  const size_t uploads = rig.model.uploads();
  rig.clear();
  s.signalType = 7;
  try {
    // The exception is caught by hand because its text is checked too. ADD_FAILURE covers the case
    // where nothing is thrown.
    rig.generator->setSignalType(s);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Signal type not supported!");
  }
  EXPECT_EQ(rig.model.uploads(), uploads);
  // The generator was running, so the 0 and 1 in register 71 show that it was stopped before the
  // type was rejected. It stays stopped after the exception.
  EXPECT_EQ(rig.writesTo(71), (std::vector<uint64_t>{0, 1}));
}

TEST(KxcGenerator, RestoreClockOnlyWithTheOutputOnAndRunsOn) {
  KxcGeneratorRig rig;
  GeneratorSettings s = kxcSineSettings(12345);
  rig.clear();
  // With the output off there is no clock setting to bring back, so neither the clock chip nor any
  // register may be touched.
  rig.generator->restoreClock();
  EXPECT_TRUE(rig.world.model.log(Instruments::KxcModel::clockChip).empty());
  EXPECT_TRUE(rig.world.model.registerWrites().empty());

  rig.generator->setOutputEnable(s);
  // The last clock write of switching on is kept as the reference. Each restore below must send
  // the same words again in a single write.
  const auto programmed = rig.model.clockWrites();
  ASSERT_FALSE(programmed.empty());
  // Output on but stopped: clock again, then idle.
  rig.clear();
  rig.generator->restoreClock();
  ASSERT_EQ(rig.model.clockWrites().size(), 1u);
  EXPECT_EQ(rig.model.clockWrites()[0].w, programmed.back().w);
  EXPECT_TRUE(rig.model.clockWrites()[0].taken);
  EXPECT_EQ(rig.writesTo(71), std::vector<uint64_t>{1});
  // Running: paused, re-clocked and running on.
  rig.generator->start(s);
  rig.clear();
  rig.generator->restoreClock();
  // 0 and 1 are the stop sequence and 0x80 is the control value of the earlier start, written
  // again. The generator has to be halted while its clock changes.
  EXPECT_EQ(rig.writesTo(71), (std::vector<uint64_t>{0, 1, 0x80}));
  EXPECT_EQ(rig.model.clockWrites().size(), 1u);
  EXPECT_EQ(rig.generator->getStatus(), 1u);
  // A scope start that reprograms the chip does the same through its link,
  // after its own clock programming.
  rig.clear();
  ASSERT_TRUE(rig.scope->start(kxcGeneratorScopeSettings(), false));
  const auto control = rig.writesTo(71);
  ASSERT_GE(control.size(), 3u);
  // The scope's own start may write register 71 earlier, so only the last three values are
  // compared.
  EXPECT_EQ(std::vector<uint64_t>(control.end() - 3, control.end()),
            (std::vector<uint64_t>{0, 1, 0x80}));
  const auto clocks = rig.model.clockWrites();
  ASSERT_EQ(clocks.size(), 1u);
  EXPECT_EQ(clocks[0].w, programmed.back().w);
  EXPECT_TRUE(clocks[0].taken);
  EXPECT_EQ(rig.generator->getStatus(), 1u);
}

// Each case's codes against the oracle written from the description.
TEST(KxcGenerator, AmplitudeAndOffsetCodesMatchTheOracle) {
  struct Form {
    const char* fixture;
    const char* form;
  };
  // Both calibration forms go through the same requests. All requests of a form are collected
  // first and answered by one oracle run, so the loops that read the answers must follow the order
  // of the loops that wrote them: amplitudes first, then offsets.
  for (const Form form : {Form{"device_data_kxc", "new"},
                          Form{"device_data_kxc_old_generator", "old"}}) {
    KxcGeneratorRig rig(form.fixture);
    const KxcGeneratorCalibration& calibration = rig.generator->getCalibration();
    const auto& ranges = rig.generator->getCapabilities().amplitudeRanges;
    std::string requests;
    struct Request {
      GeneratorSettings s;
      double amplitude;
      double gain;
      uint64_t length;
    };
    std::vector<Request> asked;
    for (uint32_t type : {0u, 1u, 2u, 5u})
      for (double f : {1000.0, 2e4, 8e6})
        for (uint64_t range : {0u, 1u, 2u})
          for (bool autoRanging : {false, true})
            for (double a : {0.0, 0.004, 0.05, 0.1201, 0.7, 1.3, 6.0, 8.4, 10.0, 12.0, 12.9})
              for (uint64_t length : {6u, 12u, 240000u}) {
                // Type 5 is asked at one length only. That leaves 3 * 594 + 198 = 1980 amplitude
                // requests per form.
                if (type == 5 && length != 240000)
                  continue;
                GeneratorSettings s;
                s.signalType = type;
                s.frequency[0] = f;
                s.amplitudeRangeIndex = range;
                s.amplitudeAutoRanging = autoRanging;
                // The gain is tied to the length of 12 samples, which brings in a gain other than
                // 1 without doubling the number of requests.
                const double gain = length == 12 ? 1.37 : 1.0;
                asked.push_back({s, a, gain, length});
                char line[256];
                // Seventeen significant digits carry a double through text without loss, so the
                // oracle works on the same input as the driver.
                std::snprintf(line, sizeof line, "[\"amplitude\", \"%s\", [], %llu, %s, %.17g, %.17g, %u, %.17g, %llu]\n",
                              form.form, static_cast<unsigned long long>(range),
                              autoRanging ? "true" : "false", a, gain, type, f,
                              static_cast<unsigned long long>(length));
                requests += line;
              }
    std::vector<double> volts;
    // The steps run from -12.75 to about 12.78 and mostly miss round values. The list below adds
    // exact ones near the ends of the range and 0.
    for (double v = -12.75; v <= 12.8; v += 0.37)
      volts.push_back(v);
    for (double v : {-12.0, -11.0, 0.0, 11.0, 11.5, 12.0, 13.0})
      volts.push_back(v);
    for (double v : volts) {
      char line[96];
      std::snprintf(line, sizeof line, "[\"offset\", \"%s\", %.17g]\n", form.form, v);
      requests += line;
    }
    const std::string answers = runGeneratorOracle(requests);
    std::istringstream in(answers);
    for (const Request& r : asked) {
      // The wide type keeps a negative or oversized answer as it is, so that it fails the
      // comparison instead of wrapping into a valid code.
      long long coarse, fine, range;
      double amplitude;
      // Stops at the first missing answer, since every later one would be compared with the wrong
      // request.
      ASSERT_TRUE(in >> coarse >> fine >> range >> amplitude);
      const KxcAmplitudeSetting got =
        amplitudeCodeKXC(calibration, ranges, r.s, r.amplitude, r.gain, r.length);
      const std::string what = std::string(form.form) + " type " + std::to_string(r.s.signalType) +
                               " f " + std::to_string(r.s.frequency[0]) + " range " +
                               std::to_string(r.s.amplitudeRangeIndex) +
                               (r.s.amplitudeAutoRanging ? " auto" : "") + " A " +
                               std::to_string(r.amplitude) + " L " + std::to_string(r.length);
      EXPECT_EQ(got.codes.coarse, coarse) << what;
      EXPECT_EQ(got.codes.fine, fine) << what;
      EXPECT_EQ(got.rangeIndex, uint64_t(range)) << what;
      // The codes must agree exactly, while the resulting amplitude may differ by rounding between
      // the two calculations.
      EXPECT_NEAR(got.amplitude, amplitude, 1e-9) << what;
    }
    for (double v : volts) {
      long long coarse, fine;
      ASSERT_TRUE(in >> coarse >> fine);
      const KxcDacCodes got = offsetCodesKXC(calibration, v);
      EXPECT_EQ(got.coarse, coarse) << form.form << " " << v;
      EXPECT_EQ(got.fine, fine) << form.form << " " << v;
    }
  }
}

// The output stage's DACs after the driver's amplitude and offset hooks:
// the fine offset (new form) or the offset correction (old form) follows
// the amplitude point.
TEST(KxcGenerator, OutputStageCodesMatchTheOracle) {
  struct Form {
    const char* fixture;
    const char* form;
  };
  struct Level {
    uint32_t type;
    double amplitude;
    uint64_t range;
    bool autoRanging;
    double offset;
  };
  std::vector<Level> levels;
  // Eleven amplitudes with five offsets each use automatic ranging. The levels after them fix each
  // range in turn at one small amplitude and end with a DC level.
  for (double a : {0.0, 0.011, 0.09, 0.5, 1.1, 2.0, 4.7, 7.25, 9.9, 11.8, 12.59})
    for (double offset : {-11.3, -0.4, 0.0, 2.65, 11.9})
      levels.push_back({0, a, 2, true, offset});
  for (uint64_t range : {0u, 1u, 2u})
    levels.push_back({0, 0.1, range, false, 1.25});
  levels.push_back({3, 0.0, 2, true, -3.3});
  for (const Form form : {Form{"device_data_kxc", "new"},
                          Form{"device_data_kxc_old_generator", "old"}}) {
    KxcGeneratorRig rig(form.fixture);
    GeneratorSettings s = kxcSineSettings();
    rig.generator->setOutputEnable(s);
    std::string requests;
    std::vector<std::array<uint16_t, 5>> got;
    for (const Level& level : levels) {
      s.signalType = level.type;
      s.amplitude = level.amplitude;
      s.amplitudeRangeIndex = level.range;
      s.amplitudeAutoRanging = level.autoRanging;
      s.offset = level.offset;
      // The amplitude is set before the offset because the offset codes depend on the amplitude
      // point. The settings and the driver's state carry over from level to level, so this also
      // shows that the codes do not depend on the level before.
      rig.generator->setAmplitude(s);
      rig.generator->setOffset(s);
      // Coarse and fine amplitude, attenuator, coarse and fine offset: the oracle prints its five
      // numbers in this order.
      got.push_back({rig.model.dacCode(1), rig.model.dacCode(3), rig.model.stageRegister(2),
                     rig.model.dacCode(0), rig.model.dacCode(2)});
      char line[200];
      std::snprintf(line, sizeof line, "[\"levels\", \"%s\", %llu, %s, %.17g, 1.0, %u, 1000.0, 240000, %.17g]\n",
                    form.form, static_cast<unsigned long long>(level.range),
                    level.autoRanging ? "true" : "false", level.amplitude, level.type, level.offset);
      requests += line;
    }
    std::istringstream in(runGeneratorOracle(requests));
    for (size_t i = 0; i < levels.size(); ++i) {
      std::array<uint16_t, 5> want{};
      for (uint16_t& code : want)
        ASSERT_TRUE(in >> code);
      EXPECT_EQ(got[i], want) << form.form << " type " << levels[i].type << " A "
                              << levels[i].amplitude << " range " << levels[i].range
                              << " offset " << levels[i].offset;
    }
  }
}

TEST(KxcGenerator, PointAboveTheLastKeepsItsCode) {
  KxcGeneratorRig rig;
  GeneratorSettings s;
  s.signalType = 5;
  s.amplitudeRangeIndex = 2;
  const KxcGeneratorCalibration& c = rig.generator->getCalibration();
  // The request lies 1e-6 above the last of the twelve points, where there is no upper neighbour
  // to interpolate with. The result is the last point's coarse code with the fine DAC at 2048, the
  // middle of its 0 to 4095 range.
  const KxcAmplitudeSetting above = amplitudeCodeKXC(
    c, rig.generator->getCapabilities().amplitudeRanges, s, c.amplitudeValues[2][11] + 1e-6, 1.0,
    240000);
  EXPECT_EQ(above.codes, (KxcDacCodes{c.amplitudeCodes[2][11], 2048}));
}

TEST(KxcGenerator, EqualNeighbouringCodesKeepThePointsVoltage) {
  KxcGeneratorRig rig;
  // A copy is taken because the test changes the tables; the driver's own calibration stays as it
  // was read.
  KxcGeneratorCalibration c = rig.generator->getCalibration();
  c.amplitudeCodes[2][5] = c.amplitudeCodes[2][4];
  GeneratorSettings s;
  s.signalType = 5;
  s.amplitudeRangeIndex = 2;
  // The voltage lies halfway between two points that now share a code. Dividing by the difference
  // of the codes would divide by zero here, which is why the resulting amplitude is also checked
  // to be finite.
  const double between = 0.5 * (c.amplitudeValues[2][4] + c.amplitudeValues[2][5]);
  const KxcAmplitudeSetting got =
    amplitudeCodeKXC(c, rig.generator->getCapabilities().amplitudeRanges, s, between, 1.0, 240000);
  EXPECT_EQ(got.codes, (KxcDacCodes{c.amplitudeCodes[2][5], 2048}));
  EXPECT_TRUE(std::isfinite(got.amplitude));
  EXPECT_NEAR(got.amplitude, c.amplitudeValues[2][5], 1e-3);
  // Non-finite calibration values reach no conversion unchecked.
  c.amplitudeValues[2][6] = std::numeric_limits<double>::quiet_NaN();
  c.offsetCorrections[2][6] = std::numeric_limits<double>::infinity();
  const KxcAmplitudeSetting damaged = amplitudeCodeKXC(
    c, rig.generator->getCapabilities().amplitudeRanges, s, 6.5, 1.0, 240000);
  // Converting NaN or infinity to an integer is undefined in C++, so the calculation has to deal
  // with them earlier. No particular code is expected, only one that fits the 12-bit DACs.
  EXPECT_LE(damaged.codes.coarse, 4095);
  EXPECT_LE(damaged.codes.fine, 4095);
}

TEST(KxcGenerator, PulseEdgesPastTheBufferStayInside) {
  // Buffer length, end of the pulse and the two edge lengths, all in samples. The rows put an edge
  // or the end itself past the buffer; the last one has a single sample.
  struct Case {
    uint64_t n;
    uint64_t end;
    double lead;
    double trail;
  };
  const Case cases[] = {{16, 12, 40.5, 3.0}, {16, 12, 2.0, 30.25}, {16, 40, 100, 100},
                        {8, 4, 7.5, 9.5},    {1, 1, 5.0, 5.0}};
  for (const Case& c : cases) {
    // Exactly n samples, so that a write past either end shows.
    std::vector<uint16_t> samples(c.n, 0);
    pulseWaveKXC(samples.data(), c.n, c.end, c.lead, c.trail);
    // The buffer starts as zeros, and a pulse sample is never below the middle level 0x8000. A
    // sample before the end that was skipped would still be 0 and fail the check.
    const uint64_t top = std::min(c.n, c.end);
    for (uint64_t i = 0; i < top; ++i)
      EXPECT_GE(samples[i], 0x8000u) << i;
  }
  // In range nothing changes: a 3.5-sample leading and 2-sample trailing
  // edge on 16 samples ending at 12.
  std::vector<uint16_t> samples(16, 0);
  // The leading edge climbs by 32767 / 3.5 = 9362 per sample: 32768 + 9362 = 42130, then 51492 and
  // 60854, and the fourth sample is past the edge and at full level. The trailing edge takes 2
  // samples down to 0x8000 at index 12, so index 11 is halfway at 49151.
  pulseWaveKXC(samples.data(), 16, 12, 3.5, 2.0);
  const std::vector<uint16_t> expected = {42130, 51492, 60854, 65535, 65535, 65535,
                                          65535, 65535, 65535, 65535, 65535, 49151,
                                          0x8000, 0x8000, 0x8000, 0x8000};
  EXPECT_EQ(samples, expected);
}

}  // namespace
