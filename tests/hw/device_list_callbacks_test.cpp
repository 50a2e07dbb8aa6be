/*
 * Tests the C callbacks that report devices being added, removed or changing whether they can be
 * opened. A test registers a function with a data pointer and changes the device list from its own
 * thread, and the function then runs on the event loop thread. There record() appends its
 * arguments to a shared vector, which calls() takes once the loop has caught up. The last tests
 * cover callbacks that call back into the library and a registration made while a callback is
 * running.
 */
#include "core/event_loop.h"
#include "hw/fake_device_list_item.h"
#include "library/library_context.h"
#include "list/device_list.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

struct Call {
  void* data;
  uint32_t types;
  uint32_t serialNumber;
  bool operator==(const Call&) const = default;
};

// Guards g_calls, which the loop thread fills while the test thread clears and takes it. These are
// globals because a callback is a plain function pointer and cannot capture the fixture.
std::mutex g_mutex;
std::vector<Call> g_calls;
std::atomic<bool> g_offLoopThread{false};

void record(void* data, uint32_t types, uint32_t serialNumber) {
  // Only noted here. The fixture's destructor checks it, so each test that registers record also
  // checks the thread.
  if (!get_library_context()->getEventLoop().isLoopThread())
    g_offLoopThread = true;
  std::lock_guard lock(g_mutex);
  g_calls.push_back({data, types, serialNumber});
}

class DeviceListCallbacksTest : public testing::Test {
protected:
  DeviceListCallbacksTest() {
    zorvan_hw_init();
    std::lock_guard lock(g_mutex);
    g_calls.clear();
    g_offLoopThread = false;
  }
  ~DeviceListCallbacksTest() override {
    EXPECT_FALSE(g_offLoopThread);
    zorvan_hw_fini();
  }

  static DeviceList& list() { return get_library_context()->getDeviceList(); }

  // The calls made since the last time, once the event loop has caught up.
  static std::vector<Call> calls() {
    // The posted task signals once the loop reaches it, behind the work queued earlier. It refers
    // to this local promise, so the wait must come before the return.
    std::promise<void> done;
    get_library_context()->getEventLoop().post([&] { done.set_value(); });
    done.get_future().wait();
    std::lock_guard lock(g_mutex);
    return std::exchange(g_calls, {});
  }

  // Only the addresses of these matter: they tell which registration a recorded call belongs to.
  int added = 0;
  int removed = 0;
  int canOpen = 0;
};

TEST_F(DeviceListCallbacksTest, AddedAndRemovedCarryTheAnnouncedMask) {
  zorvan_hw_devicelist_set_callback_device_added(record, &added);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS);
  zorvan_hw_devicelist_set_callback_device_removed(record, &removed);
  auto item = makeFakeItem(31, 0, true);
  list().add(item);
  // The item has both types, so the mask is 1 + 2 = 3.
  EXPECT_EQ(calls(), std::vector<Call>({{&added, 3, 31}}));
  list().remove(item);
  // Drops the test's own reference before the flush, so the removal report cannot depend on the
  // test keeping the item.
  item.reset();
  EXPECT_EQ(calls(), std::vector<Call>({{&removed, 3, 31}}));
}

TEST_F(DeviceListCallbacksTest, OpeningAndClosingReportTheTypeMask) {
  zorvan_hw_devicelist_set_callback_device_can_open_changed(record, &canOpen);
  auto item = makeFakeItem(8, 0, true);
  list().add(item);
  ASSERT_TRUE(item->openOscilloscope(false));
  item->oscilloscopeClosed();
  ASSERT_TRUE(item->openGenerator());
  // The mask names only the type that changed: 1 for the opening and the closing of the
  // oscilloscope, 2 for the generator, never 3.
  EXPECT_EQ(calls(), std::vector<Call>({{&canOpen, 1, 8}, {&canOpen, 1, 8}, {&canOpen, 2, 8}}));
}

TEST_F(DeviceListCallbacksTest, ClearingStopsTheCalls) {
  zorvan_hw_devicelist_set_callback_device_removed(nullptr, nullptr);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS);
  zorvan_hw_devicelist_set_callback_device_added(record, &added);
  list().add(makeFakeItem(1));
  EXPECT_EQ(calls().size(), 1u);
  // A null function clears the callback even when the data pointer is not null.
  zorvan_hw_devicelist_set_callback_device_added(nullptr, &added);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS);
  list().add(makeFakeItem(2));
  EXPECT_TRUE(calls().empty());
}

int g_replacements = 0;

// Replaces itself with record and its data, then reports its own data.
void replaceItself(void* data, uint32_t types, uint32_t serialNumber) {
  ++g_replacements;
  // Static because the registration keeps using this address after the function has returned.
  static int replacementData = 0;
  zorvan_hw_devicelist_set_callback_device_added(record, &replacementData);
  record(data, types, serialNumber);
}

TEST_F(DeviceListCallbacksTest, ACallbackThatReplacesItselfFinishesWithItsOldData) {
  g_replacements = 0;
  zorvan_hw_devicelist_set_callback_device_added(replaceItself, &added);
  list().add(makeFakeItem(1));
  list().add(makeFakeItem(2));
  const std::vector<Call> made = calls();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0], (Call{&added, 1, 1}));
  EXPECT_NE(made[1].data, &added);
  EXPECT_EQ(made[1].serialNumber, 2u);
  EXPECT_EQ(g_replacements, 1);
}

// Asks the list back from inside the callback.
void lookUp(void* data, uint32_t, uint32_t serialNumber) {
  const uint32_t handle = zorvan_hw_devicelist_get_item_by_serial_number(serialNumber);
  *static_cast<uint32_t*>(data) = zorvan_hw_devicelistitem_get_serial_number(handle);
  zorvan_hw_object_close(handle);
}

TEST_F(DeviceListCallbacksTest, ACallbackMayQueryTheList) {
  uint32_t seen = 0;
  zorvan_hw_devicelist_set_callback_device_added(lookUp, &seen);
  list().add(makeFakeItem(77));
  // Called only for its wait, so that lookUp has written seen before it is read.
  calls();
  EXPECT_EQ(seen, 77u);
}

TEST_F(DeviceListCallbacksTest, SettingWaitsForARunningCallbackOfItsKind) {
  // Static so that the lambda below needs no captures and converts to a function pointer.
  static std::promise<void> running;
  static std::shared_future<void> release;
  running = {};
  std::promise<void> releaser;
  release = releaser.get_future().share();
  zorvan_hw_devicelist_set_callback_device_added(
      [](void*, uint32_t, uint32_t) {
        running.set_value();
        release.wait();
      },
      nullptr);
  list().add(makeFakeItem(1));
  // Without this wait the setter could run before the callback starts and return at once.
  running.get_future().wait();
  std::atomic<bool> returned{false};
  std::thread setter([&] {
    zorvan_hw_devicelist_set_callback_device_added(nullptr, nullptr);
    returned = true;
  });
  // Another kind is not held up.
  zorvan_hw_devicelist_set_callback_device_removed(nullptr, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned);
  // Must come before the join: the setter returns only after the callback ends.
  releaser.set_value();
  setter.join();
  EXPECT_TRUE(returned);
}

}  // namespace
