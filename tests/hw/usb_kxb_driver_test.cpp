/*
 * Runs the KXB oscilloscope driver against a simulated unit, directly through openKXB and through
 * the C interface. It covers identity, calibration, start commands, block reads, the link test,
 * resistance and the races between the loop and the caller. KxbDriverTest::open() builds a fresh
 * world from a fixture, lets arrange() change the model before the driver sees it, then opens the
 * driver and logs its events. Tests compare the model's own records of starts, register writes,
 * relays and SPI traffic with the driver's answers. A test has to release its driver before the
 * world is closed or replaced.
 */
#include "hw/kxb_world.h"
#include "library.h"
#include "usbsim/inprocess/sim_backend.h"
#include "hw/usb_test_helpers.h"
#include "hw/usb_test_scope_fixture.h"
#include "hw/usb_wait_recorder.h"
#include "hw/scope_rate_answers.h"
#include "models/kxb/capabilities_kxb.h"
#include "models/kxb/verify_kxb.h"
#include "usb/kxb/device_model_kxb.h"
#include "usb/kxb/hardware_oscilloscope_kxb.h"
#include "usb/kxb/open_kxb.h"
#include "usb/kxb/resistance_kxb.h"
#include "usb/open_errors.h"
#include "support/child_process.h"
#include "support/python.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;
using Instruments::KxbModel;

namespace {

// Product id 11, the default of open(), has no case of its own and gets the plain KXB model from
// the default branch.
const DeviceInfo& modelFor(uint16_t usbProductId) {
  switch (usbProductId) {
  case 15:
    return getUSBDeviceModelKXBD();
  case 71:
    return getUSBDeviceModelAVBD();
  case 72:
    return getUSBDeviceModelMTR_NDW();
  default:
    return getUSBDeviceModelKXB();
  }
}

// A KXB-family unit opened through the family's open function, its events
// recorded.
class KxbDriverTest : public testing::Test {
protected:
  // Drivers go before the unit and the USB library they were opened on.
  ~KxbDriverTest() override { closeWorld(); }

  // A driver lives on while its loop runs a queued event; the world waits
  // (boundedly) until every driver it opened is gone.
  void closeWorld() {
    // One deadline covers all the drivers together, so a hanging test is held up for ten seconds
    // in total, not for ten seconds per driver.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (const auto& opened : m_opened)
      while (!opened.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    for (const auto& opened : m_opened)
      EXPECT_TRUE(opened.expired()) << "a KXB driver outlived its test";
    // Emptied after the check, so that the call from the destructor does not report the same
    // driver again.
    m_opened.clear();
    // A driver let go on its own loop is destroyed later on another thread. That has to be over
    // before the world, with the unit and the USB library, is freed.
    AbstractHardwareUSB::waitForDeferredDestructions();
    world.reset();
  }

  // The caller has released the driver of an earlier open.
  std::shared_ptr<HardwareOscilloscopeKXB> open(uint16_t usbProductId = 11,
                                                const std::string& fixture = "kxb_calibrated") {
    closeWorld();
    world = std::make_unique<KxbWorld>(usbProductId, fixture);
    // Runs before openKXB, so that the constructor already meets the changed registers or
    // failures. The call reaches the derived fixture's version because open() is called from test
    // bodies, not from the fixture's constructor.
    arrange(*world->model);
    AbstractDeviceListItem::Hardware hardware;
    openKXB(world->usbio(), modelFor(usbProductId), hardware);
    auto scope = std::dynamic_pointer_cast<HardwareOscilloscopeKXB>(hardware.oscilloscope);
    // The cast also gives null when openKXB left no oscilloscope, so this one check covers both a
    // missing and a wrong driver.
    if (!scope)
      throw std::runtime_error("no KXB driver");
    scope->eventSignal.connect([this](Event event, uint32_t) { log.add(event); });
    m_opened.push_back(scope);
    return scope;
  }
  // Hook for derived fixtures that need the unit in a special state while the driver is being
  // opened.
  virtual void arrange(KxbModel&) {}

  // Settings for a block of 12 bits at 1 MHz, so the default 1000 samples span 1 ms. The list of
  // enabled channels may be shorter than four: {true} enables channel 0 and leaves the others off.
  // Triggers stay off, and the time-out of 0 has to be raised by tests that want one.
  static OscilloscopeSettings blockSettings(std::vector<bool> enabled, double timeout = 0,
                                            uint64_t recordLength = 1000) {
    OscilloscopeSettings s;
    s.measureMode = MeasureMode::Block;
    s.resolution = 12;
    s.clockSource = 1;
    s.recordLength = recordLength;
    s.sampleRate = 1e6;
    s.preSampleRatio = 0;
    s.triggerTimeout = timeout;
    s.triggerInputs = {TriggerInputState{false, 0}};
    s.channels.resize(4);
    for (size_t c = 0; c < 4; ++c) {
      s.channels[c].enabled = c < enabled.size() && enabled[c];
      s.channels[c].coupling = 1;
      s.channels[c].rangeIndex = 4;
    }
    return s;
  }

  // Answers an empty vector when nothing was started, so that a comparison fails cleanly where
  // back() on an empty list would be undefined.
  std::vector<uint8_t> lastStart() const {
    const auto starts = world->model->starts();
    return starts.empty() ? std::vector<uint8_t>{} : starts.back();
  }

  UsbWaitRecorder waits;
  std::unique_ptr<KxbWorld> world;
  // Still alive while the destructor's body runs closeWorld, so events that arrive until the
  // drivers are gone have somewhere to go.
  ScopeEventLog log;

private:
  // Weak references, so that the fixture can see when a driver ends without keeping it alive
  // itself.
  std::vector<std::weak_ptr<HardwareOscilloscopeKXB>> m_opened;
};

// ---- Open and identity ----

TEST_F(KxbDriverTest, EveryUsbProductIdOpensAFourChannelScope) {
  struct Case {
    uint16_t usbProductId;
    const char* name;
    const char* shortName;
    bool differential;
  };
  for (const Case& c : {Case{11, "Kalvix KXB", "KXB", false}, Case{15, "Kalvix KXB DIFF", "KXBD", true},
                        Case{71, "Airvane AVBD", "AVBD", true}, Case{72, "MTR-NDW", "MTR-NDW", true}}) {
    // Declared inside the loop, so each driver is released before the next open() closes its
    // world.
    auto scope = open(c.usbProductId);
    EXPECT_EQ(scope->getInfo().name, c.name);
    EXPECT_EQ(scope->getInfo().shortName, c.shortName);
    EXPECT_EQ(scope->getInfo().nameSuffix, "-50");
    ASSERT_EQ(scope->getCapabilities().channels.size(), 4u);
    EXPECT_EQ(scope->getCapabilities().channels[3].isDifferential, c.differential);
    EXPECT_TRUE(scope->getCapabilities().channels[0].hasLinkTest);
  }
}

TEST_F(KxbDriverTest, OemVariantsRevisionDateAndFpgaWords) {
  struct Case {
    uint16_t usbProductId;
    const char* fixture;
    uint32_t productId;
    const char* name;
    const char* suffix;
  };
  // Variant 1 renames the units with product ids 11 and 15 and drops their suffix, but leaves 71
  // as it is; variant 0 leaves 11 as it is.
  for (const Case& c : {Case{11, "kxb_oem-variant-1", 42, "MTR-N", ""},
                        Case{15, "kxb_oem-variant-1", 43, "MTR-ND", ""},
                        Case{71, "kxb_oem-variant-1", 39, "Airvane AVBD", "-50"},
                        Case{11, "kxb_oem-variant-0", 15, "Kalvix KXB", "-50"}}) {
    auto scope = open(c.usbProductId, c.fixture);
    EXPECT_EQ(static_cast<uint32_t>(scope->getInfo().productId), c.productId) << c.fixture;
    EXPECT_EQ(scope->getInfo().name, c.name);
    EXPECT_EQ(scope->getInfo().nameSuffix, c.suffix);
  }
  auto scope = open(11, "kxb_oem-variant-0");
  EXPECT_EQ(scope->getInfo().evidValue, 2u);
  // Packed as year, month and day: 2026 in the upper half, 12 in the second byte, 15 in the
  // lowest.
  EXPECT_EQ(scope->getInfo().calibrationDate, (2026u << 16) | (12u << 8) | 15u);
  uint8_t out[4] = {};
  uint32_t length = sizeof out;
  ASSERT_EQ(scope->io(21, nullptr, 0, out, &length), 0u);
  EXPECT_EQ(out[2] | out[3] << 8, 4);  // revision 3, plus 1, in the upper half
}

class KxbVersionWordsTest : public KxbDriverTest {
protected:
  void arrange(KxbModel& model) override {
    // Low byte first, so register 10 reads as 0x1234. The answer carries it in the upper half and
    // register 13 in the lower: 0x12340056.
    model.setRegister(10, {0x34, 0x12});
    model.setRegister(13, {0x56});
  }
};

TEST_F(KxbVersionWordsTest, RegistersTenAndThirteenAnswerObjectIoTwenty) {
  auto scope = open();
  uint8_t out[4] = {};
  uint32_t length = sizeof out;
  ASSERT_EQ(scope->io(20, nullptr, 0, out, &length), 0u);
  uint32_t value = 0;
  std::memcpy(&value, out, 4);
  EXPECT_EQ(value, 0x12340056u);
}

TEST_F(KxbDriverTest, ConstructionLeavesTheIdleFrontEnd) {
  auto scope = open();
  const auto control = world->model->registerWrites(1);
  ASSERT_FALSE(control.empty());
  EXPECT_EQ(control.back(), std::vector<uint8_t>{0xC0});
  EXPECT_EQ(world->model->relays(), (std::array<uint8_t, 4>{0x48, 0x48, 0x48, 0x48}));
  // Four relays and four 80 V offsets.
  const auto spi = world->model->spiTransactions();
  // The transactions alternate by channel, the relay at 2 * c and the offset at 2 * c + 1, so
  // channel 2 has its offset in entry 5.
  ASSERT_EQ(spi.size(), 8u);
  for (int c = 0; c < 4; ++c) {
    const uint16_t offset = scope->getCalibrationKXB().offset[c][8];
    // The fixture gives each channel a different offset, so swapped channels would show: channel 2
    // has 0x8000 + 0x200 + 24 = 0x8218.
    EXPECT_EQ(offset, 0x8000 + 0x100 * c + 24);
    const auto& words = spi[2 * c + 1].groups;
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[2].words[0] & 0xFF, offset & 0xFF);
  }
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(scope->getDataRawValueMin(c), 1);
    EXPECT_EQ(scope->getDataRawValueZero(c), 32768);
    EXPECT_EQ(scope->getDataRawValueMax(c), 65535);
    EXPECT_TRUE(scope->isRangeMaxReachable(c));
  }
}

TEST_F(KxbDriverTest, OpenFailuresReleaseEverything) {
  struct Case {
    const char* fixture;
    void (*arrange)(KxbModel&);
  };
  // Two fixtures with damaged calibration and one good fixture with a failing register read. Each
  // open has to throw, hand out no oscilloscope and leave the event pipe off.
  for (const Case& c :
       {Case{"kxb_offset-size-3", [](KxbModel&) {}}, Case{"kxb_gain-size-3", [](KxbModel&) {}},
        Case{"kxb_calibrated", [](KxbModel& m) { m.failRegisterReads(10, true); }}}) {
    closeWorld();
    world = std::make_unique<KxbWorld>(11, c.fixture);
    // These cases build the world by hand instead of calling open(), because the world must
    // outlast the exception for its model to be examined. The arrangement therefore has to be
    // called here.
    c.arrange(*world->model);
    AbstractDeviceListItem::Hardware hardware;
    EXPECT_ANY_THROW(openKXB(world->usbio(), getUSBDeviceModelKXB(), hardware)) << c.fixture;
    EXPECT_FALSE(hardware.oscilloscope);
    EXPECT_FALSE(world->model->pipeActive()) << c.fixture;
  }
  closeWorld();
  world = std::make_unique<KxbWorld>(11, "kxb_offset-size-3");
  AbstractDeviceListItem::Hardware hardware;
  // The loop accepts any exception; this repeats the first case to pin down the type that stands
  // for missing calibration.
  EXPECT_THROW(openKXB(world->usbio(), getUSBDeviceModelKXB(), hardware),
               AbstractHardware::ENoCalibration);
}

TEST_F(KxbDriverTest, UnitsWithoutRatesOpenWithRatesZero) {
  for (const char* fixture : {"kxb_no-key3", "kxb_no-key2"}) {
    auto scope = open(11, fixture);
    for (double rate : scope->getCapabilities().sampleRateMax[MeasureMode::Block])
      EXPECT_EQ(rate, 0) << fixture;
    EXPECT_FALSE(scope->getCapabilities().channels[0].hasLinkTest);
  }
}

// A rate record whose word is 0 states no rate: the unit keeps the model's
// maxima, its resistance calibration, and measures.
TEST_F(KxbDriverTest, ARateRecordThatStatesNoRateLeavesTheModelsMaxima) {
  auto scope = open(11, "kxb_zero-rate");
  world->model->setAutoEvents(false);
  OscilloscopeCapabilities table;
  // Built from the device information alone, without the unit's rate record, so it gives the
  // model's own maxima to compare with.
  buildOscilloscopeCapabilitiesKXB(table, scope->getInfo());
  expectTheModelsMaximaOnItsClock(
    *scope, table,
    *makeOscilloscopeVerifyKXB(table, static_cast<uint32_t>(scope->getInfo().productId)));
  expectEveryRateAnswerIsARate(*scope);
  EXPECT_TRUE(scope->getCapabilities().channels[0].hasLinkTest);
  EXPECT_TRUE(scope->start(blockSettings({true, false, false, false}, 1), false));
}

// Through the C interface: the registry row's open function.
class KxbLibraryTest : public testing::Test {
protected:
  // The back end is added before zorvan_hw_init runs in listedItem, so the library finds it when
  // it first looks for devices.
  KxbLibraryTest() { Usb::Library::addBackend(backend); }
  ~KxbLibraryTest() override { Usb::Library::removeBackend(backend); }

  // Plugs in a unit, starts the library and returns the handle of the single item listed. The
  // caller closes the item and calls zorvan_hw_fini; neither happens here.
  uint32_t listedItem(const std::string& fixture) {
    plugged = std::make_shared<KxbModel>(11, UsbSim::loadFixture(fixture));
    backend->plug(plugged);
    zorvan_hw_init();
    zorvan_hw_devicelist_update();
    EXPECT_EQ(zorvan_hw_devicelist_get_count(), 1u);
    return zorvan_hw_devicelist_get_item_by_index(0);
  }
  static std::string deviceName(uint32_t handle) {
    char name[64] = {};
    zorvan_hw_device_get_name(handle, name, sizeof name);
    return name;
  }

  UsbWaitRecorder waits;
  std::shared_ptr<UsbSim::SimBackend> backend = std::make_shared<UsbSim::SimBackend>();
  std::shared_ptr<KxbModel> plugged;
};

TEST_F(KxbLibraryTest, OpensThroughTheDeviceList) {
  const uint32_t item = listedItem("kxb_calibrated");
  // A handle of 0 means that the open failed; the reason is then in the library's last status.
  const uint32_t scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
  ASSERT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
  EXPECT_EQ(deviceName(scope), "Kalvix KXB-50");
  EXPECT_EQ(zorvan_hw_device_get_serial_number(scope), 31415u);
  zorvan_hw_object_close(scope);
  zorvan_hw_object_close(item);
  zorvan_hw_fini();
}

TEST_F(KxbLibraryTest, CorruptDeviceDataFailsTheOpenAndKeepsTheItem) {
  const uint32_t item = listedItem("kxb_offset-size-3");
  // The item reports why it has no oscilloscope.
  EXPECT_EQ(zorvan_hw_devicelistitem_open_device(item, 1), 0u);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_INVALID_EEPROM);
  // Lists the devices again after the failed open: the unit must still be there, under its plain
  // name. The suffix "-50" belongs to the name of an opened device.
  zorvan_hw_devicelist_update();
  EXPECT_EQ(zorvan_hw_devicelist_get_count(), 1u);
  char name[64] = {};
  zorvan_hw_devicelistitem_get_name(item, name, sizeof name);
  EXPECT_EQ(std::string(name), "Kalvix KXB");
  zorvan_hw_object_close(item);
  zorvan_hw_fini();
}

// ---- Start ----

TEST_F(KxbDriverTest, StartSendsThePlannedCommandAndSettlesChangedFrontEnds) {
  auto scope = open();
  world->model->setAutoEvents(false);
  auto settings = blockSettings({true, false, true, false}, 1);
  // Channel 2 differs from channel 0 in coupling and range, so the two relay bytes checked below
  // differ as well.
  settings.channels[2].coupling = 0;
  settings.channels[2].rangeIndex = 2;
  // Counted after the open, so that waits made during construction don't enter into it. Both
  // enabled channels change their relays, yet a single wait of 20 ms is expected.
  const size_t waitsBefore = waits.waits().size();
  ASSERT_TRUE(scope->start(settings, false));
  const auto recorded = waits.waits();
  ASSERT_EQ(recorded.size(), waitsBefore + 1);
  EXPECT_EQ(recorded.back(), std::chrono::microseconds(20ms));
  EXPECT_EQ(world->model->relays()[0], 0x24);
  EXPECT_EQ(world->model->relays()[2], 0x02 | 0x40);
  MeasurementContextKXB context;
  // The expected command comes from planMeasurementKXB with the driver's own calibration and
  // capabilities. The test thus shows that the driver sends the plan unchanged; it doesn't show
  // that the plan itself is right.
  context.calibration = &scope->getCalibrationKXB();
  context.capabilities = &scope->getCapabilities();
  MeasurementPlanKXB plan;
  ASSERT_TRUE(planMeasurementKXB(settings, context, plan));
  std::vector<uint8_t> expected(plan.command.begin(), plan.command.end());
  EXPECT_EQ(lastStart(), expected);
  // The same front end again: no wait.
  ASSERT_TRUE(scope->start(settings, false));
  EXPECT_EQ(waits.waits().size(), waitsBefore + 1);
}

TEST_F(KxbDriverTest, UnknownTriggerKindSendsNothing) {
  auto scope = open();
  auto settings = blockSettings({true}, 1);
  settings.channels[0].triggerEnabled = true;
  // No trigger has kind 9. The start has to be refused while planning, before any command goes
  // out, hence the empty list of starts.
  settings.channels[0].triggerKind = 9;
  EXPECT_FALSE(scope->start(settings, false));
  EXPECT_TRUE(world->model->starts().empty());
}

class KxbClockFailureTest : public KxbDriverTest {
protected:
  void arrange(KxbModel& model) override { model.setFpgaReadyAfter(1); }
};

TEST_F(KxbClockFailureTest, AFailedClockConfigurationIsTriedAgain) {
  auto scope = open();
  world->model->setAutoEvents(false);
  // With no value the FPGA never reports ready, so the start below polls register 12 until it
  // gives up, after 10,002 reads.
  world->model->setFpgaReadyAfter(std::nullopt);
  auto settings = blockSettings({true}, 1);
  settings.clockSource = 0;
  // Opening the unit has read this register too, so later counts are taken relative to this one.
  const size_t reads = world->model->registerReads(12);
  EXPECT_FALSE(scope->start(settings, false));
  EXPECT_EQ(world->model->registerReads(12), reads + 10'002);
  // The next start configures again instead of taking the failed one as done.
  world->model->setFpgaReadyAfter(1);
  EXPECT_TRUE(scope->start(settings, false));
  // The repeated configuration succeeds at its first poll, which adds one read. No added read
  // would mean that the driver took the failed attempt as done.
  EXPECT_EQ(world->model->registerReads(12), reads + 10'002 + 1);
  EXPECT_EQ(world->model->configuredRole(), std::optional<uint8_t>(0));
  EXPECT_EQ(world->model->registerWrites(1).back(), std::vector<uint8_t>{0xC0});
}

TEST_F(KxbDriverTest, CombineModeSetsTheBlockRecordLength) {
  auto scope = open();
  // Mode 1 costs 20 samples of the maximum. Going back and forth shows that the limit is set anew
  // each time: after 1, 0, 1 it is 131,052 again, not 20 less.
  for (uint32_t mode : {1u, 0u, 1u, 2u}) {
    scope->setCombineMode(mode);
    EXPECT_EQ(scope->getCapabilities().recordLengthMax[MeasureMode::Block],
              mode == 1 ? 131'052u : 131'072u);
  }
}

// ---- Events and block data ----

class KxbTriggerTest : public KxbDriverTest {
protected:
  void arrange(KxbModel& model) override {
    // 0x15 has bits 0, 2 and 4 set, so channel 1 stays clear and can be tested for false.
    model.setRegister(2, {0x15});  // channels 0 and 2, EXT 1
    // 0xE8, 0x03 is 0x03E8 low byte first.
    model.setRegister(3, {0xE8, 0x03, 0, 0});  // trigger at 1000
  }
};

TEST_F(KxbTriggerTest, BlockWithTriggerReturnsTheWindowAroundIt) {
  auto scope = open();
  auto settings = blockSettings({true, true, true, true}, 1, 1000);
  // A quarter of 1000 samples makes 250 pre-samples, so the record begins at address 1000 - 250 =
  // 750 and the trigger is sample 250.
  settings.preSampleRatio = 0.25;
  settings.presamplesValid = true;
  ASSERT_TRUE(scope->start(settings, false));
  ASSERT_TRUE(log.waitFor(Event::DataReady, 1));
  EXPECT_TRUE(scope->isChannelTriggered(0));
  EXPECT_FALSE(scope->isChannelTriggered(1));
  EXPECT_TRUE(scope->isChannelTriggered(2));
  EXPECT_TRUE(scope->isTriggeredThroughBus());
  EXPECT_TRUE(scope->isTriggerInputTriggered(scope->getCapabilities().triggerInputs[0].id));
  EXPECT_FALSE(scope->isTimeoutTriggered());
  EXPECT_EQ(scope->getValidPreSampleCount(), 250u);
  std::vector<std::vector<uint16_t>> data(4, std::vector<uint16_t>(1000));
  void* buffers[4] = {data[0].data(), data[1].data(), data[2].data(), data[3].data()};
  ASSERT_EQ(scope->getData(buffers, 4, 0, 1000), 1000u);
  // Checks the first and last sample and the two on either side of the trigger. The memory holds
  // 16 bits and the driver answers 12, hence the shift by 4.
  for (uint8_t c = 0; c < 4; ++c)
    for (uint32_t i : {0u, 249u, 250u, 999u})
      EXPECT_EQ(data[c][i], KxbModel::sampleValue(c, 1000 - 250 + i) >> 4) << int{c} << " " << i;
  const auto reads = world->model->sampleReads();
  ASSERT_EQ(reads.size(), 4u);
  // 1000 samples are 2000 bytes; (2000 + 512) / 512 is 4 in whole numbers, which makes 2048. The
  // formula goes to the next block even from an exact multiple: 2048 bytes would become 2560.
  EXPECT_EQ(reads[0].bytes, (2000u + 512) / 512 * 512);
  EXPECT_EQ(reads[0].start, 750u);
}

TEST_F(KxbTriggerTest, CabledMemberShowsAndMovesItsTriggerAddress) {
  auto scope = open();
  ASSERT_TRUE(scope->start(blockSettings({true}, 1, 1000), false));
  ASSERT_TRUE(log.waitFor(Event::DataReady, 1));
  CabledKXABMember* member = dynamic_cast<CabledKXABMember*>(scope.get());
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->getCabledKind(), CabledKXABMember::Kind::KXB);
  // With no pre-samples the read starts at the trigger itself, so without the fixed offset it
  // equals the address in register 3.
  EXPECT_EQ(member->getBlockReadStart() - member->getFixedReadOffset(), 1000u);
  // Moves the trigger back by nine samples, as the sample position must then show: 1000 - 9 = 991.
  member->setTriggerAddress(1000u - 9);
  EXPECT_EQ(scope->getSamplePosition(), 991u);
}

TEST_F(KxbTriggerTest, FailedReadsGiveNothingAndFailedRegistersStillDeliverEvents) {
  auto scope = open();
  auto settings = blockSettings({true}, 1, 1000);
  ASSERT_TRUE(scope->start(settings, false));
  ASSERT_TRUE(log.waitFor(Event::DataReady, 1));
  ASSERT_TRUE(scope->isChannelTriggered(0));
  world->model->failSampleReads(true);
  std::vector<uint16_t> samples(1000);
  void* buffers[1] = {samples.data()};
  // A failed read is reported as 0 samples, not as an exception. The record stays usable for the
  // driver, and the next start follows straight on.
  EXPECT_EQ(scope->getData(buffers, 1, 0, 1000), 0u);
  world->model->failSampleReads(false);
  // Register 2 holds the trigger status and register 3 the trigger address; losing each has its
  // own effect below.
  world->model->failRegisterReads(2, true);
  world->model->failRegisterReads(3, true);
  ASSERT_TRUE(scope->start(settings, false));
  // Without the trigger address nobody knows where the record lies: the
  // measurement ends instead of reporting data ready.
  ASSERT_TRUE(log.waitFor(Event::MeasurementEnded, 1));
  // One Triggered event per start: the failed registers don't hold back the second, while the
  // count of DataReady stays at one.
  EXPECT_TRUE(log.waitFor(Event::Triggered, 2));
  const std::vector<Event> events = log.events();
  EXPECT_EQ(std::count(events.begin(), events.end(), Event::DataReady), 1);
  // Cleared by the start, not set again by the failed status read.
  EXPECT_FALSE(scope->isChannelTriggered(0));
}

// Block reads through the C interface, as a program makes them: every
// window of a record gives the samples the memory holds where the record has
// them, the raw zero for pre-samples that were never recorded, and nothing
// past the record, for early and late triggers and every channel count.
TEST_F(KxbLibraryTest, BlockReadsGiveEveryRecordedSampleOfTheWindow) {
  struct Trigger {
    const char* name;
    double ratio;
    double timeout;  // 0: the pre-samples are limited, not waited for
    uint32_t address;
  };
  // The early cases ask for more samples before the trigger than were recorded: half of 1000 is
  // 500, but the trigger lies at address 100. At address 5000 all 500 are there.
  const Trigger triggers[] = {{"early, half before", 0.5, 1, 100},
                              {"early, most before", 0.9, 1, 100},
                              {"late", 0.5, 1, 5000},
                              {"early, limited", 0.25, 0, 150}};
  struct Window {
    uint64_t start, count;
  };
  // The third window asks for samples 600 to 1299 of a record of 1000, so 400 can be delivered and
  // 300 must stay untouched.
  const Window windows[] = {{0, 1000}, {120, 400}, {600, 700}, {0, 10}};
  constexpr uint64_t kLength = 1000;
  const uint32_t item = listedItem("kxb_calibrated");
  const std::shared_ptr<KxbModel> model = plugged;
  const uint32_t scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
  ASSERT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
  zorvan_hw_oscilloscope_set_measure_mode(scope, 2);
  zorvan_hw_oscilloscope_set_resolution(scope, 16);
  zorvan_hw_oscilloscope_set_record_length(scope, kLength);
  zorvan_hw_oscilloscope_set_presamples_valid(scope, true);
  std::string input;
  std::vector<std::vector<uint16_t>> read;
  std::vector<uint64_t> answers;
  for (size_t t = 0; t < std::size(triggers); ++t) {
    const Trigger& trigger = triggers[t];
    for (size_t w = 0; w < std::size(windows); ++w) {
      const Window& window = windows[w];
      // Each trigger reads with every channel count, each window too.
      const auto channels = static_cast<uint16_t>((t + w) % 4 + 1);
      SCOPED_TRACE(std::string(trigger.name) + ", window " + std::to_string(w) + ", " +
                   std::to_string(channels) + " channels");
      for (uint16_t c = 0; c < 4; ++c)
        zorvan_hw_oscilloscope_channel_set_enabled(scope, c, c < channels);
      zorvan_hw_oscilloscope_set_pre_sample_ratio(scope, trigger.ratio);
      zorvan_hw_oscilloscope_trigger_set_timeout(scope, trigger.timeout);
      // Set before the start, since the driver reads the address once the measurement is over. Two
      // bytes are enough for the largest address, 5000.
      model->setRegister(3, {static_cast<uint8_t>(trigger.address),
                             static_cast<uint8_t>(trigger.address >> 8), 0, 0});
      ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
      ASSERT_TRUE(eventually([&] { return zorvan_hw_oscilloscope_is_data_ready(scope); }))
          << "no data ready";
      // Untouched samples keep a value no read gives.
      std::vector<std::vector<uint16_t>> buffers(channels,
                                                 std::vector<uint16_t>(window.count, 0xDEAD));
      std::vector<void*> pointers;
      for (auto& buffer : buffers)
        pointers.push_back(buffer.data());
      answers.push_back(
          zorvan_hw_oscilloscope_get_data_raw(scope, pointers.data(), channels, window.start,
                                              window.count));
      std::ostringstream line;
      // 17 digits bring a double such as 0.9 back to exactly the same value in Python, so both
      // sides round the pre-sample count alike.
      line.precision(17);
      line << kLength << ' ' << trigger.ratio << ' ' << trigger.timeout << ' ' << trigger.address
           << ' ' << window.start << ' ' << window.count;
      for (uint16_t c = 0; c < channels; ++c) {
        line << ' ' << zorvan_hw_oscilloscope_channel_get_data_raw_value_zero(scope, c) << ' '
             << zorvan_hw_oscilloscope_channel_get_data_raw_value_min(scope, c) << ' '
             << zorvan_hw_oscilloscope_channel_get_data_raw_value_max(scope, c);
        // Moved out after the pointers have served their purpose. The list is flat, with one entry
        // per channel in the order of the cases, and is walked in that order below.
        read.push_back(std::move(buffers[c]));
      }
      input += line.str() + "\n";
    }
  }
  zorvan_hw_object_close(scope);
  zorvan_hw_object_close(item);
  zorvan_hw_fini();
  // Per case the count a read answers, then one line per channel of what
  // each sample must be (-1: not written).
  const std::string oracle = R"(
import sys
sys.path.insert(0, ')" + testDataPath("hw") + R"(')
from fx2_block_window import half_away, valid_pre_samples, window
for line in sys.stdin:
    f = line.split()
    n, ratio, timeout, address, start, count = int(f[0]), float(f[1]), float(f[2]), \
        int(f[3]), int(f[4]), int(f[5])
    pre = half_away(n * ratio)
    # Pre-samples the time-out waited for, or those the unit was told to keep.
    valid = valid_pre_samples(pre, pre, abs(timeout) >= 1e-12, 7, address)
    limits = [[int(x) for x in f[i:i + 3]] for i in range(6, len(f), 3)]
    out = []
    for channel, (zero, low, high) in enumerate(limits):
        # The unit's memory: channel * 0x1000 + 7 * address, clipped to the
        # channel's raw limits.
        memory = lambda a, c=channel, lo=low, hi=high: min(max((c * 0x1000 + 7 * a) & 0xFFFF, lo), hi)
        out.append(window(n, pre, valid, start, count, zero, memory, address))
    print(sum(v is not None for v in out[0]))
    for values in out:
        print(" ".join(str(-1 if v is None else v) for v in values))
)";
  std::istringstream expected(runPython(oracle, input));
  size_t channel = 0;
  for (size_t k = 0; k < answers.size(); ++k) {
    uint64_t answer = 0;
    ASSERT_TRUE(expected >> answer);
    EXPECT_EQ(answers[k], answer) << "case " << k;
    // Undoes the numbering of the loops above, where k = 4 * t + w: case 7 is trigger 1 with
    // window 3 and has one channel.
    const size_t channels = (k / std::size(windows) + k % std::size(windows)) % 4 + 1;
    // The inner channel index restarts with each case, while the outer one runs on through the
    // flat list of buffers.
    for (size_t c = 0; c < channels; ++c, ++channel) {
      const std::vector<uint16_t>& samples = read[channel];
      size_t wrong = 0;
      size_t first = samples.size();
      for (size_t i = 0; i < samples.size(); ++i) {
        int64_t want = 0;
        ASSERT_TRUE(expected >> want);
        const int64_t got = samples[i];
        // A -1 from the script marks a sample that must not be written, so the buffer's fill value
        // has to be still there.
        if (got != (want < 0 ? 0xDEAD : want)) {
          ++wrong;
          first = std::min(first, i);
        }
      }
      EXPECT_EQ(wrong, 0u) << "case " << k << " channel " << c << ": first wrong sample " << first;
    }
  }
}

// ---- LinkTest ----

class KxbLinkTest : public KxbDriverTest {
protected:
  // A level of l volts on the 4 V range at 12 bits, as the raw sample the
  // memory holds for the channel's gain.
  static uint16_t rawForLevel(const HardwareOscilloscopeKXB& scope, int channel, double volts) {
    const RawLimitsKXB limits = rawValueLimitsKXB(scope.getCalibrationKXB().gain[channel][4], 4);
    // The span counts one step more when the top of the range can't be reached. A level of 0 V
    // gives the zero code, 2 V the zero code plus half the span; the shift then puts the 12 bits
    // at the top of the 16-bit sample.
    const double span =
      static_cast<double>(limits.maximum - limits.zero + (limits.rangeMaxReachable ? 0 : 1));
    const auto code = static_cast<int64_t>(std::lround(limits.zero + volts / 4.0 * span));
    return static_cast<uint16_t>(code << 4);
  }
};

TEST_F(KxbLinkTest, TwoChannelsTwoMeasurementsOneDataReady) {
  auto scope = open();
  // Channel 0 shows R0 (2 V): a pass; channel 2 shows 0 V: a fault.
  world->model->setLevelForRelay(0, 0xE4, rawForLevel(*scope, 0, 2.0));
  world->model->setLevelForRelay(2, 0xE4, rawForLevel(*scope, 2, 0.0));
  // Drops what the construction logged, so that the starts and SPI transactions below belong to
  // the link test alone.
  world->model->clearLogs();
  auto settings = blockSettings({true, false, true, false});
  settings.linkTest = true;
  ASSERT_TRUE(scope->start(settings, false));
  ASSERT_TRUE(log.waitFor(Event::DataReady, 1));
  const auto starts = world->model->starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0][22], 2);
  EXPECT_EQ(starts[0][3], 0);
  EXPECT_EQ(starts[0][8] | starts[0][9] << 8, 1000);
  // 1 is a pass and 2 a fault; 0 marks channels that were not tested, here the disabled ones.
  EXPECT_EQ(*scope->getLinkTestData(), (std::vector<uint8_t>{1, 0, 2, 0}));
  // Relays and offsets are back as they were.
  EXPECT_EQ(world->model->relays(), (std::array<uint8_t, 4>{0x48, 0x48, 0x48, 0x48}));
  const auto spi = world->model->spiTransactions();
  ASSERT_FALSE(spi.empty());
  EXPECT_EQ(spi.back().groups[0].select, 0x04);  // channel 2's offset, restored last
  // Gives a surplus DataReady, for instance one per step, time to arrive before the events are
  // counted.
  std::this_thread::sleep_for(50ms);
  const auto events = log.events();
  EXPECT_EQ(std::count(events.begin(), events.end(), Event::DataReady), 1);
}

class KxbLinkTestStepFails : public KxbLinkTest {
protected:
  // Starts are counted from zero, so number 1 is the second step of the first sequence. Later
  // starts are not affected.
  void arrange(KxbModel& model) override { model.failStart(1); }
};

TEST_F(KxbLinkTestStepFails, AFailingSecondStepEndsWithDataReady) {
  auto scope = open();
  world->model->setLevelForRelay(0, 0xE4, rawForLevel(*scope, 0, 2.0));
  auto settings = blockSettings({true, false, true, false});
  settings.linkTest = true;
  ASSERT_TRUE(scope->start(settings, false));
  ASSERT_TRUE(log.waitFor(Event::DataReady, 1));
  // Channel 0 keeps the verdict it already had, and channel 2 stays at 0 because its step never
  // ran.
  EXPECT_EQ(*scope->getLinkTestData(), (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(world->model->relays()[2], 0x48);
  // The sequence is over: a new one starts from the first channel.
  ASSERT_TRUE(scope->start(settings, false));
  ASSERT_TRUE(log.waitFor(Event::DataReady, 2));
  // The failed start counts as well: two from the first sequence and two from the second.
  EXPECT_EQ(world->model->starts().size(), 4u);
}

// A step whose samples cannot be found gives no verdict: the sequence ends
// there with the measurement, and the channel gets its front end back.
TEST_F(KxbLinkTest, AStepWithoutItsTriggerAddressEndsTheSequence) {
  auto scope = open();
  world->model->setLevelForRelay(0, 0xE4, rawForLevel(*scope, 0, 2.0));
  world->model->setLevelForRelay(2, 0xE4, rawForLevel(*scope, 2, 2.0));
  world->model->clearLogs();
  // The levels are set for a pass on both channels, so the missing verdicts below can come from
  // nothing but the unread trigger address.
  world->model->failRegisterReads(3, true);
  auto settings = blockSettings({true, false, true, false});
  settings.linkTest = true;
  ASSERT_TRUE(scope->start(settings, false));
  ASSERT_TRUE(log.waitFor(Event::MeasurementEnded, 1));
  EXPECT_EQ(world->model->starts().size(), 1u);
  EXPECT_EQ(*scope->getLinkTestData(), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(world->model->relays(), (std::array<uint8_t, 4>{0x48, 0x48, 0x48, 0x48}));
  // The sequence is over: a new one starts from the first channel.
  world->model->failRegisterReads(3, false);
  ASSERT_TRUE(scope->start(settings, false));
  ASSERT_TRUE(log.waitFor(Event::DataReady, 1));
  // One start from the sequence that broke off and two from the complete one.
  EXPECT_EQ(world->model->starts().size(), 3u);
  EXPECT_EQ(*scope->getLinkTestData(), (std::vector<uint8_t>{1, 0, 1, 0}));
}

TEST_F(KxbLinkTest, NoEnabledChannelEndsAtOnce) {
  auto scope = open();
  auto settings = blockSettings({false, false, false, false});
  settings.linkTest = true;
  ASSERT_TRUE(scope->start(settings, false));
  ASSERT_TRUE(log.waitFor(Event::DataReady, 1));
  EXPECT_EQ(*scope->getLinkTestData(), (std::vector<uint8_t>{0, 0, 0, 0}));
  // With nothing to test, one start still goes out, and its end brings the DataReady that a
  // waiting program relies on.
  EXPECT_EQ(world->model->starts().size(), 1u);
}

// ---- Resistance ----

TEST_F(KxbDriverTest, ConstantLevelCodeConvertsBackToItsResistance) {
  auto scope = open();
  const int range = 4;  // 10 kOhm on the 2 V range
  const auto& network = scope->getCalibrationKXB().resistance[1];
  const double ohms = 6800;
  auto settings = blockSettings({false, true}, 0);
  settings.resolution = 16;
  settings.channels[1].coupling = 4;
  settings.channels[1].rangeIndex = range;
  // Resistance is measured as a voltage, so the limits come from the gain of the 2 V range, index
  // 3, although the resistance range itself has index 4. The shift is 0 because the samples have
  // the full 16 bits.
  const RawLimitsKXB limits = rawValueLimitsKXB(scope->getCalibrationKXB().gain[1][3], 0);
  // Volts per raw step. The test goes from ohms to level to code, and the driver has to find the
  // way back.
  const double k = 2.0 / static_cast<double>(limits.maximum - limits.zero);
  const double level = resistanceLevelKXB(network, ohms);
  const auto code = static_cast<uint16_t>(std::lround(limits.zero + level / k));
  world->model->setConstantSample(1, code);
  ASSERT_TRUE(scope->start(settings, false));
  ASSERT_TRUE(log.waitFor(Event::DataReady, 1));
  ASSERT_EQ(scope->getDataRawType(1), DataRawType::Float32);
  std::vector<float> out(100);
  // Channel 0 is disabled and gets no buffer; the null entry keeps channel 1 at its own index.
  void* buffers[2] = {nullptr, out.data()};
  ASSERT_EQ(scope->getData(buffers, 2, 0, 100), 100u);
  // How far the resistance moves when the level rises by one raw step. Rounding the code shifts
  // the level by half a step at most, so the result has to lie within this distance.
  const double step = std::fabs(resistanceOfLevelKXB(network, level + k) - ohms);
  for (float value : {out[0], out[99]})
    EXPECT_NEAR(value, ohms, step);
}

// ---- Threads ----

TEST_F(KxbLinkTest, ContinuationOnTheLoopAgainstStopAndStart) {
  auto scope = open();
  auto linkTest = blockSettings({true, true, true, true});
  linkTest.linkTest = true;
  auto block = blockSettings({true, true});
  // Each round stops a link test at an uncertain point of its sequence and starts a block at once,
  // so that the next step, run on the loop, meets both calls. Results of start are left unchecked,
  // as they depend on timing; the test passes if nothing crashes or hangs and the driver is gone
  // in time afterwards.
  for (int round = 0; round < 20; ++round) {
    scope->start(linkTest, false);
    std::this_thread::yield();
    scope->stop();
    scope->start(block, false);
  }
  scope->stop();
  SUCCEED();
}

}  // namespace
