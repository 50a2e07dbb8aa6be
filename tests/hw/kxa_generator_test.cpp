/*
 * Tests the KXA's generator driver by the commands it sends to a simulated unit. A test changes
 * the settings, calls a setter or start, and reads the model's command log as short text lines,
 * whose order matters as much as their content. Expected levels and waveforms come partly from
 * Python scripts that calculate them independently of the driver. The driver skips what it has
 * already sent, so tests clear the log between steps, and take a fresh generator where every block
 * must appear again.
 */
#include "hw/generator_loop_hold.h"
#include "hw/kxa_fixture.h"
#include "support/child_process.h"
#include "support/python.h"
#include "usb/kxa/eeprom_image_kxa.h"
#include "usb/kxa/hardware_generator_kxa.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

std::string readKxaScript(const std::string& name) {
  std::ifstream in(testDataPath("hw/" + name));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Two lower-case digits per byte with no separator, so the block F5 01 becomes "f501". The buffer
// holds both digits and the terminator.
std::string kxaHex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char digits[3];
  for (uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

// The generator's part of the transcript: 0xF4 and 0xF5 blocks, register
// writes as "r<register>=<bytes>" and uploads.
std::vector<std::string> generatorTranscript(const Instruments::KxaModel& model) {
  std::vector<std::string> lines;
  // Blocks with another first byte are left out, so the lists compared contain generator traffic
  // only. In a 0x12 block, bytes 1 and 2 are the register number, high byte first, and the data
  // starts at byte 4. Register 44 with data 8E 06 00 thus reads "r44=8e0600".
  for (const auto& block : model.commandLog()) {
    if (block[0] == 0xF4 || block[0] == 0xF5)
      lines.push_back(kxaHex(block));
    else if (block[0] == 0x12 && block.size() >= 4)
      lines.push_back("r" + std::to_string(block[1] << 8 | block[2]) + "=" +
                      kxaHex({block.begin() + 4, block.end()}));
    else if (block[0] == 0x09)
      lines.push_back("upload");
    else if (block[0] == 0x41)
      lines.push_back("event" + std::to_string(block.size() > 1 ? block[1] : 0));
  }
  return lines;
}

// Keeps the lines that start with the prefix, in their order. A short prefix selects a group: "r4"
// takes registers 41, 44 and 48 but not 52.
std::vector<std::string> kxaOnly(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& line : lines)
    if (line.rfind(prefix, 0) == 0)
      found.push_back(line);
  return found;
}

// A continuous 1 kHz sine that the tests then vary. One trigger input is created, left disabled,
// because the burst tests access triggerInputs[0].
GeneratorSettings kxaSine(double amplitude = 1.0, uint64_t range = 1, double offset = 0.5) {
  GeneratorSettings s;
  s.outputEnable = true;
  s.signalType = 0;
  s.amplitude = amplitude;
  s.amplitudeRangeIndex = range;
  s.offset = offset;
  s.symmetry = 0.5;
  s.frequencyMode = 0;
  s.frequency = {1000.0, 0.0};
  s.mode = 0;
  s.triggerInputs.resize(1);
  return s;
}

class KxaGeneratorTest : public KxaTest {
protected:
  // The drivers go first: their event handlers use the members below.
  ~KxaGeneratorTest() override {
    // This drops only the test's own reference. The hardware struct must still hold the driver,
    // because quietenEvents reaches the USB controller through it. Only then are the drivers
    // released, and the last call waits for destructions that were put off. After a failed open
    // the struct is empty and quietenEvents returns at once.
    generator.reset();
    quietenEvents(hardware);
    hardware = {};
    AbstractHardwareUSB::waitForDeferredDestructions();
  }

  void SetUp() override {
    plug("kxa_unit");
    hardware = open();
    ASSERT_TRUE(hardware.generator);
    generator = std::dynamic_pointer_cast<HardwareGeneratorKXA>(hardware.generator);
    ASSERT_TRUE(generator);
    logEventsOf(*generator, log);
    // Discards what opening the unit sent, so that a transcript starts with the test's own
    // commands.
    model->clearLog();
  }

  // A generator of its own on the same controller, as it is after open.
  std::shared_ptr<HardwareGeneratorKXA> freshGenerator(const std::vector<uint8_t>& eeprom) {
    // It has sent nothing yet, so its first apply writes every block. It shares the controller, so
    // its commands land in the same model log, while its calibration comes from the image given
    // here, which may differ from the plugged unit's.
    const EepromImageKXA image(eeprom);
    return makeUsbHardware<HardwareGeneratorKXA>(generator->getController(), image);
  }

  // Each row is "signal type, range index, amplitude, offset", for example "0 1 1.0 0.5". The
  // script gets the fixture's path on the first line and the rows after it, and answers with one
  // line per row: the expected 0xF4 blocks in hex, separated by spaces.
  std::vector<std::string> oracleLevels(const std::string& fixture, const std::string& rows) {
    const std::string path = UsbSim::fixturePath(fixture);
    std::istringstream lines(
      runPython(readKxaScript("kxa_generator_levels_check.py"), path + "\n" + rows));
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);)
      out.push_back(line);
    return out;
  }

  AbstractDeviceListItem::Hardware hardware;
  std::shared_ptr<HardwareGeneratorKXA> generator;
  std::shared_ptr<KxaEventLog> log = std::make_shared<KxaEventLog>();
};

// Joins with single spaces, the form in which the levels script prints its blocks, so both can be
// compared as one string.
std::string kxaJoined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines)
    text += (text.empty() ? "" : " ") + line;
  return text;
}

TEST_F(KxaGeneratorTest, FirstApplyWritesEverythingInOrderAndRunsOnlyAtStart) {
  const GeneratorSettings s = kxaSine();
  generator->setOutputEnable(s);
  const auto transcript = generatorTranscript(*model);
  const auto levels = oracleLevels("kxa_unit", "0 1 1.0 0.5\n");
  ASSERT_EQ(levels.size(), 1u);
  std::vector<std::string> expected;
  std::istringstream words(levels[0]);
  std::vector<std::string> f4;
  for (std::string word; words >> word;)
    f4.push_back(word);
  ASSERT_EQ(f4.size(), 18u);
  // The 18 level blocks go out in two groups of nine, with the output switch and a write of the
  // control register, 48, between them.
  expected.insert(expected.end(), f4.begin(), f4.begin() + 9);
  expected.push_back("f501");
  expected.push_back("r48=15");
  expected.insert(expected.end(), f4.begin() + 9, f4.end());
  expected.push_back("upload");
  // 1000 Hz: increment 1678 at the clock 1e8 / 20.
  expected.push_back("r44=8e0600");
  expected.push_back("r52=0000");
  expected.push_back("r41=15");
  EXPECT_EQ(transcript, expected);

  model->clearLog();
  // Applying the settings left the control register at 0x15. Nothing else changed, so start writes
  // only that register: 0x15 again, then 0xD7 to run.
  generator->start(s);
  EXPECT_EQ(generatorTranscript(*model), (std::vector<std::string>{"r48=15", "r48=d7"}));
}

TEST_F(KxaGeneratorTest, AFrequencyChangeWritesOnlyTheFrequencyRegisters) {
  GeneratorSettings s = kxaSine();
  generator->setOutputEnable(s);
  model->clearLog();
  // The slower rate needs another clock divider, so register 41 changes from 0x15 to 0x1D along
  // with the increment. Neither levels nor waveform depend on the frequency, so no 0xF4 block and
  // no upload may appear.
  s.frequency[0] = 0.001;
  generator->setFrequency(s);
  // 0.001 Hz: increment 14 at the clock 1e8 / 40960.
  EXPECT_EQ(generatorTranscript(*model),
            (std::vector<std::string>{"r48=15", "r44=0e0000", "r52=0000", "r41=1d"}));
}

TEST_F(KxaGeneratorTest, WaveformsMatchTheirDefinitions) {
  struct Row {
    uint32_t type;
    double symmetry;
    size_t samples;
  };
  std::string input;
  GeneratorSettings s = kxaSine();
  generator->setOutputEnable(s);
  for (const Row& row : {Row{0, 0.5, 65536}, Row{0, 0.25, 131072}, Row{1, 0.5, 32768},
                         Row{1, 0.3, 65536}, Row{2, 0.25, 1024}, Row{2, 0.5, 1024}}) {
    s.signalType = row.type;
    s.symmetry = row.symmetry;
    generator->setSymmetry(s);
    const auto samples = model->waveform();
    ASSERT_EQ(samples.size(), row.samples) << row.type << " " << row.symmetry;
    std::vector<uint8_t> bytes;
    // The script expects each sample as two bytes, low byte first.
    for (uint16_t v : samples) {
      bytes.push_back(static_cast<uint8_t>(v));
      bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    input += std::to_string(row.type) + " " + std::to_string(row.symmetry) + " " +
             std::to_string(row.samples) + " " + kxaHex(bytes) + "\n";
    // The sine starts at mid-scale, 0x8000, and peaks a quarter period later, at sample 65536 / 4
    // = 16384. The length field counts units of 512 samples, 65536 / 512 = 128, and the address
    // field is 0x1000000 less that length: 0xFFFF80.
    if (row.type == 0 && row.symmetry == 0.5) {
      EXPECT_EQ(samples[0], 0x8000);
      EXPECT_EQ(samples[16384], 0xFFFF);
      EXPECT_EQ(model->waveformAddressField(), 0xFFFF80u);
      EXPECT_EQ(model->waveformLengthField(), 128u);
    }
    // A symmetry of 0.25 keeps the first quarter of the 1024 samples high and the other 768 low.
    // The low level is code 1, not 0.
    if (row.type == 2 && row.symmetry == 0.25) {
      EXPECT_EQ(std::count(samples.begin(), samples.begin() + 256, 0xFFFF), 256);
      EXPECT_EQ(std::count(samples.begin() + 256, samples.end(), 0x0001), 768);
    }
  }
  EXPECT_EQ(runPython(readKxaScript("kxa_waveform_check.py"), input),
            "ok\nok\nok\nok\nok\nok\n");
}

TEST_F(KxaGeneratorTest, NoiseAndArbitraryDataStayInTheirBounds) {
  GeneratorSettings s = kxaSine();
  s.signalType = 4;
  generator->setOutputEnable(s);
  EXPECT_EQ(model->waveform().size(), 262144u);
  // Noise plays at a fixed rate: increment 0x20 at the clock 1e8 / 2.
  const auto writes = kxaOnly(generatorTranscript(*model), "r4");
  EXPECT_EQ(writes, (std::vector<std::string>{"r48=15", "r44=200000", "r41=11"}));

  // Arbitrary data: a length beyond the bytes given reads no further.
  s.signalType = 5;
  s.dataLength = 1000;
  s.data = {0x00, 0x10, 0x00, 0x20, 0x00, 0x30};
  generator->setData(s);
  // Only three samples are supplied for a stated length of 1000, and the upload holds 1024. The
  // first bytes, 00 10, are read low byte first as 0x1000.
  const auto samples = model->waveform();
  ASSERT_EQ(samples.size(), 1024u);
  EXPECT_EQ(samples[0], 0x1000);
}

TEST_F(KxaGeneratorTest, AmplitudeAndOffsetFollowThePathRules) {
  // The rows cover the three amplitude ranges, offsets of both signs, and DC (type 3), whose
  // amplitude is 0. Rows 5 and 6, counted from 0, ask for 5 V and 0.12 V in range 0 and must give
  // equal blocks.
  const char* rows =
    "0 0 0.05 0.01\n0 1 1.0 0.5\n0 2 7.5 -3.25\n1 2 12 12\n2 1 0.3 -1.1\n0 0 5 0\n"
    "0 0 0.12 0\n3 2 0 -2\n3 2 0 0.05\n3 2 0 5.5\n3 0 0 -0.7\n5 2 3.3 11.9\n";
  const auto expected = oracleLevels("kxa_unit", rows);
  std::istringstream table(rows);
  const auto eeprom = UsbSim::loadFixture("kxa_unit");
  size_t index = 0;
  for (std::string line; std::getline(table, line); ++index) {
    SCOPED_TRACE(line);
    std::istringstream fields(line);
    GeneratorSettings s = kxaSine();
    fields >> s.signalType >> s.amplitudeRangeIndex >> s.amplitude >> s.offset;
    s.dataLength = 2;
    s.data = {0, 0x80, 0, 0x80};
    // A generator that had applied the previous row could skip unchanged blocks, and the
    // comparison needs the full set for each row.
    auto fresh = freshGenerator(eeprom);
    model->clearLog();
    fresh->setOutputEnable(s);
    ASSERT_LT(index, expected.size());
    EXPECT_EQ(kxaJoined(kxaOnly(generatorTranscript(*model), "f4")), expected[index]);
  }
  // Range 0 programs at most 0.12 V.
  EXPECT_EQ(expected[5], expected[6]);
}

TEST_F(KxaGeneratorTest, DcTakesItsPathByTheOffsetAndItsPolarityAsWaveform) {
  struct Row {
    double offset;
    uint8_t path;
    uint16_t sample;
  };
  // The amplitude range is the same in each row, so the path, byte 3 of the last 0xF4 block,
  // follows from the offset alone. The waveform is just two equal samples: 0xFFFF for a positive
  // offset, 0x0001 for a negative one.
  for (const Row& row : {Row{-2.0, 5, 0x0001}, Row{0.05, 0, 0xFFFF}, Row{-0.5, 6, 0x0001}}) {
    SCOPED_TRACE(row.offset);
    auto fresh = freshGenerator(UsbSim::loadFixture("kxa_unit"));
    GeneratorSettings s = kxaSine();
    s.signalType = 3;
    s.offset = row.offset;
    model->clearLog();
    fresh->setOutputEnable(s);
    const auto f4 = model->commands(0xF4);
    ASSERT_FALSE(f4.empty());
    EXPECT_EQ(f4.back()[3], row.path);
    EXPECT_EQ(model->waveform(), std::vector<uint16_t>(2, row.sample));
    // DC runs at once: the control register is written without a start.
    EXPECT_EQ(kxaOnly(generatorTranscript(*model), "r48").back(), "r48=d7");
  }
}

// Three periods at 1 MHz: over by the time the unit can report their end.
GeneratorSettings kxaShortBurst() {
  GeneratorSettings s = kxaSine();
  s.frequency = {1e6, 0.0};
  s.mode = 1;
  s.burstCount = 3;
  return s;
}

TEST_F(KxaGeneratorTest, BurstsUseTheTriggerInputOrTheCompletionEvent) {
  GeneratorSettings s = kxaShortBurst();
  s.triggerInputs[0].enabled = true;
  generator->setOutputEnable(s);
  model->clearLog();
  generator->start(s);
  auto transcript = generatorTranscript(*model);
  // Compared with 0xD7 for a continuous signal, a burst adds bit 0x20 and the trigger input adds
  // 0x08, giving 0xFF. In this mode the driver does not enable the completion event, so the model
  // has no burst end to report.
  EXPECT_EQ(transcript.back(), "r48=ff");
  EXPECT_TRUE(kxaOnly(transcript, "event").empty());
  EXPECT_FALSE(model->finishBurst());

  s.triggerInputs[0].enabled = false;
  model->clearLog();
  generator->start(s);
  transcript = generatorTranscript(*model);
  EXPECT_EQ(kxaOnly(transcript, "r48").back(), "r48=f7");
  EXPECT_EQ(transcript.back(), "event1");
  ASSERT_TRUE(model->finishBurst());
  ASSERT_TRUE(log->waitFor(Event::GeneratorBurstCompleted, 1));
  // A second event 7 without a new enable reports nothing.
  generator->getUsbio()->deviceEvent(7);
  // Event 257 serves as a marker: it is sent after the 7 and leads to an event of its own. Once
  // that has arrived, the full log must show a single completion, from the burst that was really
  // enabled.
  generator->getUsbio()->deviceEvent(257);
  ASSERT_TRUE(log->waitFor(Event::GeneratorControllableChanged, 1));
  EXPECT_EQ(log->snapshot(), (std::vector<Event>{Event::GeneratorBurstCompleted,
                                                 Event::GeneratorControllableChanged}));
}

// The unit ends a burst and the caller starts the next before the loop
// handles that end: it ends the burst it was sent for, not the new one.
TEST_F(KxaGeneratorTest, AnOldBurstEndNeverEndsTheNextBurst) {
  GeneratorSettings s = kxaShortBurst();
  generator->setOutputEnable(s);
  generator->start(s);
  {
    GeneratorLoopHold hold(*generator, *generator->getUsbio());
    ASSERT_TRUE(hold.reached.waitFor(10s));
    ASSERT_TRUE(model->finishBurst());
    // The old end must already be waiting for the held loop when the next burst starts; otherwise
    // the order under test would not occur.
    ASSERT_TRUE(hold.burstEndHandedOver.waitFor(10s));
    generator->start(s);
    ASSERT_TRUE(hold.releaseAndDrain());
  }
  EXPECT_EQ(log->count(Event::GeneratorBurstCompleted), 0u);
  // The new burst's own end still comes through.
  ASSERT_TRUE(model->finishBurst());
  EXPECT_TRUE(log->waitFor(Event::GeneratorBurstCompleted, 1));
}

TEST_F(KxaGeneratorTest, OutputOffForgetsWhatWasSentAndOnRewritesIt) {
  GeneratorSettings s = kxaSine();
  generator->setOutputEnable(s);
  const auto first = generatorTranscript(*model);
  model->clearLog();
  s.outputEnable = false;
  generator->setOutputEnable(s);
  const auto off = generatorTranscript(*model);
  // Nine lines come before the output switch, then the control register is written. There is no
  // upload and no frequency write.
  ASSERT_EQ(off.size(), 11u);
  EXPECT_EQ(off[9], "f500");
  EXPECT_EQ(off[10], "r48=15");
  model->clearLog();
  s.outputEnable = true;
  generator->setOutputEnable(s);
  // The settings are those of the first apply, so the full list, upload included, can only match
  // if switching off dropped the record of what was sent.
  EXPECT_EQ(generatorTranscript(*model), first);
}

TEST_F(KxaGeneratorTest, ARefusedOutputSwitchFailsAndIsSentAgain) {
  GeneratorSettings s = kxaSine();
  // The refusal covers a single 0xF5 command, so the second apply below succeeds without resetting
  // the model.
  model->refuse(0xF5, 1);
  try {
    generator->setOutputEnable(s);
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cmd failed");
  }
  model->clearLog();
  generator->setOutputEnable(s);
  EXPECT_EQ(kxaOnly(generatorTranscript(*model), "f5"), (std::vector<std::string>{"f501"}));
  EXPECT_EQ(model->waveform().size(), 65536u);
}

// A waveform the instrument did not take is reported and not taken as
// sent: the next apply uploads it.
TEST_F(KxaGeneratorTest, AFailedWaveformUploadIsReportedAndRetried) {
  GeneratorSettings s = kxaSine();
  model->setResult(0x09, 1);
  EXPECT_THROW(generator->setOutputEnable(s), std::runtime_error);
  model->behaveNormally(0x09);
  model->clearLog();
  // The symmetry has not changed since the failed apply, so an upload here shows that the waveform
  // still counted as unsent.
  generator->setSymmetry(s);
  EXPECT_EQ(kxaOnly(generatorTranscript(*model), "upload").size(), 1u);
  EXPECT_EQ(model->waveform().size(), 65536u);
}

// Blank and erased device data divide by zero steps or scale negatively,
// and steps so fine that the fine gain runs far out of range: each register
// gets the nearest value it can hold instead of a wrapped one.
TEST_F(KxaGeneratorTest, LevelsOutOfRegisterRangeAreClamped) {
  for (const char* fixture : {"kxa_blank", "kxa_erased"}) {
    SCOPED_TRACE(fixture);
    auto fresh = freshGenerator(UsbSim::loadFixture(fixture));
    model->clearLog();
    fresh->setOutputEnable(kxaSine(12.0, 2, 0.0));
    EXPECT_EQ(kxaJoined(kxaOnly(generatorTranscript(*model), "f4")),
              oracleLevels(fixture, "0 2 12.0 0.0\n").at(0));
  }
  auto fine = UsbSim::loadFixture("kxa_unit");
  // Sets 105 consecutive 16-bit values, low byte first, to 1. They fill bytes 429 to 638 of the
  // image.
  for (size_t i = 0; i < 7 * 15; ++i) {
    fine[429 + 2 * i] = 1;
    fine[430 + 2 * i] = 0;
  }
  auto fresh = freshGenerator(fine);
  model->clearLog();
  fresh->setOutputEnable(kxaSine(12.0, 2, 0.0));
  const auto f4 = model->commands(0xF4);
  ASSERT_EQ(f4.size(), 18u);
  EXPECT_EQ(f4[14][1], 0x02);
  // 255 is the most this one-byte field can hold; a wrapped value would usually be smaller.
  EXPECT_EQ(f4[14][2], 255);
}

// Setters, FPGA-reload re-initialisations and burst events at once.
TEST_F(KxaGeneratorTest, SettersReinitialisationAndEventsRunTogether) {
  GeneratorSettings s = kxaSine();
  s.mode = 1;
  s.burstCount = 2;
  generator->setOutputEnable(s);
  std::atomic<bool> done{false};
  std::thread events([&] {
    while (!done) {
      // The result is ignored, since often no burst is waiting to be ended.
      model->finishBurst();
      std::this_thread::sleep_for(1ms);
    }
  });
  std::thread reloads([&] {
    for (int i = 0; i < 20; ++i)
      generator->reinitialise();
  });
  for (int i = 0; i < 40; ++i) {
    // A new frequency each time gives every start registers to write while the other threads are
    // busy.
    s.frequency[0] = 1000.0 + i;
    generator->start(s);
  }
  reloads.join();
  // Set only after the reloads have finished, so burst ends keep arriving throughout both other
  // loops.
  done = true;
  events.join();
  EXPECT_FALSE(model->commands(0x41).empty());
}

}  // namespace
