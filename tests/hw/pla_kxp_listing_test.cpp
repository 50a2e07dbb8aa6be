// The PLA and KXP rows through the device list: cold instruments take the
// family's controller firmware and come back; device data that fail a check
// list an item with the invalid-device-data code, which does not open; the
// KXP offers block mode through the virtual block mode, whose software
// trigger finds numpy's first crossing in the stream the model sent, and
// whose forced records hold what the unit streamed.
#include "hw/pla_kxp_world.h"
#include "hw/scope_data_ready.h"
#include "hw/usb_listed_device.h"
#include "support/python.h"
#include "usb/device_list_item_usb.h"
#include "usbsim/controller_models.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

struct HwLibrary {
  HwLibrary() { zorvan_hw_init(); }
  ~HwLibrary() { zorvan_hw_fini(); }
};

std::shared_ptr<UsbSim::UsbFunction> coldController(uint16_t usbProductId,
                                                    std::shared_ptr<UsbSim::UsbFunction> warm) {
  return std::make_shared<UsbSim::Fx2Model>(
    UsbSim::DeviceDescription{.vendorId = ZORVAN_USB_VENDOR_ID, .productId = usbProductId,
                              .deviceClass = 0xFF, .endpoints = {}},
    UsbSim::ProgramRecords{}, std::move(warm));
}

TEST(PlaKxpListing, ColdInstrumentsLoadTheirFirmwareAndOpen) {
  struct Row {
    uint16_t usbProductId;
    uint32_t productId;
    const char* name;
  };
  for (const Row& row : {Row{65, 18, "Pellum PLA-50QV"}, Row{64, 19, "Kalvix KXP-HV"}}) {
    SCOPED_TRACE(row.name);
    auto host = UsbSim::makeHost("inprocess");
    std::shared_ptr<Instruments::Fx2FirmwareModel> warm;
    if (row.usbProductId == 64)
      warm = std::make_shared<Instruments::KxpModel>(builtUnit("kxp", 0));
    else
      warm = std::make_shared<Instruments::PlaModel>(row.usbProductId, builtUnit("pla", 65));
    host->plug(coldController(row.usbProductId, warm));
    HwLibrary library;
    ASSERT_EQ(updateUntilListed(1), 1u);
    const uint32_t item = zorvan_hw_devicelist_get_item_by_index(0);
    EXPECT_EQ(zorvan_hw_devicelistitem_get_product_id(item), row.productId);
    const uint32_t scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
    ASSERT_NE(scope, 0u);
    char name[64] = {};
    zorvan_hw_devicelistitem_get_name(item, name, sizeof name);
    EXPECT_STREQ(name, row.name);
    EXPECT_EQ(zorvan_hw_oscilloscope_get_channel_count(scope), 1u);
    // Both offer block mode: the KXP through the virtual block mode.
    EXPECT_EQ(zorvan_hw_oscilloscope_get_measure_modes(scope) & 2u, 2u);
    EXPECT_TRUE(warm->pipeActive());
    zorvan_hw_object_close(scope);
    zorvan_hw_object_close(item);
  }
}

// Plugged before init, with hot-plug detection off: one update gives the
// controller its firmware and waits for the instrument, whichever of the
// update and the hot-plug handler reached the controller first.
TEST(PlaKxpListing, OneUpdateListsAColdInstrument) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    auto host = UsbSim::makeHost("inprocess");
    host->plug(
      coldController(65, std::make_shared<Instruments::PlaModel>(65, builtUnit("pla", 65))));
    HwLibrary library;
    zorvan_hw_devicelist_update();
    EXPECT_EQ(zorvan_hw_devicelist_get_count(), 1u);
    EXPECT_FALSE(zorvan_hw_devicelist_get_usb_hotplug_detect_enabled());
    if (HasFailure())
      break;
  }
}

TEST(PlaKxpListing, UnusableDeviceDataGiveTheInvalidDataCode) {
  struct Row {
    const char* module;
    const char* changes;
    uint32_t code;
  };
  const Row rows[] = {{"pla", R"({"set": {"MDLN": ""}})", 2},
                      {"pla", R"({"set": {"ECHN0/NUM ": "01000000"}})", 2},
                      {"kxp", R"({"set": {"ECHN0/NUM ": "01000000"}})", 2},
                      {"kxp", "{}", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.changes);
    PlaKxpWorld world;
    if (std::string(row.module) == "kxp")
      world.plugKxp(builtUnit("kxp", 0, row.changes));
    else
      world.plugPla(65, builtUnit("pla", 65, row.changes));
    const DeviceInfo& info =
      std::string(row.module) == "kxp" ? getUSBDeviceModelKXP() : getUSBDeviceModelPLA2();
    ListedUsbDevice listed(info.usb->usbProductId);
    ASSERT_NE(listed.item(), nullptr);
    auto item = std::make_shared<DeviceListItemUSB>(info, listed.item());
    EXPECT_EQ(item->getErrorCode(), row.code);
    if (row.code == 0) {
      AbstractDeviceListItem::Hardware hardware;
      hardware.oscilloscope = item->getOscilloscopeHardware();
      PlaKxpWorld::quietenEvents(hardware);
    }
    item.reset();
    world.unplug();
  }
}

// Samples of a sine that never sits exactly on its middle, starting at its
// lowest point: the first rising crossing of 0 is well defined.
std::vector<int16_t> scriptedSine(size_t count) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i)
    samples[i] = static_cast<int16_t>(
      std::lround(7000 * std::sin(2 * M_PI * (static_cast<double>(i) + 0.3) / 1000 - M_PI / 2)));
  return samples;
}

constexpr uint64_t kLength = 1000;

// The item's scope, set to block records of length samples at 250 kS/s
// without pre-samples on its 20 V range; 0 when it does not open.
uint32_t openKxpBlockScope(uint32_t item, uint64_t length) {
  const uint32_t scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
  if (scope == 0)
    return 0;
  zorvan_hw_oscilloscope_set_measure_mode(scope, 2);
  zorvan_hw_oscilloscope_set_sample_rate(scope, 250'000);
  zorvan_hw_oscilloscope_set_record_length(scope, length);
  zorvan_hw_oscilloscope_set_pre_sample_ratio(scope, 0);
  zorvan_hw_oscilloscope_channel_set_range(scope, 0, 20);
  return scope;
}

TEST(PlaKxpListing, KxpBlockModeTriggersOnTheScriptedStream) {
  PlaKxpWorld world;
  auto model = world.plugKxp(builtUnit("kxp", 0));
  // The virtual block mode streams a tenth of a second per buffer, 25,000
  // samples; the stream moves whole 512-byte packets, so the first buffer's
  // transfer takes 25,088. The model sends exactly that, then nothing.
  constexpr uint32_t kTransfer = 25'088;
  const std::vector<int16_t> sent = scriptedSine(kTransfer);
  model->setStream(sent, kTransfer);
  HwLibrary library;
  zorvan_hw_devicelist_update();
  ASSERT_EQ(zorvan_hw_devicelist_get_count(), 1u);
  const uint32_t item = zorvan_hw_devicelist_get_item_by_index(0);
  const uint32_t scope = openKxpBlockScope(item, kLength);
  ASSERT_NE(scope, 0u);
  zorvan_hw_oscilloscope_channel_trigger_set_enabled(scope, 0, true);
  zorvan_hw_oscilloscope_channel_trigger_set_kind(scope, 0, 1);  // rising edge
  zorvan_hw_oscilloscope_channel_trigger_set_level(scope, 0, 0, 0.5);
  zorvan_hw_oscilloscope_channel_trigger_set_hysteresis(scope, 0, 0, 0.05);
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope));
  ASSERT_TRUE(waitForScopeDataReady(scope, std::chrono::seconds(20))) << "no triggered record";
  std::vector<int16_t> record(kLength, 0x5555);
  void* buffers[1] = {record.data()};
  ASSERT_EQ(zorvan_hw_oscilloscope_get_data_raw(scope, buffers, 1, 0, kLength), kLength);

  std::ostringstream input;
  for (int16_t s : sent)
    input << s << ' ';
  const std::string crossing = runPython(
    "import sys, numpy as np\n"
    "x = np.array(sys.stdin.read().split(), dtype=np.int64)\n"
    "print(int(np.nonzero((x[:-1] < 0) & (x[1:] >= 0))[0][0] + 1))\n",
    input.str());
  const size_t first = std::stoul(crossing);
  ASSERT_LE(first + kLength, sent.size());
  // The record opens at that sample: the trigger index, pre-samples none.
  for (size_t k = 0; k < kLength; ++k)
    ASSERT_EQ(record[k], sent[first + k]) << k;
  zorvan_hw_oscilloscope_stop(scope);
  zorvan_hw_object_close(scope);
  zorvan_hw_object_close(item);
}

// A unit streams from its start until its stop, whatever size the host's
// buffers are. With nothing scripted the simulated unit streams 32-bit
// counters from 0: each sample pair of the record is one counter, low half
// first, each raw sample clipped to the channel's raw window as the driver
// clips. A force trigger takes the next chunk that comes, so the stream is
// held until the force is in, and the force is the only trigger: no channel
// trigger, no time-out.
TEST(PlaKxpListing, KxpForcedBlockMeasurementHoldsTheStream) {
  PlaKxpWorld world;
  auto model = world.plugKxp(builtUnit("kxp", 0));
  HwLibrary library;
  ASSERT_EQ(updateUntilListed(1), 1u);
  const uint32_t item = zorvan_hw_devicelist_get_item_by_index(0);
  const uint32_t scope = openKxpBlockScope(item, kLength);
  ASSERT_NE(scope, 0u);
  zorvan_hw_oscilloscope_channel_trigger_set_enabled(scope, 0, false);
  ASSERT_EQ(zorvan_hw_oscilloscope_trigger_set_timeout(scope, -1), -1);  // wait for ever
  model->setStreamLimit(0);
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope));
  ASSERT_TRUE(zorvan_hw_oscilloscope_force_trigger(scope));
  model->setStreamLimit(UINT64_MAX);
  ASSERT_TRUE(waitForScopeDataReady(scope, std::chrono::seconds(20))) << "no forced record";
  std::vector<int16_t> record(kLength, 0x5555);
  void* buffers[1] = {record.data()};
  ASSERT_EQ(zorvan_hw_oscilloscope_get_data_raw(scope, buffers, 1, 0, kLength), kLength);

  const int64_t low = zorvan_hw_oscilloscope_channel_get_data_raw_value_min(scope, 0);
  const int64_t high = zorvan_hw_oscilloscope_channel_get_data_raw_value_max(scope, 0);
  ASSERT_LT(low, high);
  const auto sampleOf = [&](uint16_t half) {
    return static_cast<int16_t>(std::clamp<int64_t>(static_cast<int16_t>(half), low, high));
  };
  // The forced trigger point is the first sample of the first chunk.
  for (uint32_t counter = 0; counter < kLength / 2; ++counter) {
    ASSERT_EQ(record[2 * counter], sampleOf(static_cast<uint16_t>(counter))) << counter;
    ASSERT_EQ(record[2 * counter + 1], sampleOf(static_cast<uint16_t>(counter >> 16))) << counter;
  }
  zorvan_hw_oscilloscope_stop(scope);
  zorvan_hw_object_close(scope);
  zorvan_hw_object_close(item);
}

}  // namespace
