// The last zorvan_hw_fini on a driver's thread: a data-ready callback that
// finalises the library itself, or one that is inside an export while
// another thread finalises. Every device is closed before libzorvan-usb
// stops (the real libusb would leak it and keep it taken), and the next
// init lists the unit and opens it again. And units plugged in and out
// after the last fini, while a call still holds the library.
#include "hw/scope_data_ready.h"
#include "hw/usb_listed_device.h"
#include "instruments/kxa/kxa_model.h"
#include "library/library_context.h"
#include "list/abstract_device_list_item.h"
#include "list/device_list.h"
#include "support/gate.h"
#include "usbsim/fixtures.h"
#include "usbsim/inprocess/hosts.h"

#include <zorvan/hw.h>
#include <zorvan/usb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using Zorvan::Test::Instruments::KxaModel;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kDataReady = 2;
constexpr uint8_t kStartCommand = 0x05;
// A callback, a driver start or a library teardown on a loaded machine.
constexpr auto kBound = 30s;

enum class LastFini { InTheCallback, OnAnotherThreadDuringAStartInTheCallback };

struct FiniCase {
  const char* name;
  LastFini where;
};

void PrintTo(const FiniCase& finiCase, std::ostream* out) { *out << finiCase.name; }

class KxaLastFiniOnTheDriverThread : public testing::TestWithParam<FiniCase> {
protected:
  KxaLastFiniOnTheDriverThread()
      : kxa(std::make_shared<KxaModel>(UsbSim::loadFixture("kxa_unit"))) {
    host->plug(kxa);
    // The start command of the callback's restart waits until the other
    // thread has finalised: the restart then holds the library's last
    // reference.
    const auto start = kxa->command(kStartCommand);
    kxa->setCommand(kStartCommand, [this, start](const std::vector<uint8_t>& block) {
      if (holdNextStart.exchange(false)) {
        startHeld.open();
        finalised.waitFor(kBound);
      }
      return start(block);
    });
  }
  ~KxaLastFiniOnTheDriverThread() override {
    while (zorvan_hw_is_initialized())
      zorvan_hw_fini();
  }

  static void onEvent(void* data, uint32_t event, uint32_t) {
    auto* self = static_cast<KxaLastFiniOnTheDriverThread*>(data);
    if (event != kDataReady || self->called.exchange(true))
      return;
    if (self->GetParam().where == LastFini::InTheCallback) {
      zorvan_hw_fini();
    } else {
      self->holdNextStart = true;
      zorvan_hw_oscilloscope_start(self->scope);
    }
    self->returning.open();
  }

  // The unit listed and opened, its callback set; false when it was not.
  bool openScope() {
    if (updateUntilListed(1) != 1)
      return false;
    const uint32_t item = zorvan_hw_devicelist_get_item_by_index(0);
    scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
    zorvan_hw_object_close(item);
    return scope != 0;
  }

  const std::unique_ptr<UsbSim::InProcessHost> host = std::make_unique<UsbSim::InProcessHost>();
  std::shared_ptr<KxaModel> kxa;
  uint32_t scope = 0;
  std::atomic<bool> called{false};
  std::atomic<bool> holdNextStart{false};
  Gate startHeld;
  Gate finalised;
  Gate returning;
};

TEST_P(KxaLastFiniOnTheDriverThread, TheNextInitListsAndOpensTheUnit) {
  zorvan_hw_init();
  ASSERT_TRUE(openScope()) << zorvan_hw_get_last_status_str();
  zorvan_hw_object_set_event_callback(scope, &KxaLastFiniOnTheDriverThread::onEvent, this);
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
  if (GetParam().where == LastFini::OnAnotherThreadDuringAStartInTheCallback) {
    ASSERT_TRUE(startHeld.waitFor(kBound)) << "the callback's restart never reached the unit";
    zorvan_hw_fini();
    finalised.open();
  }
  ASSERT_TRUE(returning.waitFor(kBound)) << "the callback did not return";
  EXPECT_FALSE(zorvan_hw_is_initialized());

  zorvan_hw_init();
  ASSERT_TRUE(openScope()) << "the unit stayed taken: " << zorvan_hw_get_last_status_str();
  zorvan_hw_object_close(scope);
  zorvan_hw_fini();
  EXPECT_EQ(host->claimedAtStop(), 0u) << "libzorvan-usb stopped while the unit was open";
}

INSTANTIATE_TEST_SUITE_P(
  Finis, KxaLastFiniOnTheDriverThread,
  testing::Values(FiniCase{"InTheCallback", LastFini::InTheCallback},
                  FiniCase{"OnAnotherThreadDuringAStartInTheCallback",
                           LastFini::OnAnotherThreadDuringAStartInTheCallback}),
  [](const testing::TestParamInfo<FiniCase>& info) { return std::string(info.param.name); });

// The kinds of libzorvan-usb's device-list events, in the order its
// device-list thread delivers them to the test. Registered after the
// library's own callback, the test hears of each event once the library's
// callback has returned.
class UsbListEvents {
public:
  UsbListEvents() { zorvan_usb_register_device_list_event_callback(&onEvent, this, &m_id); }
  ~UsbListEvents() { zorvan_usb_deregister_device_list_event_callback(m_id); }
  UsbListEvents(const UsbListEvents&) = delete;
  UsbListEvents& operator=(const UsbListEvents&) = delete;

  // Whether a removal, and an addition after it, came within the limit.
  bool waitForRemovedThenAdded(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] {
      const auto removed =
        std::find(m_kinds.begin(), m_kinds.end(), ZORVAN_USB_DEVICE_LIST_EVENT_REMOVED);
      return removed != m_kinds.end() &&
             std::find(removed, m_kinds.end(), ZORVAN_USB_DEVICE_LIST_EVENT_ADDED) != m_kinds.end();
    });
  }

private:
  static void onEvent(int kind, const zorvan_usb_device_list_item*, void* data) {
    auto* self = static_cast<UsbListEvents*>(data);
    std::lock_guard lock(self->m_mutex);
    self->m_kinds.push_back(kind);
    self->m_changed.notify_all();
  }

  // Holds libzorvan-usb for the registration.
  UsbLibraryReference m_usb;
  int m_id = 0;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<int> m_kinds;
};

// Once the last fini has returned, hot-plug takes no new work, whatever
// still holds the library's state: a unit pulled out stays listed there and
// one plugged in is never listed.
TEST(KxaHotPlugAfterTheLastFini, ChangesNothingWhileACallHoldsTheLibrary) {
  const auto host = std::make_unique<UsbSim::InProcessHost>();
  const auto first = std::make_shared<KxaModel>(UsbSim::loadFixture("kxa_unit"));
  const auto second = std::make_shared<KxaModel>(UsbSim::loadFixture("kxa_unit"));
  host->plug(first);
  zorvan_hw_init();
  ASSERT_TRUE(zorvan_hw_devicelist_set_usb_hotplug_detect_enabled(true));
  ASSERT_EQ(updateUntilListed(1), 1u) << zorvan_hw_get_last_status_str();
  UsbListEvents events;
  // Held as an export holds it until it returns.
  std::shared_ptr<LibraryContext> held = get_library_context();
  ASSERT_TRUE(held);
  const std::shared_ptr<AbstractDeviceListItem> listed = held->getDeviceList().getByIndex(0);
  zorvan_hw_fini();
  ASSERT_FALSE(zorvan_hw_is_initialized());

  host->unplug();
  host->plug(second);
  ASSERT_TRUE(events.waitForRemovedThenAdded(kBound))
    << "libzorvan-usb did not announce the units pulled out and plugged in";
  EXPECT_EQ(held->getDeviceList().getCount(), 1u) << "hot-plug changed the list after the last fini";
  EXPECT_EQ(held->getDeviceList().getByIndex(0), listed)
    << "hot-plug changed the list after the last fini";
  // The teardown runs here.
  held.reset();
}

}  // namespace
