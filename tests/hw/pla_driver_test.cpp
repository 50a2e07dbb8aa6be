// The PLA's open, device data and measuring side on the in-process host,
// with the commands judged by an oracle written from the instrument's
// description.
#include "core/event.h"
#include "hw/non_finite.h"
#include "hw/pla_kxp_world.h"
#include "hw/scope_rate_answers.h"
#include "support/python.h"
#include "usb/open_errors.h"
#include "usb/pla/start_block_pla.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using Instruments::PlaModel;

namespace {

// Gives null when the oscilloscope is of another driver type or empty, so tests assert the result
// before relying on it. The returned pointer shares ownership with the hardware record and keeps
// the driver alive beside it.
std::shared_ptr<HardwareOscilloscopePLA> plaOf(const AbstractDeviceListItem::Hardware& hardware) {
  return std::dynamic_pointer_cast<HardwareOscilloscopePLA>(hardware.oscilloscope);
}

// Baseline that tests adjust field by field: one enabled channel, 1000 samples at 50 MS/s, and a
// timeout of -1, the one value that waits without end. Pre-samples, levels and hysteresis keep
// their defaults, so a test that depends on them has to set them.
OscilloscopeSettings plaSettings(uint32_t mode, uint64_t range, uint32_t coupling) {
  OscilloscopeSettings s;
  s.measureMode = mode;
  s.resolution = 10;
  s.sampleRate = 50'000'000;
  s.recordLength = 1000;
  s.triggerTimeout = -1;
  s.channels.resize(1);
  s.channels[0].enabled = true;
  s.channels[0].coupling = coupling;
  s.channels[0].rangeIndex = range;
  s.channels[0].triggerKind = 0;
  return s;
}

// The two rows share name, short name and product number 18; the USB product id alone tells them
// apart here. The other tests pick a device data layout by the same ids, 19 and 65.
TEST(PlaDevice, RegistryRows) {
  for (const DeviceInfo* info : {&getUSBDeviceModelPLA(), &getUSBDeviceModelPLA2()}) {
    EXPECT_STREQ(info->name, "Pellum PLA");
    EXPECT_STREQ(info->shortName, "PLA");
    EXPECT_EQ(info->productId, 18u);
    // An assertion that stops the test, because the next two lines dereference the pointer.
    ASSERT_NE(info->usb, nullptr);
    EXPECT_TRUE(info->usb->loadFirmware);
    EXPECT_TRUE(info->usb->open);
  }
  EXPECT_EQ(getUSBDeviceModelPLA().usb->usbProductId, 19);
  EXPECT_EQ(getUSBDeviceModelPLA2().usb->usbProductId, 65);
}

TEST(PlaDevice, InfiniteTimeoutsAreNoEndlessWait) {
  EXPECT_TRUE(isEndlessTimeoutPLA(-1));
  for (const double timeout : {kInf, -kInf, kNaN})
    EXPECT_FALSE(isEndlessTimeoutPLA(timeout)) << timeout;
  // An infinite timeout must still yield a finite count in the start block, so the count is
  // expected to saturate at the largest 32-bit value rather than wrap or become zero.
  StartInputsPLA in;
  in.sampleRate = 1e6;
  in.recordLength = 1000;
  in.triggerTimeout = kInf;
  const StartPlanPLA plan = buildStartBlockPLA(in);
  EXPECT_EQ(plan.block[1], 0x0A);
  // Puts the count back together from four bytes, lowest first. The top byte is cast to unsigned
  // before the shift, since a promoted 0xFF shifted by 24 would reach the sign bit of int.
  EXPECT_EQ(plan.block[14] | plan.block[15] << 8 | plan.block[16] << 16 |
              static_cast<uint32_t>(plan.block[17]) << 24,
            0xFFFFFFFFu);
}

// Each case is appended once to the oracle's input as a line of JSON and once to our results as
// hex, in the same order. The final comparison is by position, so a new case has to be added to
// both sides in the same pass of the loop.
TEST(PlaDevice, CommandsMatchTheOracle) {
  struct FrontEnd {
    uint16_t offset, gain;
  };
  // The high and low bytes mostly differ, and the second row swaps the first row's two values. A
  // command that exchanged offset and gain, or the bytes within one of them, would therefore not
  // match.
  const FrontEnd frontEnds[] = {{0x1234, 0x00FF}, {0x00FF, 0x1234}, {0xFF00, 0xFFFF},
                                {0x0100, 0x01FF}, {0, 0}};
  struct Start {
    bool stream;
    double rate;
    uint64_t length;
    double ratio;
    bool valid;
    double timeout;
    uint32_t kind;
    double level0, level1, hysteresis;
  };
  // The rows cover trigger kinds 0 to 3, block and stream, and values at the edges: 3e7 does not
  // divide 1e8 evenly, 1e-13 is a timeout close to nothing, and levels such as 1.5 and -1, or 0.01
  // with hysteresis 0.5, leave the range 0 to 1.
  const Start starts[] = {
    {false, 1e8, 1000, 0.25, true, -1, 0, 0.5, 0.2, 0.1},
    {false, 5e7, 1000, 0.25, false, 0.001, 1, 0.95, 0, 0.1},
    {false, 1e6, 4, 0, true, 0, 2, 0.7, 0.3, 0},
    {false, 3e7, 100000, 0.5, true, 2.5, 3, 0.1, 0.9, 0},
    {true, 1e7, 8192, 0, false, 0, 0, 0.01, 0, 0.5},
    {false, 1.0, 10, 1.0, true, 1e-13, 0, 1.5, -1, 0.2},
    // Only a finite -1 waits for ever.
    {false, 1e6, 1000, 0.25, true, kInf, 0, 0.5, 0.2, 0.1},
    {false, 1e6, 1000, 0.25, true, -kInf, 1, 0.5, 0.2, 0.1},
    {false, 1e6, 1000, 0.25, true, kNaN, 0, 0.5, 0.2, 0.1},
    {false, 1e6, 1000, 0.25, true, -0.5, 0, 0.5, 0.2, 0.1},
  };
  std::ostringstream cases;
  std::vector<std::string> ours;
  for (const FrontEnd& f : frontEnds) {
    cases << R"({"kind": "front_end", "offset": )" << f.offset << R"(, "gain": )" << f.gain
          << "}\n";
    const FrontEndCommandPLA command = frontEndCommandPLA(f.offset, f.gain);
    ours.push_back(hexOfBytes(command.data(), command.size()));
  }
  for (const Start& s : starts) {
    // Seventeen significant digits let a double survive the trip through text unchanged. With the
    // stream's default of six, the oracle could compute from a slightly different input and differ
    // in the last bit of a field.
    cases.precision(17);
    // Booleans are spelled out because the stream would print 1 and 0. The timeout goes through
    // jsonNumber since infinities and NaN have no plain JSON number form. The packet size written
    // here has to equal the maxPacketSize set below, or the two sides describe different starts.
    cases << R"({"kind": "pla_start", "stream": )" << (s.stream ? "true" : "false")
          << R"(, "rate": )" << s.rate << R"(, "length": )" << s.length << R"(, "ratio": )"
          << s.ratio << R"(, "valid": )" << (s.valid ? "true" : "false") << R"(, "timeout": )"
          << jsonNumber(s.timeout) << R"(, "trigger_kind": )" << s.kind << R"(, "levels": [)" << s.level0
          << ", " << s.level1 << R"(], "hysteresis": )" << s.hysteresis
          << R"(, "packet": 512})" << "\n";
    StartInputsPLA in;
    in.stream = s.stream;
    in.sampleRate = s.rate;
    in.recordLength = s.length;
    in.preSampleRatio = s.ratio;
    in.presamplesValid = s.valid;
    in.triggerTimeout = s.timeout;
    in.maxPacketSize = 512;
    in.triggerKind = s.kind;
    in.triggerLevels[0] = s.level0;
    in.triggerLevels[1] = s.level1;
    in.triggerHysteresis = s.hysteresis;
    const StartPlanPLA plan = buildStartBlockPLA(in);
    ours.push_back(hexOfBytes(plan.block.data(), plan.block.size()));
  }
  // Compares whole vectors, so a missing or surplus oracle line fails just as a wrong byte does.
  EXPECT_EQ(oracleLines(cases.str()), ours);
}

TEST(PlaDevice, WorkedStartFields) {
  struct Row {
    double rate;
    uint64_t length;
    double ratio;
    uint32_t divider;
    uint32_t postSent;
  };
  // The divider is 1e8 over the rate: 1e6 gives 100. The post-trigger count sent is smaller than
  // the real one, by 4 at divider 1 and by 3 at the slower rates here. With 1000 samples and ratio
  // 0.25, 750 follow the trigger, sent as 746 at 1e8 and 747 at 5e7.
  for (const Row& r : {Row{1e8, 1000, 0, 1, 996}, Row{1e6, 1000, 0, 100, 997},
                       Row{5e7, 1000, 0.25, 2, 747}, Row{1e8, 1000, 0.25, 1, 746},
                       Row{5e7, 4, 0, 2, 1}}) {
    StartInputsPLA in;
    in.sampleRate = r.rate;
    in.recordLength = r.length;
    in.preSampleRatio = r.ratio;
    in.triggerTimeout = -1;
    const StartPlanPLA plan = buildStartBlockPLA(in);
    EXPECT_EQ(plan.divider, r.divider);
    // The field holds the divider less one, so 100 is sent as 99. Two bytes are enough for the
    // dividers in this table.
    EXPECT_EQ(plan.block[2] | plan.block[3] << 8, static_cast<int>(r.divider - 1));
    EXPECT_EQ(plan.block[10] | plan.block[11] << 8, static_cast<int>(r.postSent));
  }
  StartInputsPLA in;
  in.sampleRate = 5e7;
  in.recordLength = 100;
  in.triggerLevels[0] = 0.5;
  in.triggerHysteresis = 0.1;
  const StartPlanPLA plan = buildStartBlockPLA(in);
  // The lower threshold is level minus hysteresis: 0.5 - 0.1 = 0.4 of the 16-bit scale, which is
  // 26214. The level itself, 0.5, becomes 32768.
  EXPECT_EQ(plan.block[22] | plan.block[23] << 8, 26214);
  EXPECT_EQ(plan.block[24] | plan.block[25] << 8, 32768);
  // Kind 4 is the first past the kinds 0 to 3 that the oracle cases use, and it is refused with an
  // exception rather than sent.
  in.triggerKind = 4;
  EXPECT_THROW(buildStartBlockPLA(in), std::runtime_error);
  // Rates that give no divider still give one within the field.
  for (double rate : {-5.0, std::numeric_limits<double>::quiet_NaN(), 1e300})
    EXPECT_EQ(sampleRateDividerPLA(rate), 1u);
  // A rate of zero is treated apart from the negative, NaN and huge rates above: it asks for the
  // slowest sampling there is, so the divider saturates at the largest 32-bit value instead of
  // falling to 1.
  EXPECT_EQ(sampleRateDividerPLA(0.0), 0xFFFFFFFFu);
}

// Holds the simulated bus and the unit last plugged into it. A non-null model means that a unit is
// still plugged and TearDown has to remove it. Tests that unplug their units themselves therefore
// reset the model at their end, so that TearDown does not unplug a second time.
class PlaTest : public testing::Test {
protected:
  // The changes are JSON edits of a complete unit: "set" replaces chunks by hex bytes, "drop"
  // removes them, and "{}" leaves the unit as built. The model is stored before the open, so
  // TearDown still unplugs the unit when the open throws.
  AbstractDeviceListItem::Hardware openUnit(uint16_t usbProductId, const std::string& changes = "{}") {
    model = world.plugPla(usbProductId, builtUnit("pla", usbProductId, changes));
    return world.openPla();
  }
  void TearDown() override {
    if (model)
      world.unplug();
  }

  PlaKxpWorld world;
  std::shared_ptr<PlaModel> model;
};

TEST_F(PlaTest, OpensEitherLayout) {
  {
    // Layout 65 in its unchanged form states 50 MS/s for block mode and 5 MS/s for streaming, half
    // of the maxima used when a unit states no rate.
    auto hardware = openUnit(65);
    auto pla = plaOf(hardware);
    ASSERT_TRUE(pla);
    EXPECT_FALSE(hardware.generator);
    EXPECT_EQ(pla->getInfo().name, "Pellum PLA");
    EXPECT_EQ(pla->getInfo().shortName, "PLA");
    EXPECT_EQ(pla->getInfo().nameSuffix, "-50QV");
    EXPECT_EQ(pla->getInfo().serialNumber, 31416u);
    EXPECT_EQ(pla->getInfo().evidValue, 7u);
    EXPECT_EQ(pla->getInfo().fpgaWord1, PlaModel::fpgaVersion);
    EXPECT_EQ(pla->getInfo().pcbVersion.low, 1);
    EXPECT_EQ(pla->getInfo().pcbVersion.high, 2);
    const auto& caps = pla->getCapabilities();
    EXPECT_EQ(caps.sampleRateMax[MeasureMode::Block].front(), 5e7);
    EXPECT_EQ(caps.sampleRateMax[MeasureMode::Stream].front(), 5e6);
    EXPECT_EQ(caps.recordLengthMax[MeasureMode::Block], 524288u);
    EXPECT_EQ(caps.recordLengthMax[MeasureMode::Stream], 33'554'432u);
    // The two numbers differ from each other and in their bytes, so a swapped table or byte order
    // would show.
    EXPECT_EQ(pla->getCalibration().offset[3], 0x1234);
    EXPECT_EQ(pla->getCalibration().gain[3], 0x00FF);
    // 0xAA is neither of the expected answers, so a call that returns Done without writing the
    // byte fails the check.
    uint8_t byte = 0xAA;
    uint32_t length = 1;
    EXPECT_EQ(pla->io(0x40005, nullptr, 0, &byte, &length), IoResult::Done);
    EXPECT_EQ(byte, 5);
    EXPECT_EQ(pla->io(0x40009, nullptr, 0, &byte, &length), IoResult::Done);
    EXPECT_EQ(byte, 1);
    EXPECT_TRUE(model->pipeActive());
    // Events are quietened before the unit is pulled, because the driver is still held by this
    // scope at that moment. The same order is kept in the loops further down.
    PlaKxpWorld::quietenEvents(hardware);
    world.unplug();
  }
  // ESFB sets the block rate and ESFS the streaming rate, each on its own. The suffix follows the
  // block rate: lowering that to 5e7 turns "-100QV" into "-50QV", while lowering the streaming
  // rate to 5e6 leaves the name as it was.
  struct Row {
    const char* changes;
    double blockRate, streamRate;
    const char* suffix;
  };
  // A chunk too short for its number gives 0, which states no rate: the
  // default holds for that rate alone.
  for (const Row& row : {Row{"{}", 1e8, 1e7, "-100QV"},
                         Row{R"({"set": {"ESCP/ESFB": "0000000084d78741"}})", 5e7, 1e7, "-50QV"},
                         Row{R"({"set": {"ESCP/ESFS": "00"}})", 1e8, 1e7, "-100QV"},
                         Row{R"({"set": {"ESCP/ESFB": "00", "ESCP/ESFS": "00000000d0125341"}})",
                             1e8, 5e6, "-100QV"}}) {
    SCOPED_TRACE(row.changes);
    auto hardware = openUnit(19, row.changes);
    auto pla = plaOf(hardware);
    ASSERT_TRUE(pla);
    EXPECT_EQ(pla->getCalibration().blockSampleRateMax, row.blockRate);
    EXPECT_EQ(pla->getCalibration().streamSampleRateMax, row.streamRate);
    // Twice the 524288 samples that layout 65 reports for block mode.
    EXPECT_EQ(pla->getCalibration().blockRecordLengthMax, 1'048'576u);
    EXPECT_EQ(pla->getInfo().nameSuffix, row.suffix);
    EXPECT_EQ(pla->getInfo().serialNumber, 31416u);
    EXPECT_EQ(pla->getInfo().evidValue, 7u);
    // The date is packed as year in the upper half, then month, then day in the lowest byte.
    EXPECT_EQ(pla->getInfo().calibrationDate, (2026u << 16) | (11u << 8) | 30u);
    PlaKxpWorld::quietenEvents(hardware);
    world.unplug();
  }
  // Each unit above is already unplugged; clearing the model keeps TearDown from doing it again.
  model.reset();
}

TEST_F(PlaTest, MissingWarrantyAndDisplayChunksReadAsZero) {
  auto hardware = openUnit(65, R"({"drop": ["EWAR", "EDPS"]})");
  uint8_t byte = 0xAA;
  uint32_t length = 1;
  EXPECT_EQ(hardware.oscilloscope->io(0x40005, nullptr, 0, &byte, &length), IoResult::Done);
  EXPECT_EQ(byte, 0);
  // Set back to 0xAA because the first answer was 0, which would let a second call that writes
  // nothing pass.
  byte = 0xAA;
  EXPECT_EQ(hardware.oscilloscope->io(0x40009, nullptr, 0, &byte, &length), IoResult::Done);
  EXPECT_EQ(byte, 0);
  PlaKxpWorld::quietenEvents(hardware);
}

TEST_F(PlaTest, UnusableDeviceDataIsNoCalibration) {
  struct Row {
    uint16_t layout;
    const char* changes;
  };
  // Each row changes one chunk of an otherwise complete unit, so a refusal can be put down to that
  // chunk: empty, of another length, holding an unusable value, or absent. The two layouts need
  // different chunks, hence the layout column.
  const Row rows[] = {
    {65, R"({"set": {"MDLN": ""}})"},
    {65, R"({"set": {"PCBV": "010000"}})"},
    {65, R"({"set": {"PCBV": "00000000"}})"},
    {65, R"({"set": {"ECHN0/EGAI": "0102030405060708091011121314151617181920212223242526"}})"},
    {65, R"({"set": {"ECHN0/NUM ": "01000000"}})"},
    {65, R"({"drop": ["ECHN"]})"},
    {19, R"({"set": {"EIDT": "000102030405060708090a0b0c0d0e0f1011"}})"},
    {19, R"({"drop": ["EIDT"]})"},
    {19, R"({"drop": ["ESCP"]})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.changes);
    // Plugged outside the expected throw, so that an exception from building or plugging the unit
    // cannot pass for a refused open.
    model = world.plugPla(row.layout, builtUnit("pla", row.layout, row.changes));
    EXPECT_THROW(world.openPla(), AbstractHardware::ENoCalibration);
    world.unplug();
  }
  model.reset();
}

// Rate limits that are not finite and above 0 (-1, 0, NaN, infinite) state
// no rate: the unit opens with the model's maxima, which are the defaults of
// the older layout's missing chunks, and measures.
TEST_F(PlaTest, RateLimitsThatStateNoRateLeaveTheModelsMaxima) {
  struct Row {
    uint16_t layout;
    const char* changes;
  };
  // Each row gives the block and the streaming chunk different unusable values, so a check made on
  // one of them alone, or for one kind of value alone, would let a row through.
  const Row rows[] = {
    {65, R"({"set": {"ESCP/ESFB": "000000000000f0bf", "ESCP/ESFS": "0000000000000000"}})"},
    {65, R"({"set": {"ESCP/ESFB": "000000000000f87f", "ESCP/ESFS": "000000000000f07f"}})"},
    {65, R"({"set": {"ESCP/ESFB": "000000000000f07f", "ESCP/ESFS": "000000000000f0bf"}})"},
    {19, R"({"set": {"ESCP/ESFB": "000000000000f0bf", "ESCP/ESFS": "000000000000f87f"}})"},
    {19, R"({"set": {"ESCP/ESFB": "000000000000f87f", "ESCP/ESFS": "0000000000000000"}})"},
    {19, R"({"set": {"ESCP/ESFB": "0000000000000000", "ESCP/ESFS": "000000000000f07f"}})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.changes);
    auto hardware = openUnit(row.layout, row.changes);
    auto pla = plaOf(hardware);
    ASSERT_TRUE(pla);
    EXPECT_EQ(pla->getCalibration().blockSampleRateMax, 1e8);
    EXPECT_EQ(pla->getCalibration().streamSampleRateMax, 1e7);
    if (row.layout == 19) {
      EXPECT_EQ(pla->getInfo().nameSuffix, "-100QV");
    }
    const auto& caps = pla->getCapabilities();
    // Compares the whole list, so an extra entry beside the model's maximum fails too.
    EXPECT_EQ(caps.sampleRateMax[MeasureMode::Block], std::vector<double>{1e8});
    EXPECT_EQ(caps.sampleRateMax[MeasureMode::Stream], std::vector<double>{1e7});
    expectEveryRateAnswerIsARate(*pla);
    EXPECT_TRUE(pla->start(plaSettings(MeasureMode::Block, 3, 0), false));
    EXPECT_TRUE(pla->stop());
    PlaKxpWorld::quietenEvents(hardware);
    world.unplug();
  }
  model.reset();
}

// Version checks and the failing steps of the open: each leaves the event
// pipe off.
TEST_F(PlaTest, OpenStepFailures) {
  const std::vector<uint8_t> unit = builtUnit("pla", 65);
  struct Version {
    uint16_t minor, release;
    bool accepted;
  };
  // The major number is 2 throughout. Release 38 of minor 2 is too old and 40 is accepted, while
  // 2.3.0 is refused although its minor number is higher.
  for (const Version& v : {Version{2, 38, false}, Version{3, 0, false}, Version{2, 40, true}}) {
    model = world.plugPla(65, unit);
    // Has to be set before the open, which is where the version is checked.
    model->setFirmwareVersion(2, v.minor, v.release, 0);
    if (v.accepted) {
      auto hardware = world.openPla();
      EXPECT_TRUE(hardware.oscilloscope);
      PlaKxpWorld::quietenEvents(hardware);
    } else {
      EXPECT_THROW(world.openPla(), EInvalidFirmwareVersion);
    }
    world.unplug();
  }
  // The first callback plugs the image it is given and also stores the model in the fixture, so
  // that TearDown can clean up if an assertion ends the run early. The second only opens and drops
  // the result, which leaves the exception as the outcome to judge.
  expectEachOpenStepToFail(
      world, unit,
      [this](const std::vector<uint8_t>& image) {
        model = world.plugPla(65, image);
        return model;
      },
      [this] { world.openPla(); });
  model.reset();
}

TEST_F(PlaTest, FrontEndIsSentOnceAndResentOnChange) {
  auto hardware = openUnit(65);
  auto pla = plaOf(hardware);
  ASSERT_TRUE(pla);
  ASSERT_TRUE(pla->start(plaSettings(MeasureMode::Block, 3, 0), false));
  ASSERT_TRUE(pla->stop());
  // The same settings a second time: the counts of one below, after two starts, show that the
  // driver remembers what it last sent and skips an unchanged front end.
  ASSERT_TRUE(pla->start(plaSettings(MeasureMode::Block, 3, 0), false));
  ASSERT_TRUE(pla->stop());
  ASSERT_EQ(model->frontEndWrites().size(), 1u);
  EXPECT_EQ(model->frontEndWrites()[0], (std::vector<uint8_t>{2, 0xC7}));
  ASSERT_EQ(model->frontEndCommands().size(), 1u);
  const auto command = model->frontEndCommands()[0];
  EXPECT_TRUE(command.wellFormed);
  const std::vector<PlaModel::FrontEndGroup> expected = {
    {0x80, 0x13}, {0xA0, 0x11}, {0xC0, 0xCB}, {0x00, 0x02}, {0x20, 0x00}, {0x40, 0xFF}};
  EXPECT_EQ(command.groups, expected);
  // Coupling 1, then back to 0: the byte loses and regains bit 0.
  ASSERT_TRUE(pla->start(plaSettings(MeasureMode::Block, 3, 1), false));
  ASSERT_TRUE(pla->stop());
  ASSERT_TRUE(pla->start(plaSettings(MeasureMode::Block, 3, 0), false));
  ASSERT_TRUE(pla->stop());
  // The model's log keeps growing, so three writes stand for the first start and the two coupling
  // changes; the repeated start added none.
  const auto writes = model->frontEndWrites();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[1], (std::vector<uint8_t>{2, 0xC6}));
  EXPECT_EQ(writes[2], (std::vector<uint8_t>{2, 0xC7}));
  // Every front-end change waited its 100 ms.
  const auto waits = world.waits.waits();
  // Three waits for four starts: the start that changed nothing did not wait either.
  EXPECT_EQ(std::count(waits.begin(), waits.end(), std::chrono::microseconds(100'000)), 3);
  PlaKxpWorld::quietenEvents(hardware);
}

// A refused command must not be remembered as sent. If it were, the second start with equal
// settings would skip the front end and measure with the old one.
TEST_F(PlaTest, RefusedFrontEndFailsTheStartAndIsSentAgain) {
  auto hardware = openUnit(65);
  auto pla = plaOf(hardware);
  model->refuseFrontEnd(1);
  try {
    pla->start(plaSettings(MeasureMode::Block, 5, 1), false);
    // Reached only when the start did not throw, which would otherwise leave the test without a
    // failure here.
    ADD_FAILURE() << "started";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cmd failed");
  }
  // The front end goes out before the start block, so after the refusal no measurement has been
  // started.
  EXPECT_TRUE(model->startBlocks().empty());
  ASSERT_TRUE(pla->start(plaSettings(MeasureMode::Block, 5, 1), false));
  // Counts the refused command as well as the repeated one.
  EXPECT_EQ(model->frontEndCommands().size(), 2u);
  EXPECT_EQ(model->startBlocks().size(), 1u);
  ASSERT_TRUE(pla->stop());
  PlaKxpWorld::quietenEvents(hardware);
}

// Checks the path from user settings to the bytes on the wire, where the earlier oracle test calls
// the block builder directly. It catches a setting that is dropped or mixed up on its way into the
// builder's inputs.
TEST_F(PlaTest, StartSendsTheOracleBlock) {
  auto hardware = openUnit(65);
  auto pla = plaOf(hardware);
  OscilloscopeSettings s = plaSettings(MeasureMode::Block, 2, 1);
  s.sampleRate = 1e6;
  s.preSampleRatio = 0.25;
  s.presamplesValid = true;
  s.triggerTimeout = 0.5;
  s.channels[0].triggerKind = 0;
  s.channels[0].triggerLevels[0] = 0.5;
  s.channels[0].triggerHysteresis[0] = 0.1;
  ASSERT_TRUE(pla->start(s, false));
  ASSERT_TRUE(pla->stop());
  // The literals join into one line of JSON that repeats the settings above, with 1000 samples
  // from the baseline. Changing a setting means changing it here too.
  const std::string oracle = oracleLines(
    R"({"kind": "pla_start", "stream": false, "rate": 1e6, "length": 1000, "ratio": 0.25,)"
    R"( "valid": true, "timeout": 0.5, "trigger_kind": 0, "levels": [0.5, 0],)"
    R"( "hysteresis": 0.1, "packet": 512})"
    "\n")
                               .at(0);
  ASSERT_EQ(model->startBlocks().size(), 1u);
  const auto block = model->startBlocks()[0];
  EXPECT_EQ(hexOfBytes(block.data(), block.size()), oracle);
  s.channels[0].triggerKind = 7;
  EXPECT_THROW(pla->start(s, false), std::runtime_error);
  // Still one block: the unknown trigger kind is refused before anything is sent to start a
  // measurement.
  EXPECT_EQ(model->startBlocks().size(), 1u);
  PlaKxpWorld::quietenEvents(hardware);
}

TEST_F(PlaTest, TriggerRegisterSetsTheFlags) {
  auto hardware = openUnit(65);
  auto pla = plaOf(hardware);
  auto log = std::make_shared<KxaEventLog>();
  logEventsOf(*pla, log);
  // 0x41 has two bits set, and two of the flags checked below come out true. The value is in place
  // before the event is sent, and the flags are read only once the Triggered event has been
  // logged.
  model->setTriggerStatus(0x41);
  ASSERT_TRUE(pla->start(plaSettings(MeasureMode::Block, 3, 0), false));
  ASSERT_TRUE(model->sendEvent(6));
  ASSERT_TRUE(log->waitFor(Event::Triggered, 1));
  EXPECT_TRUE(pla->isChannelTriggered(0));
  EXPECT_TRUE(pla->isTimeoutTriggered());
  EXPECT_FALSE(pla->isForceTriggered());
  EXPECT_FALSE(pla->isChannelTriggered(1));
  ASSERT_TRUE(pla->stop());
  PlaKxpWorld::quietenEvents(hardware);
}

// Blocks whose trigger sample is at 0x012345 of register 5, reported
// without a trigger event.
Instruments::Fx2FirmwareModel::MeasurementScript untriggeredBlockScript() {
  Instruments::Fx2FirmwareModel::MeasurementScript script;
  script.triggerAddressRegister = PlaModel::triggerAddressRegister;
  script.triggerAddress = 0x012345;
  script.triggerEventAfter.reset();
  return script;
}

// Block reads go in whole 512-byte units around the trigger address of
// register 5, and report only samples of the record.
TEST_F(PlaTest, BlockReads) {
  auto hardware = openUnit(65);
  auto pla = plaOf(hardware);
  auto log = std::make_shared<KxaEventLog>();
  logEventsOf(*pla, log);
  const Instruments::Fx2FirmwareModel::MeasurementScript script = untriggeredBlockScript();
  model->setMeasurementScript(script);

  struct Row {
    uint64_t length;
    double ratio;
    bool valid;
    uint32_t start;
    uint32_t asked;
    uint32_t answered;
    uint32_t bytesRead;
  };
  // Bytes read are whole units of 512: 1000 samples take 2000 bytes and read 2048, 750 take 1500
  // and read 1536. The 256 samples fill one unit exactly, yet 1024 bytes are read, so the read
  // reaches beyond the samples asked for.
  const Row rows[] = {
    {1000, 0, false, 0, 1000, 1000, 2048},
    {256, 0, false, 0, 256, 256, 1024},
    // Pre-samples not kept valid: a read from the trigger on gets the
    // samples after it, never more.
    {1000, 0.25, false, 250, 1000, 750, 1536},
    // Nothing valid at all: nothing read, nothing written.
    {100, 1.0, false, 100, 100, 0, 0},
  };
  // The event log is not cleared between rows, so each row waits for one more DataReady than the
  // row before. Waiting for 1 each time would return at once on an old event.
  size_t ready = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    OscilloscopeSettings s = plaSettings(MeasureMode::Block, 3, 0);
    s.recordLength = row.length;
    s.preSampleRatio = row.ratio;
    s.presamplesValid = row.valid;
    // Empties the model's own logs, so the read counts below belong to this row.
    model->clearLogs();
    ASSERT_TRUE(pla->start(s, false));
    ASSERT_TRUE(log->waitFor(Event::DataReady, ++ready));
    // The samples are shifted down to 10 bits, so 0xBEEF cannot be a real one. Wherever it
    // remains, the driver wrote nothing.
    std::vector<uint16_t> samples(row.asked, 0xBEEF);
    void* buffers[1] = {samples.data()};
    EXPECT_EQ(pla->getData(buffers, 1, row.start, row.asked), row.answered);
    const auto reads = model->memoryReads();
    if (row.bytesRead == 0) {
      EXPECT_TRUE(reads.empty());
    } else {
      ASSERT_EQ(reads.size(), 1u);
      EXPECT_EQ(reads[0], row.bytesRead);
    }
    // Rounds to the nearest sample, as in 1000 * 0.25 = 250. The start index counts from the first
    // pre-sample, so the memory address is trigger + start - pre; for the third row that is 250 -
    // 250, the trigger address itself.
    const uint64_t pre = static_cast<uint64_t>(row.length * row.ratio + 0.5);
    const uint32_t first = static_cast<uint32_t>(script.triggerAddress + row.start - pre);
    for (uint32_t k = 0; k < row.answered; ++k)
      ASSERT_EQ(samples[k], PlaModel::memorySample(first + k) >> 6) << k;
    for (uint32_t k = row.answered; k < row.asked; ++k)
      ASSERT_EQ(samples[k], 0xBEEF) << k;
    ASSERT_TRUE(pla->stop());
  }
  PlaKxpWorld::quietenEvents(hardware);
}

}  // namespace

namespace {

// A triggered block, then a stream on the same driver: every stream buffer
// holds the next self-numbering samples, none lost or repeated.
TEST_F(PlaTest, BlockThenStreamWithoutGaps) {
  auto hardware = openUnit(65);
  auto pla = plaOf(hardware);
  auto log = std::make_shared<KxaEventLog>();
  logEventsOf(*pla, log);
  Instruments::Fx2FirmwareModel::MeasurementScript script;
  script.triggerAddressRegister = PlaModel::triggerAddressRegister;
  script.triggerAddress = 4096;
  model->setMeasurementScript(script);
  ASSERT_TRUE(pla->start(plaSettings(MeasureMode::Block, 3, 0), false));
  ASSERT_TRUE(log->waitFor(Event::DataReady, 1));
  std::vector<uint16_t> block(1000);
  void* blockBuffers[1] = {block.data()};
  ASSERT_EQ(pla->getData(blockBuffers, 1, 0, 1000), 1000u);
  for (uint32_t k = 0; k < 1000; ++k)
    ASSERT_EQ(block[k], PlaModel::memorySample(4096 + k) >> 6) << k;
  ASSERT_TRUE(pla->stop());

  constexpr uint32_t kFrames = 65536;
  constexpr uint32_t kRecords = 4;
  script.streamRecords = kRecords;
  script.streamFrames = kFrames;
  script.streamChannels = {0};
  script.streamWidth = 2;
  // The script is handed over again between the stop of the block and the start of the stream, so
  // that the streaming fields are in place when the stream begins.
  model->setMeasurementScript(script);
  OscilloscopeSettings s = plaSettings(MeasureMode::Stream, 3, 0);
  s.sampleRate = 1e6;
  // One record equals one simulated buffer of 65536 frames, so each DataReady stands for one
  // record.
  s.recordLength = kFrames;
  ASSERT_TRUE(pla->start(s, false));
  std::vector<uint16_t> samples(kFrames);
  void* buffers[1] = {samples.data()};
  for (uint32_t record = 0; record < kRecords; ++record) {
    // The block already logged the first DataReady, so stream record 0 waits for the second.
    ASSERT_TRUE(log->waitFor(Event::DataReady, 2 + record)) << record;
    ASSERT_EQ(pla->getData(buffers, 1, 0, kFrames), kFrames) << record;
    // The expected index runs on across records: record 1 starts at 65536, not at 0.
    for (uint32_t i = 0; i < kFrames; ++i)
      ASSERT_EQ(samples[i],
                Instruments::Fx2FirmwareModel::sampleValue(0, record * kFrames + i) >> 6)
        << record << " " << i;
  }
  ASSERT_TRUE(pla->stop());
  PlaKxpWorld::quietenEvents(hardware);
}

}  // namespace
