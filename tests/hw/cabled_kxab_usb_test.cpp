// A KXA and a KXB cabled through their EXT 1 trigger inputs, created as one
// combined oscilloscope through the C interface on simulated instruments.
// One of them triggers by itself; the other hears the trigger over the
// cable and reports its trigger address as many samples late as the
// combination's shift (and a KXB's own correction of an EXT 1 trigger)
// takes back. Samples number themselves by simulated time, so the combined
// record is aligned exactly when every channel shows the same numbers.
#include "core/handle_list.h"
#include "devices/oscilloscope.h"
#include "hw/kxab_linked_block.h"
#include "hw/scope_data_ready.h"
#include "hw/usb_hand_over_hold.h"
#include "hw/usb_listed_device.h"
#include "hw/usb_wait_recorder.h"
#include "instruments/kxa/kxa_model.h"
#include "instruments/kxb/kxb_model.h"
#include "library/library_context.h"
#include "support/gate.h"
#include "usb/abstract_hardware_oscilloscope_usb.h"
#include "usb/abstract_hardware_usb.h"
#include "usb/usb_io.h"
#include "usbsim/fixtures.h"
#include "usbsim/inprocess/hosts.h"
#include "usbsim/time_numbered_samples.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace Zorvan::Test;
using Zorvan::Test::Instruments::KxaModel;
using Zorvan::Test::Instruments::KxbModel;

namespace {

constexpr uint32_t kKxaSerial = 27182;
constexpr uint32_t kKxbSerial = 31415;
constexpr uint64_t kRecordLength = 1000;
// A KXA and a KXB on the in-process bus, each with the device data named.
class CabledKxabUsbUnits : public testing::Test {
protected:
  CabledKxabUsbUnits(const std::string& kxaFixture, const std::string& kxbFixture)
      : kxa(std::make_shared<KxaModel>(UsbSim::loadFixture(kxaFixture))),
        kxb(std::make_shared<KxbModel>(11, UsbSim::loadFixture(kxbFixture))) {
    host->plug(kxa);
    host->plug(kxb);
  }
  ~CabledKxabUsbUnits() override { zorvan_hw_fini(); }

  // Both scopes opened by the caller and combined: the combined handle.
  uint32_t createAndOpen() {
    zorvan_hw_init();
    if (updateUntilListed(2) != 2)
      return 0;
    uint32_t scopes[2] = {};
    for (uint32_t i = 0; i < 2; ++i) {
      const uint32_t item = zorvan_hw_devicelist_get_item_by_index(i);
      scopes[i] = zorvan_hw_devicelistitem_open_oscilloscope(item);
      zorvan_hw_object_close(item);
      if (scopes[i] == 0)
        return 0;
    }
    return zorvan_hw_devicelist_create_and_open_combined_device(scopes, 2);
  }

  // One block through the C interface: each channel's raw samples.
  // afterStart runs once the start has returned.
  std::vector<std::vector<uint16_t>> measure(uint32_t scope,
                                             const std::function<void()>& afterStart = {}) {
    const uint16_t channels = zorvan_hw_oscilloscope_get_channel_count(scope);
    if (!zorvan_hw_oscilloscope_start(scope))
      return {};
    if (afterStart)
      afterStart();
    if (!waitForScopeDataReady(scope))
      return {};
    std::vector<std::vector<uint16_t>> data(channels, std::vector<uint16_t>(kRecordLength));
    std::vector<void*> buffers;
    for (auto& channel : data)
      buffers.push_back(channel.data());
    const uint64_t read =
      zorvan_hw_oscilloscope_get_data_raw(scope, buffers.data(), channels, 0, kRecordLength);
    for (auto& channel : data)
      channel.resize(read);
    return data;
  }

  std::unique_ptr<UsbSim::Host> host = UsbSim::makeHost("inprocess");
  std::shared_ptr<KxaModel> kxa;
  std::shared_ptr<KxbModel> kxb;
  UsbWaitRecorder waits;
};

class CabledKxabUsb : public CabledKxabUsbUnits {
protected:
  CabledKxabUsb() : CabledKxabUsbUnits("kxa_unit", "kxb_calibrated") {}
};

TEST_F(CabledKxabUsb, TheFollowersTriggerAddressMovesByTheShiftAndTheRecordsAlign) {
  const uint32_t combined = createAndOpen();
  ASSERT_NE(combined, 0u) << zorvan_hw_get_last_status_str();
  // The members belong to the combination now.
  for (uint32_t serial : {kKxaSerial, kKxbSerial}) {
    const uint32_t member = zorvan_hw_devicelist_get_item_by_serial_number(serial);
    EXPECT_FALSE(zorvan_hw_devicelistitem_can_open(member, 1)) << serial;
    zorvan_hw_object_close(member);
  }

  // How late the follower reports its trigger at each rate: the
  // combination's shift for that follower and reference, and for a KXB
  // follower also the KXB's own correction of a trigger heard on EXT 1.
  struct Case {
    bool kxaTriggers;
    double sampleRate;
    int32_t followerLateBy;
  };
  const Case cases[] = {{false, 50e6, 8},     {false, 25e6, 7},    {false, 10e6, 6},
                        {true, 50e6, 10 + 2}, {true, 25e6, 5 + 3}, {true, 10e6, 2 + 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kxaTriggers ? "KXA" : "KXB") + " triggers at " +
                 std::to_string(c.sampleRate));
    EXPECT_DOUBLE_EQ(zorvan_hw_oscilloscope_set_sample_rate(combined, c.sampleRate),
                     c.sampleRate);
    zorvan_hw_oscilloscope_set_record_length(combined, kRecordLength);
    zorvan_hw_oscilloscope_set_pre_sample_ratio(combined, 0.0);
    armKxabLinkedBlock(*kxa, *kxb, c.kxaTriggers, c.followerLateBy, kRecordLength);
    const auto data = measure(combined);
    ASSERT_GE(data.size(), 2u) << zorvan_hw_get_last_status_str();
    ASSERT_EQ(data[0].size(), kRecordLength);
    // The record starts at the shared trigger instant on every channel.
    EXPECT_EQ(data[0][0], UsbSim::timeNumberedValue(0));
    for (size_t channel = 1; channel < data.size(); ++channel)
      EXPECT_EQ(data[channel], data[0]) << "channel " << channel << " is not aligned";
  }
  zorvan_hw_object_close(combined);
}

}  // namespace

namespace {

// One scope given twice would be started twice and read on two threads:
// the creation refuses it and the caller keeps the scope.
TEST_F(CabledKxabUsb, OneScopeGivenTwiceIsRefused) {
  zorvan_hw_init();
  ASSERT_EQ(updateUntilListed(2), 2u);
  const uint32_t item = zorvan_hw_devicelist_get_item_by_serial_number(kKxaSerial);
  const uint32_t scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
  ASSERT_NE(scope, 0u);
  const uint32_t twice[2] = {scope, scope};
  EXPECT_EQ(zorvan_hw_devicelist_create_and_open_combined_device(twice, 2), 0u);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  EXPECT_EQ(zorvan_hw_devicelist_get_count(), 2u);
  EXPECT_EQ(zorvan_hw_device_get_serial_number(scope), kKxaSerial) << "the handle was taken";
  zorvan_hw_object_close(scope);
  zorvan_hw_object_close(item);
}

}  // namespace

namespace {

// Serial numbers so high that the combined one would pass 32 bits: the
// combined hardware cannot be built.
class CabledKxabUsbHighSerials : public CabledKxabUsbUnits {
protected:
  CabledKxabUsbHighSerials()
      : CabledKxabUsbUnits("kxa_serial_4290000001", "kxb_calibrated_4290000002") {}
};

// The creation fails instead of listing an item without hardware that
// would hold both instruments for nothing: the caller's handles go as the
// members were taken, and both instruments can be opened again at once.
TEST_F(CabledKxabUsbHighSerials, HardwareThatCannotBeBuiltIsNotListedAndFreesTheMembers) {
  zorvan_hw_init();
  ASSERT_EQ(updateUntilListed(2), 2u);
  std::vector<uint32_t> items;
  std::vector<uint32_t> scopes;
  for (uint32_t serial : {4'290'000'001u, 4'290'000'002u}) {
    items.push_back(zorvan_hw_devicelist_get_item_by_serial_number(serial));
    ASSERT_NE(items.back(), 0u) << serial;
    scopes.push_back(zorvan_hw_devicelistitem_open_oscilloscope(items.back()));
    ASSERT_NE(scopes.back(), 0u) << serial << ": " << zorvan_hw_get_last_status_str();
  }
  EXPECT_EQ(zorvan_hw_devicelist_create_and_open_combined_device(scopes.data(), 2), 0u);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  EXPECT_EQ(zorvan_hw_devicelist_get_count(), 2u) << "an item without hardware was listed";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const auto released = [&] {
    return zorvan_hw_devicelistitem_can_open(items[0], 1) &&
           zorvan_hw_devicelistitem_can_open(items[1], 1);
  };
  while (!released() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(released()) << "the instruments stayed taken";
  for (size_t k = 0; k < items.size(); ++k) {
    const uint32_t again = zorvan_hw_devicelistitem_open_oscilloscope(items[k]);
    EXPECT_NE(again, 0u) << k << ": " << zorvan_hw_get_last_status_str();
    zorvan_hw_object_close(again);
    zorvan_hw_object_close(items[k]);
  }
}

}  // namespace

namespace {

// What the caller did with the KXA on its own before combining it.
enum class SoloUse { Nothing, CompletedBlock, StoppedBlock, StoppedStream, LeftRunning };

struct SoloCase {
  const char* name;
  SoloUse use;
};

void PrintTo(const SoloCase& soloCase, std::ostream* out) { *out << soloCase.name; }

// Whether the library's event thread is free while the scopes are combined,
// or sits in a caller's device-list callback from the opening of the scopes
// until the combination has started: the caller's handles of the members,
// whose removal that thread carries out, then go only after the start.
enum class LibraryThread { Free, BusyUntilStarted };

void PrintTo(LibraryThread libraryThread, std::ostream* out) {
  *out << (libraryThread == LibraryThread::Free ? "library thread free" : "library thread busy");
}

using SoloParam = std::tuple<SoloCase, LibraryThread>;

std::string soloParamName(const testing::TestParamInfo<SoloParam>& info) {
  const bool busy = std::get<1>(info.param) == LibraryThread::BusyUntilStarted;
  return std::string(std::get<0>(info.param).name) + (busy ? "_LibraryThreadBusy" : "");
}

// Holds the library's event thread in the first can-open-changed callback
// until released (or, should the release never come, for a minute), and
// tells which items the later calls were about.
class LibraryThreadHold {
public:
  LibraryThreadHold() { zorvan_hw_devicelist_set_callback_device_can_open_changed(hold, this); }
  ~LibraryThreadHold() {
    release();
    zorvan_hw_devicelist_set_callback_device_can_open_changed(nullptr, nullptr);
  }
  LibraryThreadHold(const LibraryThreadHold&) = delete;
  LibraryThreadHold& operator=(const LibraryThreadHold&) = delete;

  void release() { m_released.open(); }
  // Whether a call about the item came within ten seconds. The thread
  // works in order: whatever was asked of it before that change is done.
  bool waitForCallAbout(uint32_t serial) {
    std::unique_lock lock(m_mutex);
    return m_called.wait_for(lock, std::chrono::seconds(10),
                             [&] { return m_serials.count(serial) != 0; });
  }

  Gate reached;

private:
  static void hold(void* data, uint32_t /*types*/, uint32_t serial) {
    auto& self = *static_cast<LibraryThreadHold*>(data);
    if (!self.m_taken.exchange(true)) {
      self.reached.open();
      self.m_released.waitFor(std::chrono::minutes(1));
      return;
    }
    std::lock_guard lock(self.m_mutex);
    self.m_serials.insert(serial);
    self.m_called.notify_all();
  }

  Gate m_released;
  std::atomic<bool> m_taken{false};
  std::mutex m_mutex;
  std::condition_variable m_called;
  std::set<uint32_t> m_serials;
};

// The driver of the oscilloscope a handle names, as libzorvan-usb serves it.
Zorvan::USBIO& usbioOf(uint32_t scope) {
  const auto object = Zorvan::get_library_context()->getHandleList().get(scope);
  const auto device = std::dynamic_pointer_cast<Zorvan::Oscilloscope>(object.value_or(nullptr));
  if (!device)
    throw std::invalid_argument("no oscilloscope");
  auto& driver = dynamic_cast<Zorvan::AbstractHardwareUSB&>(*device->getHardware());
  return *driver.getUsbio();
}

class CabledKxabAfterSoloUse : public CabledKxabUsb, public testing::WithParamInterface<SoloParam> {
protected:
  static constexpr uint32_t kStreamMode = 1;
  static constexpr uint32_t kBlockMode = 2;

  // Whether the scope did what the case asks of it.
  bool useAlone(uint32_t scope, SoloUse use) {
    zorvan_hw_oscilloscope_set_record_length(scope, kRecordLength);
    const uint32_t mode = use == SoloUse::StoppedStream ? kStreamMode : kBlockMode;
    zorvan_hw_oscilloscope_set_measure_mode(scope, mode);
    if (use == SoloUse::StoppedBlock || use == SoloUse::LeftRunning)
      kxa->setMeasurementScript(Instruments::Fx2FirmwareModel::MeasurementScript::silent());
    switch (use) {
    case SoloUse::Nothing:
      return true;
    case SoloUse::CompletedBlock:
      return zorvan_hw_oscilloscope_start(scope) && waitForScopeDataReady(scope);
    case SoloUse::StoppedBlock:
    case SoloUse::StoppedStream:
      return zorvan_hw_oscilloscope_start(scope) && zorvan_hw_oscilloscope_stop(scope);
    case SoloUse::LeftRunning:
      return zorvan_hw_oscilloscope_start(scope);
    }
    return false;
  }
};

// The combination gives each member a run of its own at every start, so a
// member whose own measurement ended before still reports to it: every
// start of the combination measures, whatever the KXA did alone, and
// however late the caller's old handles of the members go.
TEST_P(CabledKxabAfterSoloUse, EveryCombinedStartMeasures) {
  const auto& [soloCase, libraryThread] = GetParam();
  zorvan_hw_init();
  ASSERT_EQ(updateUntilListed(2), 2u);
  std::unique_ptr<LibraryThreadHold> hold;
  if (libraryThread == LibraryThread::BusyUntilStarted)
    hold = std::make_unique<LibraryThreadHold>();
  uint32_t scopes[2] = {};
  const uint32_t serials[2] = {kKxaSerial, kKxbSerial};
  for (size_t i = 0; i < 2; ++i) {
    const uint32_t item = zorvan_hw_devicelist_get_item_by_serial_number(serials[i]);
    scopes[i] = zorvan_hw_devicelistitem_open_oscilloscope(item);
    zorvan_hw_object_close(item);
    ASSERT_NE(scopes[i], 0u) << serials[i] << ": " << zorvan_hw_get_last_status_str();
  }
  if (hold) {
    ASSERT_TRUE(hold->reached.waitFor(std::chrono::seconds(30)));
  }
  ASSERT_TRUE(useAlone(scopes[0], soloCase.use)) << zorvan_hw_get_last_status_str();
  // With the library's thread busy, the KXA's first combined data ready is
  // handed over only once that thread has let the caller's handles go.
  std::optional<HandOverHold> kxaDataReady;
  if (hold)
    kxaDataReady.emplace(usbioOf(scopes[0]),
                         Zorvan::AbstractHardwareOscilloscopeUSB::usbEventDataReady);

  const uint32_t combined = zorvan_hw_devicelist_create_and_open_combined_device(scopes, 2);
  ASSERT_NE(combined, 0u) << zorvan_hw_get_last_status_str();
  EXPECT_DOUBLE_EQ(zorvan_hw_oscilloscope_set_sample_rate(combined, 50e6), 50e6);
  zorvan_hw_oscilloscope_set_record_length(combined, kRecordLength);
  zorvan_hw_oscilloscope_set_pre_sample_ratio(combined, 0.0);
  const uint32_t combinedSerial = zorvan_hw_device_get_serial_number(combined);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    armKxabLinkedBlock(*kxa, *kxb, false, 8, kRecordLength);
    const auto data = measure(combined, [&] {
      if (!hold)
        return;
      hold->release();
      // The combination's opening comes after the old handles' removal.
      EXPECT_TRUE(hold->waitForCallAbout(combinedSerial));
      kxaDataReady->release();
    });
    ASSERT_GE(data.size(), 2u) << "no data ready: " << zorvan_hw_get_last_status_str();
    EXPECT_EQ(data[0].size(), kRecordLength);
  }
  zorvan_hw_object_close(combined);
}

INSTANTIATE_TEST_SUITE_P(
  SoloUses, CabledKxabAfterSoloUse,
  testing::Combine(testing::Values(SoloCase{"NothingDone", SoloUse::Nothing},
                                   SoloCase{"CompletedBlock", SoloUse::CompletedBlock},
                                   SoloCase{"StoppedBlock", SoloUse::StoppedBlock},
                                   SoloCase{"StoppedStream", SoloUse::StoppedStream},
                                   SoloCase{"LeftRunning", SoloUse::LeftRunning}),
                   testing::Values(LibraryThread::Free, LibraryThread::BusyUntilStarted)),
  soloParamName);

}  // namespace
