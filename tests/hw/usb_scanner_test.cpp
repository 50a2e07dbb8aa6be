#include "core/event_loop.h"
#include "devices/abstract_hardware.h"
#include "hw/fake_device_list_item.h"
#include "hw/fakes/fake_hardware_oscilloscope.h"
#include "hw/usb_listed_device.h"
#include "hw/usb_test_helpers.h"
#include "list/device_list.h"
#include "usb/abstract_fx.h"
#include "usb/device_list_item_usb.h"
#include "usb/fx2_firmware.h"
#include "usb/open_errors.h"
#include "usb/usb_scanner.h"
#include "usbsim/controller_models.h"
#include "usbsim/fixtures.h"
#include "usbsim/function_device.h"
#include "usbsim/simulated_bus.h"
#include "support/gate.h"
#include "usbsim/test_instrument_model.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;
using UsbSim::FirmwareIdentity;
using UsbSim::TestInstrumentModel;

namespace {

constexpr uint16_t kVendorId = ZORVAN_USB_VENDOR_ID;
constexpr uint8_t kTestFamily = 0x7E;
constexpr uint32_t kTestProductId = 100;
const FirmwareIdentity kRequired{kTestFamily, 0, 2, 2, 39, 0};
const FirmwareIdentity kOld{kTestFamily, 0, 2, 2, 38, 0};

Version versionOf(const FirmwareIdentity& identity) {
  return Version(identity.major, identity.minor, identity.release, identity.build);
}

// Asks a test instrument which firmware it runs.
Version runningFirmware(USBIO& usbio) {
  std::vector<uint8_t> block(UsbSim::firmwareIdentitySize);
  usbio.controlInVendor(TestInstrumentModel::versionRequest, 0, 0, block.data(), block.size());
  const auto identity = UsbSim::readIdentity(block.data(), block.size());
  if (!identity)
    throw std::runtime_error("no firmware identity");
  return versionOf(*identity);
}

// Loads the firmware into a test instrument; false without sending when
// told to fail.
DeviceInfoUSB::FirmwareFunction reloadWith(std::optional<FirmwareIdentity> identity) {
  return [identity](const std::shared_ptr<USBIO>& usbio) {
    if (!identity)
      return false;
    std::vector<uint8_t> block = UsbSim::identityBlock(*identity);
    usbio->controlOutVendor(TestInstrumentModel::reloadRequest, 0, 0, block.data(), block.size());
    return true;
  };
}

// Checks the running firmware as every model's open does, then does what
// the case asks: throw, or build a fake oscilloscope.
using OpenBehaviour = std::function<void(USBIO&, AbstractDeviceListItem::Hardware&)>;
DeviceInfoUSB::OpenFunction openThat(OpenBehaviour behaviour) {
  return [behaviour](const std::shared_ptr<USBIO>& usbio, const DeviceInfo&,
                     AbstractDeviceListItem::Hardware& hardware) {
    const Version actual = runningFirmware(*usbio);
    if (!isVersionCompatible(versionOf(kRequired), actual))
      throw EInvalidFirmwareVersion(versionOf(kRequired), actual);
    behaviour(*usbio, hardware);
  };
}

void buildOscilloscope(USBIO& usbio, AbstractDeviceListItem::Hardware& hardware) {
  HardwareInfo identity = fakeIdentity();
  // The serial number comes from the instrument's device data, when it has
  // them (the fixture's layout: magic "TIDD", then the serial number).
  std::vector<uint8_t> data(8);
  try {
    usbio.controlInVendor(TestInstrumentModel::deviceDataRequest, 0, 0, data.data(), data.size());
    if (std::equal(data.begin(), data.begin() + 4, "TIDD"))
      identity.serialNumber = data[4] | data[5] << 8 | data[6] << 16 | uint32_t{data[7]} << 24;
  } catch (const ZorvanUSBStatusError&) {
  }
  hardware.oscilloscope = std::make_shared<FakeHardwareOscilloscope>(fakeCapabilities(), identity);
}

template <typename Exception>
OpenBehaviour throwing() {
  return [](USBIO& usbio, AbstractDeviceListItem::Hardware& hardware) {
    buildOscilloscope(usbio, hardware);  // given up half way
    throw Exception();
  };
}

// One registry row of the test instrument.
struct TestModel {
  TestModel(uint16_t usbProductId, DeviceInfoUSB::FirmwareFunction loader,
            DeviceInfoUSB::OpenFunction open)
    : usb(usbProductId, isFirmwarePresentFX2, std::move(loader), versionOf(kRequired),
          std::move(open)),
      info{"Test Instrument", "TI", kTestProductId, 1, &usb} {}
  DeviceInfoUSB usb;
  DeviceInfo info;
};



// Counts the devices libzorvan-usb has announced to its callbacks.
class AnnouncedDevices {
public:
  AnnouncedDevices() {
    zorvan_usb_register_device_list_event_callback(&AnnouncedDevices::onEvent, this, &m_id);
  }
  ~AnnouncedDevices() { zorvan_usb_deregister_device_list_event_callback(m_id); }
  AnnouncedDevices(const AnnouncedDevices&) = delete;
  AnnouncedDevices& operator=(const AnnouncedDevices&) = delete;

  uint32_t added() const { return m_added.load(); }

private:
  static void onEvent(int kind, const zorvan_usb_device_list_item*, void* user) {
    if (kind == ZORVAN_USB_DEVICE_LIST_EVENT_ADDED)
      ++static_cast<AnnouncedDevices*>(user)->m_added;
  }

  int m_id = 0;
  std::atomic<uint32_t> m_added{0};
};

class USBScannerTest : public testing::Test {
protected:
  USBScannerTest() { m_loop.start(); }
  // The items close their devices while libzorvan-usb still runs, as in
  // the library, whose context holds a reference beside the scanner's.
  ~USBScannerTest() override {
    list.removeAll();
    scanner.reset();
    m_loop.stop();
  }

  void scan(const USBDeviceRegistry& registry) { scanner.emplace(list, registry); }

  // Plugs the controller in; true once libzorvan-usb has announced it. A
  // scanner made afterwards with detection on then cannot hear of it late,
  // hand it firmware beside the update and leave the update nothing to
  // wait for.
  bool plugAnnounced(const std::shared_ptr<UsbSim::UsbFunction>& controller) {
    AnnouncedDevices announced;
    bus.plug(std::make_shared<UsbSim::FunctionDevice>(controller));
    return eventually([&announced] { return announced.added() >= 1; });
  }

  UsbSim::SimulatedBus bus;
  EventLoop m_loop;
  DeviceList list{m_loop};
  UsbLibraryReference library;
  std::optional<USBScanner> scanner;
};

struct ItemCase {
  const char* name;
  FirmwareIdentity running;
  DeviceInfoUSB::FirmwareFunction loader;
  std::function<DeviceInfoUSB::OpenFunction()> open;
  uint32_t code;
  uint32_t subCode;
  const char* version;  // of an item refused for its firmware
};

template <typename Exception>
ItemCase initialisationCase(const char* name, uint32_t subCode) {
  return {name, kRequired, {}, [] { return openThat(throwing<Exception>()); }, 4, subCode, ""};
}

TEST_F(USBScannerTest, OpenFailuresBecomeItemErrors) {
  const ItemCase cases[] = {
    {"opens", kRequired, {}, [] { return openThat(buildOscilloscope); }, 0, 0, ""},
    {"invalid eeprom", kRequired, {}, [] { return openThat(throwing<EInvalidEeprom>()); }, 2, 0,
     ""},
    {"no calibration", kRequired, {},
     [] { return openThat(throwing<AbstractHardware::ENoCalibration>()); }, 2, 0, ""},
    initialisationCase<EInitializationErrorFPGAConfigurationFailed>("fpga", 10001),
    initialisationCase<EInitializationErrorResetBusyBeesFailed>("busybee reset", 10002),
    initialisationCase<EInitializationErrorInvalidPCBVersion>("pcb", 10003),
    initialisationCase<EInitializationErrorFX2GetInfoFailed>("getinfo", 10004),
    initialisationCase<EInitializationErrorEventPipeEnableFailed>("event pipe", 10005),
    initialisationCase<EInitializationErrorFPGAMagicValueMismatch>("magic", 10006),
    initialisationCase<EInitializationErrorBusyBeeFlashingFailed>("busybee flash", 10007),
    {"other", kRequired, {}, [] { return openThat(throwing<std::bad_alloc>()); }, 5, 0, ""},
    {"no open function", kRequired, {}, [] { return DeviceInfoUSB::OpenFunction(); }, 5, 0, ""},
    {"old firmware, no loader", kOld, {}, [] { return openThat(buildOscilloscope); }, 1, 0,
     "2.2.38.0"},
    {"old firmware, loader fails", kOld, reloadWith(std::nullopt),
     [] { return openThat(buildOscilloscope); }, 1, 0, "2.2.38.0"},
    {"old firmware, reloaded", kOld, reloadWith(kRequired),
     [] { return openThat(buildOscilloscope); }, 0, 0, ""},
    {"old firmware, reload still old", kOld,
     reloadWith(FirmwareIdentity{kTestFamily, 0, 2, 3, 0, 0}),
     [] { return openThat(buildOscilloscope); }, 1, 0, "2.3.0.0"},
  };
  uint16_t usbProductId = 0x7200;
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = std::make_shared<TestInstrumentModel>(kVendorId, ++usbProductId, c.running,
                                                        UsbSim::loadFixture("test_instrument"));
    const auto plugged = std::make_shared<UsbSim::FunctionDevice>(device);
    bus.plug(plugged);
    TestModel model(usbProductId, c.loader, c.open());
    scan({&model.info});
    EXPECT_EQ(scanner->update(), 0u);
    ASSERT_EQ(list.getCount(), 1u);
    const auto item = list.getByIndex(0);
    EXPECT_EQ(item->getErrorCode(), c.code);
    EXPECT_EQ(item->getErrorSubCode(), c.subCode);
    if (c.code == 0) {
      EXPECT_TRUE(item->hasOscilloscope());
      EXPECT_EQ(item->getSerialNumber(), 31415u);
    } else {
      EXPECT_EQ(item->getName(), "Test Instrument");
      EXPECT_EQ(item->getShortName(), "TI");
      EXPECT_EQ(item->getProductId(), static_cast<ProductID>(kTestProductId));
      EXPECT_EQ(item->getTypes(), 0u);
    }
    if (c.code == 1) {
      EXPECT_EQ(item->getVersion().toString(), c.version);
    }
    list.removeAll();
    scanner.reset();
    bus.unplug(*plugged);
  }
}

// An open function that finds the controller needs firmware first makes no
// item; the update counts the device as one to wait for.
TEST_F(USBScannerTest, OpenThatAsksForFirmwareMakesNoItem) {
  constexpr uint16_t usbProductId = 0x7305;
  auto device = std::make_shared<TestInstrumentModel>(kVendorId, usbProductId, kRequired);
  bus.plug(std::make_shared<UsbSim::FunctionDevice>(device));
  TestModel model(usbProductId, {}, openThat(throwing<ENoFirmware>()));
  scan({&model.info});
  EXPECT_EQ(scanner->update(), 1u);
  EXPECT_EQ(list.getCount(), 0u);
}

// A controller without firmware that comes back as a test instrument once
// the registry row's loader has given it the family's image.
struct ColdController {
  explicit ColdController(uint16_t usbProductId)
    : warm(std::make_shared<TestInstrumentModel>(kVendorId, usbProductId, kRequired)),
      cold(std::make_shared<UsbSim::Fx2Model>(
        UsbSim::DeviceDescription{.vendorId = kVendorId, .productId = usbProductId,
                                  .deviceClass = 0xFF, .endpoints = {}},
        UsbSim::ProgramRecords{}, warm)),
      model(usbProductId,
            [this](const std::shared_ptr<USBIO>& usbio) { return loadFirmwareFX2(usbio, image); },
            openThat(buildOscilloscope)) {}

  std::shared_ptr<TestInstrumentModel> warm;
  std::shared_ptr<UsbSim::Fx2Model> cold;
  const std::vector<uint8_t> stream = zlibStream(UsbSim::fx2FirmwareImage(kRequired));
  const std::vector<uint8_t> firmware = UsbSim::fx2FirmwareImage(kRequired);
  const CompressedImage image{static_cast<uint32_t>(stream.size()), stream.data(),
                              static_cast<uint32_t>(firmware.size())};
  TestModel model;
};

// A controller without firmware is given it, leaves, and comes back as the
// instrument; the update waits for it.
TEST_F(USBScannerTest, ColdControllerComesBackWithFirmware) {
  ColdController controller(0x7301);
  ASSERT_TRUE(plugAnnounced(controller.cold));
  scan({&controller.model.info});
  list.setUsbHotplugDetectEnabled(true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(scanner->update(), 1u);
  list.waitForPending(1, 10.0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s) << "the wait ran into its limit";
  ASSERT_EQ(list.getCount(), 1u);
  const auto item = list.getByIndex(0);
  EXPECT_EQ(item->getErrorCode(), 0u);
  EXPECT_TRUE(item->hasOscilloscope());
  const auto memory = controller.cold->memory();
  EXPECT_EQ(UsbSim::readIdentity(memory.data() + UsbSim::fx2IdentityAddress, 18), kRequired);
}

// The hot-plug handler, not the update's rescan, gives the controller its
// firmware while the update runs (it heard of the controller first): the
// update still waits for the instrument to come back, and adds it.
TEST_F(USBScannerTest, FirmwareGivenByTheHotplugHandlerDuringAnUpdateIsAwaited) {
  ColdController controller(0x7306);
  scan({&controller.model.info});
  {
    USBScanner::Update update(*scanner);
    update.rescan();
    // Announced to the scanner's handler first: it has given the firmware.
    ASSERT_TRUE(plugAnnounced(controller.cold));
    const auto start = std::chrono::steady_clock::now();
    update.waitForReturns(10.0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s) << "the wait ran into its limit";
    EXPECT_EQ(list.getCount(), 1u) << "the update ended before the instrument came back";
  }
  EXPECT_FALSE(list.getUsbHotplugDetectEnabled());
  EXPECT_EQ(list.getCount(), 1u) << "the instrument was lost";
}

// Two updates at once: each waits for the instrument given firmware while
// it runs, and detection stays on until the last of them ends.
TEST_F(USBScannerTest, ConcurrentUpdatesEachWaitAndTheLastRestoresDetection) {
  ColdController controller(0x7307);
  scan({&controller.model.info});
  std::optional<USBScanner::Update> first(std::in_place, *scanner);
  std::optional<USBScanner::Update> second(std::in_place, *scanner);
  ASSERT_TRUE(plugAnnounced(controller.cold));
  std::atomic<uint32_t> countAfterSecondWait{0};
  std::thread other([&] {
    second->waitForReturns(10.0);
    countAfterSecondWait = list.getCount();
  });
  first->waitForReturns(10.0);
  EXPECT_EQ(list.getCount(), 1u) << "the first update did not wait";
  first.reset();
  EXPECT_TRUE(list.getUsbHotplugDetectEnabled()) << "switched off under the second update";
  other.join();
  EXPECT_EQ(countAfterSecondWait.load(), 1u) << "the second update did not wait";
  second.reset();
  EXPECT_FALSE(list.getUsbHotplugDetectEnabled());
}

TEST_F(USBScannerTest, HotplugOffAddsOnlyAtUpdateButRemovesAlways) {
  constexpr uint16_t usbProductId = 0x7302;
  TestModel model(usbProductId, {}, openThat(buildOscilloscope));
  scan({&model.info});
  auto device = std::make_shared<TestInstrumentModel>(kVendorId, usbProductId, kRequired);
  const auto plugged = std::make_shared<UsbSim::FunctionDevice>(device);
  bus.plug(plugged);
  // libzorvan-usb has seen it once it is listed.
  EXPECT_TRUE(eventually([] {
    zorvan_usb_device_list_item** devices = nullptr;
    uint64_t count = 0;
    zorvan_usb_get_device_list(&devices, &count);
    zorvan_usb_free_device_list(devices);
    return count == 1;
  }));
  EXPECT_EQ(list.getCount(), 0u);
  EXPECT_EQ(scanner->update(), 0u);
  EXPECT_EQ(list.getCount(), 1u);
  bus.unplug(*plugged);
  EXPECT_TRUE(eventually([this] { return list.getCount() == 0; }));
}

TEST_F(USBScannerTest, RealRegistryKnowsTheSecondPlaId) {
  auto known = std::make_shared<TestInstrumentModel>(kVendorId, 65, kRequired);
  auto unknown = std::make_shared<TestInstrumentModel>(kVendorId, 66, kRequired);
  bus.plug(std::make_shared<UsbSim::FunctionDevice>(known));
  bus.plug(std::make_shared<UsbSim::FunctionDevice>(unknown));
  scan(getUSBDeviceRegistry());
  EXPECT_EQ(scanner->update(), 0u);
  ASSERT_EQ(list.getCount(), 1u);
  const auto item = list.getByIndex(0);
  EXPECT_EQ(item->getProductId(), static_cast<ProductID>(18));
  EXPECT_EQ(item->getName(), "Pellum PLA");
  // The model's open function is not there yet.
  EXPECT_EQ(item->getErrorCode(), 5u);
}

// A rescan that libzorvan-usb refuses finds nothing and closes the update
// bracket it opened: later changes are announced again.
TEST_F(USBScannerTest, FailedRescanLeavesTheUpdateDepth) {
  TestModel model(0x7304, {}, openThat(buildOscilloscope));
  scan({&model.info});
  // Behind the scanner's back libzorvan-usb stops, as after an unbalanced
  // finalisation elsewhere in the process.
  zorvan_usb_fini();
  zorvan_usb_fini();
  EXPECT_EQ(scanner->update(), 0u);
  zorvan_usb_init();
  zorvan_usb_init();
  Gate announced;
  list.deviceAdded.connect([&](const auto&) { announced.open(); });
  list.add(std::make_shared<FakeDeviceListItem>(FakeItemSpec{.oscilloscope = fakeIdentity()}));
  EXPECT_TRUE(announced.waitFor(10s)) << "the list holds its notifications back";
}

TEST(USBDeviceRegistry, HoldsEveryModelInOrder) {
  const struct {
    uint32_t productId;
    uint16_t usbProductId;
    const char* shortName;
  } rows[] = {
    {18, 19, "PLA"},      {18, 65, "PLA"},      {13, 9, "KXA"},         {15, 11, "KXB"},
    {20, 15, "KXBD"},     {39, 71, "AVBD"},     {40, 72, "MTR-NDW"},    {22, 27, "KXC"},
    {35, 70, "AVC"},      {33, 68, "4410-60"},  {24, 32, "KXF"},        {34, 37, "AVF"},
    {25, 33, "KXFD"},     {36, 38, "AVFD"},     {19, 64, "KXP"},        {31, 35, "MTR-PD"},
    {37, 39, "MTR-PDW"},  {32, 36, "MTR-QD"},   {38, 40, "MTR-QDW"},
  };
  const USBDeviceRegistry& registry = getUSBDeviceRegistry();
  ASSERT_EQ(registry.size(), std::size(rows));
  for (size_t i = 0; i < registry.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(registry[i]->productId, rows[i].productId);
    EXPECT_EQ(registry[i]->usb->usbProductId, rows[i].usbProductId);
    EXPECT_STREQ(registry[i]->shortName, rows[i].shortName);
    EXPECT_EQ(registry[i]->flags, 1u);
    const bool fx3 = rows[i].productId == 24 || rows[i].productId == 34 ||
                     rows[i].productId == 25 || rows[i].productId == 36 ||
                     (rows[i].productId >= 31 && rows[i].productId <= 32) ||
                     rows[i].productId == 37 || rows[i].productId == 38;
    EXPECT_EQ(registry[i]->usb->requiredFirmwareVersion.toString(),
              fx3 ? "1.1.8.0" : "2.2.39.0");
  }
}

// Slow: a controller that never comes back holds the update for its whole
// ten seconds.
TEST_F(USBScannerTest, DISABLED_DeviceThatNeverComesBackEndsTheWaitAfterTenSeconds) {
  constexpr uint16_t usbProductId = 0x7303;
  auto cold = std::make_shared<UsbSim::Fx2Model>(
    UsbSim::DeviceDescription{.vendorId = kVendorId, .productId = usbProductId,
                              .deviceClass = 0xFF, .endpoints = {}},
    UsbSim::ProgramRecords{}, nullptr);
  ASSERT_TRUE(plugAnnounced(cold));
  TestModel model(usbProductId, [](const std::shared_ptr<USBIO>&) { return true; },
                  openThat(buildOscilloscope));
  scan({&model.info});
  list.setUsbHotplugDetectEnabled(true);
  EXPECT_EQ(scanner->update(), 1u);
  const auto start = std::chrono::steady_clock::now();
  list.waitForPending(1, 10.0);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 9500ms);
  EXPECT_LT(waited, 30s);
  EXPECT_EQ(list.getCount(), 0u);
}

}  // namespace
