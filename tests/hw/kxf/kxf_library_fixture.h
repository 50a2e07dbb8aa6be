#pragma once

// A KXF through the library's C interface, on either host of the
// simulated bus: the cases run alike on both.
#include "core/version.h"
#include "hw/scope_data_ready.h"
#include "hw/usb_wait_recorder.h"
#include "instruments/kxf/kxf_model.h"
#include "usbsim/controller_models.h"
#include "usbsim/fixtures.h"
#include "usbsim/inprocess/hosts.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Zorvan::Test {

using Zorvan::Version;

class KxfLibraryWorld : public testing::Test {
protected:
  static constexpr uint16_t usbProductId = 0x20;

  explicit KxfLibraryWorld(const char* hostName) : host(UsbSim::makeHost(hostName)) {
    warm->setEeprom(UsbSim::loadFixture("kxf_canonical"));
  }
  ~KxfLibraryWorld() override { zorvan_hw_fini(); }

  std::shared_ptr<UsbSim::Fx3Model> coldPersona(std::shared_ptr<UsbSim::UsbFunction> successor) {
    return std::make_shared<UsbSim::Fx3Model>(
      UsbSim::DeviceDescription{.vendorId = ZORVAN_USB_VENDOR_ID, .productId = usbProductId,
                                .bcdDevice = 0x0100, .endpoints = {}},
      std::move(successor), [warm = warm](const std::optional<UsbSim::FirmwareIdentity>& id) {
        if (id)
          warm->setFirmwareVersion(id->major, id->minor, id->release, id->build);
      });
  }

  // The one item once it is listed (a controller given firmware comes
  // back by hot-plug and is listed once it has opened); its handle, 0 when
  // none came within the limit.
  uint32_t listedItem(std::chrono::seconds limit = std::chrono::seconds(60)) {
    zorvan_hw_init();
    zorvan_hw_devicelist_set_usb_hotplug_detect_enabled(true);
    zorvan_hw_devicelist_update();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (zorvan_hw_devicelist_get_count() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(zorvan_hw_devicelist_get_count(), 1u)
      << "the instrument was not listed within " << limit.count() << " s";
    return zorvan_hw_devicelist_get_item_by_index(0);
  }

  // A cold unit takes its controller firmware, comes back, has an outdated
  // front-end BusyBee reprogrammed when it has one, and opens with its
  // identity. Programming a BusyBee is some 13,000 bulk transfers.
  void coldInstrumentOpensWithItsIdentity(bool outdatedFrontEnd,
                                          std::chrono::seconds limit = std::chrono::seconds(60)) {
    warm->setFirmwareVersion(0, 0, 0, 0);
    if (outdatedFrontEnd)
      warm->setBusyBeeVersion(1, {2, 0, 1, 0});
    host->plug(coldPersona(warm));
    const uint32_t item = listedItem(limit);

    ASSERT_NE(item, 0u);
    EXPECT_EQ(zorvan_hw_devicelistitem_get_serial_number(item), 52001u);
    const uint32_t scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
    ASSERT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
    char name[64] = {};
    zorvan_hw_device_get_name(scope, name, sizeof name);
    EXPECT_EQ(std::string(name), "Kalvix KXF-S");
    // 15 December 2026 as the C interface gives it.
    EXPECT_EQ(zorvan_hw_device_get_calibration_date(scope), 0x0F0C07EAu);
    uint16_t version[4] = {};
    uint32_t length = sizeof version;
    ASSERT_TRUE(zorvan_hw_object_io(scope, 0x4000002, nullptr, 0, version, &length));
    EXPECT_EQ((std::array<uint16_t, 4>{version[0], version[1], version[2], version[3]}),
              (std::array<uint16_t, 4>{1, 1, 8, 0}));
    uint64_t components[5] = {};
    length = sizeof components;
    ASSERT_TRUE(zorvan_hw_object_io(scope, 0x40004, nullptr, 0, components, &length));
    ASSERT_EQ(length, sizeof components);
    // The four front ends and the fifth BusyBee, as they run after the open.
    for (size_t k = 0; k < 4; ++k)
      EXPECT_EQ(components[k], Version(2, 0, 2, 0).toUInt64()) << "BusyBee " << k;
    EXPECT_EQ(components[4], Version(1, 0, 1, 0).toUInt64());
    EXPECT_EQ(warm->busyBee(1).version, (std::array<uint8_t, 4>{2, 0, 2, 0}));
    EXPECT_EQ(warm->busyBee(1).programmed, outdatedFrontEnd);
    zorvan_hw_object_close(scope);
    zorvan_hw_object_close(item);
  }

  // Device data signed by a foreign key: an invalid EEPROM, nothing
  // written to it, and the library stays usable; after a BusyBee update
  // when one is outdated.
  void foreignSignatureIsAnInvalidEeprom(bool outdatedFrontEnd) {
    if (outdatedFrontEnd)
      warm->setBusyBeeVersion(1, {2, 0, 1, 0});
    auto eeprom = warm->eeprom();
    eeprom[140] ^= 0x5A;
    warm->setEeprom(eeprom);
    host->plug(warm);
    const uint32_t item = listedItem();
    ASSERT_NE(item, 0u);
    EXPECT_EQ(zorvan_hw_devicelistitem_open_device(item, 1), 0u);
    EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_INVALID_EEPROM);
    zorvan_hw_object_close(item);
    zorvan_hw_devicelist_update();
    EXPECT_EQ(zorvan_hw_devicelist_get_count(), 1u);
    EXPECT_EQ(warm->eepromWrites(), 0u);
  }

  // A controller firmware too old: request 0xB1 makes it come back with
  // the required one, and the instrument that comes back opens.
  void oldFirmwareComesBackAfterRequestB1() {
    auto renewed = std::make_shared<Instruments::KxfModel>(ZORVAN_USB_VENDOR_ID, usbProductId);
    renewed->setEeprom(warm->eeprom());
    warm->setFirmwareVersion(1, 1, 7, 0);
    warm->setB1Successor(renewed);
    host->plug(warm);
    zorvan_hw_init();
    zorvan_hw_devicelist_set_usb_hotplug_detect_enabled(true);
    zorvan_hw_devicelist_update();
    uint32_t scope = 0;
    // Bounded by time, not by tries: on a loaded machine each failed open
    // of the leaving unit takes a while of its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (scope == 0 && std::chrono::steady_clock::now() < deadline) {
      if (zorvan_hw_devicelist_get_count() == 1) {
        const uint32_t item = zorvan_hw_devicelist_get_item_by_index(0);
        scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
        zorvan_hw_object_close(item);
      }
      if (scope == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(scope, 0u) << "the renewed instrument did not open within 60 s";
    EXPECT_EQ(warm->b1Requests(), 1u);
    EXPECT_EQ(zorvan_hw_device_get_serial_number(scope), 52001u);
    zorvan_hw_object_close(scope);
  }

  // The warm unit plugged in, listed and opened as a scope; its item is
  // closed again.
  void openWarmScope(uint32_t& scope) {
    host->plug(warm);
    const uint32_t item = listedItem();
    ASSERT_NE(item, 0u);
    scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
    ASSERT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
    zorvan_hw_object_close(item);
  }

  // A block of 1000 samples of channels 0 and 1 at 100 MS/s, triggered on
  // channel 0 at clock 2000 of the memory, started, triggered and measured.
  void measureTwoChannelBlock(uint32_t scope) {
    zorvan_hw_oscilloscope_set_measure_mode(scope, 2);
    zorvan_hw_oscilloscope_set_resolution(scope, 8);
    zorvan_hw_oscilloscope_set_sample_rate(scope, 1e8);
    ASSERT_EQ(zorvan_hw_oscilloscope_set_record_length(scope, 1000), 1000u);
    zorvan_hw_oscilloscope_set_pre_sample_ratio(scope, 0.2);
    zorvan_hw_oscilloscope_trigger_set_timeout(scope, 1.0);
    for (uint16_t ch = 0; ch < 4; ++ch) {
      zorvan_hw_oscilloscope_channel_set_enabled(scope, ch, ch < 2);
      zorvan_hw_oscilloscope_channel_trigger_set_enabled(scope, ch, ch == 0);
    }
    zorvan_hw_oscilloscope_channel_trigger_set_kind(scope, 0, 1);
    Instruments::KxfModel::TriggerScript script;
    script.position = 2000;
    script.channelBits = 0x01;
    warm->setTriggerScript(script);
    ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
    warm->fireTrigger();
    warm->completeMeasurement();
  }

  // A triggered two-channel block through the C interface: the samples
  // come back in the memory's numbering, and a refused clock trim leaves
  // the next start's clock alone.
  void triggeredTwoChannelBlock() {
    uint32_t scope = 0;
    ASSERT_NO_FATAL_FAILURE(openWarmScope(scope));
    ASSERT_NO_FATAL_FAILURE(measureTwoChannelBlock(scope));
    ASSERT_TRUE(waitForScopeDataReady(scope)) << "no data ready within 30 s";
    EXPECT_EQ(zorvan_hw_oscilloscope_get_valid_pre_sample_count(scope), 200u);
    std::vector<float> first(1000), second(1000);
    float* buffers[2] = {first.data(), second.data()};
    ASSERT_EQ(zorvan_hw_oscilloscope_get_data(scope, buffers, 2, 0, 1000), 1000u);
    // Two channels: four samples a clock, the trigger (register 9 less 14
    // clocks) and no correction; the record starts 200 samples before it.
    const uint32_t period = 0x10000000 / 2;
    const uint32_t begin = (period + (2000 - 14) * 4 - 200) % period;
    for (unsigned channel : {0u, 1u}) {
      const std::vector<float>* values = channel == 0 ? &first : &second;
      // The float samples are one affine function of the raw ones.
      const auto raw = [&](size_t i) {
        return static_cast<double>(Instruments::KxfModel::blockSample(
          channel, static_cast<uint32_t>(begin + i), false));
      };
      size_t a = 0, b = 1;
      while (b < 1000 && raw(b) == raw(a))
        ++b;
      ASSERT_LT(b, 1000u);
      const double slope = ((*values)[b] - (*values)[a]) / (raw(b) - raw(a));
      size_t unclipped = 0;
      for (size_t i = 0; i < 1000; ++i) {
        const double expected = (*values)[a] + slope * (raw(i) - raw(a));
        // Samples outside the calibrated span are clipped to its ends.
        if (std::fabs((*values)[i] - expected) <= 1e-4 * std::fabs(slope) * 256) {
          ++unclipped;
          continue;
        }
        EXPECT_TRUE((*values)[i] == *std::min_element(values->begin(), values->end()) ||
                    (*values)[i] == *std::max_element(values->begin(), values->end()))
          << "channel " << channel << " sample " << i;
      }
      EXPECT_GT(unclipped, 100u) << channel;
    }
    // A non-finite or short clock trim is refused with its status.
    const size_t clockWrites = warm->clockWrites().size();
    const double nan = std::nan("");
    EXPECT_FALSE(zorvan_hw_object_io(scope, 0x50018, &nan, 8, nullptr, nullptr));
    EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_INVALID_VALUE);
    EXPECT_FALSE(zorvan_hw_object_io(scope, 0x50018, &nan, 4, nullptr, nullptr));
    EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_INVALID_VALUE);
    zorvan_hw_oscilloscope_stop(scope);
    ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
    EXPECT_EQ(warm->clockWrites().size(), clockWrites);
    zorvan_hw_oscilloscope_stop(scope);
    zorvan_hw_object_close(scope);
  }

  // A short stream of two 8-bit channels through the C interface: each
  // buffer holds the bus's counter bytes in frame order, clipped to the
  // channel's calibrated raw range, and the FPGA is asked nothing while it
  // streams.
  void shortStream() {
    constexpr uint32_t kBuffers = 8;
    constexpr uint32_t kAhead = 4;
    constexpr uint32_t kChannels = 2;
    uint32_t scope = 0;
    ASSERT_NO_FATAL_FAILURE(openWarmScope(scope));
    zorvan_hw_oscilloscope_set_measure_mode(scope, 1);
    zorvan_hw_oscilloscope_set_resolution(scope, 8);
    zorvan_hw_oscilloscope_set_sample_rate(scope, 1e6);
    const uint64_t record = zorvan_hw_oscilloscope_set_record_length(scope, 4096);
    ASSERT_GT(record, 0u);
    for (uint16_t ch = 0; ch < 4; ++ch)
      zorvan_hw_oscilloscope_channel_set_enabled(scope, ch, ch < kChannels);
    ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
    const uint64_t bufferBytes = kChannels * record;
    warm->streamFromCounters(kAhead * bufferBytes);
    int64_t lowest[kChannels], highest[kChannels];
    for (uint16_t ch = 0; ch < kChannels; ++ch) {
      lowest[ch] = zorvan_hw_oscilloscope_channel_get_data_raw_value_min(scope, ch);
      highest[ch] = zorvan_hw_oscilloscope_channel_get_data_raw_value_max(scope, ch);
    }
    std::vector<std::vector<uint8_t>> storage(kChannels, std::vector<uint8_t>(record));
    void* buffers[kChannels] = {storage[0].data(), storage[1].data()};
    for (uint32_t k = 0; k < kBuffers; ++k) {
      ASSERT_TRUE(
        waitForScopeDataReady(scope, std::chrono::seconds(30), std::chrono::milliseconds(1)))
        << "no buffer " << k << " in 30 s";
      ASSERT_EQ(zorvan_hw_oscilloscope_get_data_raw(scope, buffers, kChannels, 0, record), record)
        << "buffer " << k;
      warm->setStreamLimit((k + 1 + kAhead) * bufferBytes);
      for (uint32_t ch = 0; ch < kChannels; ++ch)
        for (uint64_t i = 0; i < record; ++i)
          ASSERT_EQ(storage[ch][i],
                    std::clamp<int64_t>(
                      UsbSim::UsbFunction::endlessByte(k * bufferBytes + i * kChannels + ch),
                      lowest[ch], highest[ch]))
            << "buffer " << k << " channel " << ch << " sample " << i;
    }
    EXPECT_TRUE(warm->streaming());
    EXPECT_TRUE(zorvan_hw_oscilloscope_stop(scope));
    EXPECT_FALSE(warm->streaming());
    EXPECT_EQ(warm->readsWhileStreaming(), 0u);
    zorvan_hw_object_close(scope);
  }

  std::shared_ptr<Instruments::KxfModel> warm =
    std::make_shared<Instruments::KxfModel>(ZORVAN_USB_VENDOR_ID, usbProductId);
  std::unique_ptr<UsbSim::Host> host;
  UsbWaitRecorder waits;
};

}  // namespace Zorvan::Test
