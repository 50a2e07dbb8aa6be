/*
 * Checks the C functions that work on object handles: closing, removal, event callbacks,
 * interfaces and the last status. The fixture initialises the library around each test, and its
 * open() puts an object straight into the library's handle list. The test can thus fire events on
 * the C++ object or remove it, and watch the effect through the handle. A status has to be read
 * right after the call it belongs to, since the next call on the same thread may replace it.
 */
#include "core/event_loop.h"
#include "core/event_object.h"
#include "core/handle_list.h"
#include "hw/fakes/fake_server.h"
#include "library/library_context.h"
#include "network/abstract_zvip_server.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

struct Received {
  void* data;
  uint32_t event;
  uint32_t value;
  bool operator==(const Received&) const = default;
};

// Global because recordEvent is a plain function whose data pointer is itself under test and so
// cannot lead to a store. It outlives each test, so the fixture clears it.
std::vector<Received> g_received;

void recordEvent(void* data, uint32_t event, uint32_t value) {
  g_received.push_back({data, event, value});
}

class ObjectExports : public testing::Test {
protected:
  ObjectExports() {
    zorvan_hw_init();
    g_received.clear();
  }
  ~ObjectExports() override { zorvan_hw_fini(); }

  // Adding an object that is already listed gives the same handle again and counts one more use.
  uint32_t open(const std::shared_ptr<AbstractRefCountObject>& object) {
    return get_library_context()->getHandleList().add(object);
  }

  // Waits until a task posted now has run, by which time the tasks queued before it are done too.
  // The promise may be a local because the function does not return before the task has used it.
  void drainLoop() {
    std::promise<void> done;
    get_library_context()->getEventLoop().post([&] { done.set_value(); });
    done.get_future().wait();
  }

  static int32_t status() { return zorvan_hw_get_last_status(); }
};

TEST_F(ObjectExports, CloseDropsOneUseAtATime) {
  auto object = std::make_shared<EventObject>();
  const uint32_t handle = open(object);
  EXPECT_EQ(open(object), handle);
  zorvan_hw_object_close(handle);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  zorvan_hw_object_close(handle);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  // The object was added twice, so two closes succeed and the third finds nothing, although the
  // test still holds the object.
  zorvan_hw_object_close(handle);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE);
  zorvan_hw_object_close(0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE);
}

TEST_F(ObjectExports, IsRemovedAnswersForHandlesThatNameNothing) {
  const uint32_t handle = open(std::make_shared<EventObject>());
  EXPECT_FALSE(zorvan_hw_object_is_removed(handle));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_FALSE(zorvan_hw_object_is_removed(0));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE);
  zorvan_hw_object_close(handle);
  EXPECT_TRUE(zorvan_hw_object_is_removed(handle));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  // A number that was never handed out counts as removed, just like a closed handle, and the call
  // succeeds. Only 0 is an invalid handle here.
  EXPECT_TRUE(zorvan_hw_object_is_removed(12345));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
}

TEST_F(ObjectExports, ARemovedObjectFiresEventOneAndLosesItsHandle) {
  auto object = std::make_shared<EventObject>();
  const uint32_t handle = open(object);
  // A second use, to show that removal ends the handle whatever its count: without any close
  // before it, the close at the end already finds nothing.
  open(object);
  int data = 0;
  zorvan_hw_object_set_event_callback(handle, recordEvent, &data);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  object->setRemoved();
  // Checked before the loop is drained, so the event must have been delivered by the time
  // setRemoved returned. Losing the handle may take until the loop has run.
  EXPECT_EQ(g_received, std::vector<Received>({{&data, 1, 0}}));
  drainLoop();
  EXPECT_TRUE(zorvan_hw_object_is_removed(handle));
  EXPECT_EQ(zorvan_hw_object_get_interfaces(handle), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE);
  zorvan_hw_object_close(handle);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE);
}

TEST_F(ObjectExports, EventCallbackReceivesItsDataUntilCleared) {
  auto object = std::make_shared<EventObject>();
  const uint32_t handle = open(object);
  int first = 0, second = 0;
  zorvan_hw_object_set_event_callback(handle, recordEvent, &first);
  object->fireEvent(Event::EarthLockError, 2);
  zorvan_hw_object_set_event_callback(handle, recordEvent, &second);
  object->fireEvent(Event::DataReady, 0);
  // A null function clears the callback whatever the data pointer is, so the third event below is
  // recorded nowhere.
  zorvan_hw_object_set_event_callback(handle, nullptr, &second);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  object->fireEvent(Event::DataReady, 0);
  // EarthLockError arrives as number 9 with its value 2, and DataReady as number 2 with value 0,
  // each with the data pointer set at that time.
  EXPECT_EQ(g_received, std::vector<Received>({{&first, 9, 2}, {&second, 2, 0}}));
}

// The first handle is valid but names an object without events. It gets the same status as 0 and
// as a number that names nothing.
TEST_F(ObjectExports, EventCallbackNeedsAnEventObject) {
  const uint32_t plain = open(std::make_shared<AbstractRefCountObject>());
  zorvan_hw_object_set_event_callback(plain, recordEvent, nullptr);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE);
  zorvan_hw_object_set_event_callback(0, recordEvent, nullptr);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE);
  zorvan_hw_object_set_event_callback(999, recordEvent, nullptr);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE);
}

TEST_F(ObjectExports, SettingACallbackWaitsForARunningDelivery) {
  auto object = std::make_shared<EventObject>();
  const uint32_t handle = open(object);
  std::promise<void> delivering;
  std::promise<void> release;
  std::atomic<bool> returned{false};
  object->setEventCallback([&](Event, uint32_t) {
    delivering.set_value();
    release.get_future().wait();
  });
  std::thread firing([&] { object->fireEvent(Event::DataReady, 0); });
  // The setter thread starts only once the delivery is inside the callback; otherwise it could
  // clear the callback before the event fires.
  delivering.get_future().wait();
  std::thread setting([&] {
    zorvan_hw_object_set_event_callback(handle, nullptr, nullptr);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned);
  // Must come before the joins: the delivery waits for it, and the setting call waits for the
  // delivery.
  release.set_value();
  setting.join();
  firing.join();
  EXPECT_TRUE(returned);
}

TEST_F(ObjectExports, InterfacesOfServersAndOtherObjects) {
  const uint32_t server = open(std::make_shared<FakeServer>());
  const uint32_t plain = open(std::make_shared<EventObject>());
  EXPECT_EQ(zorvan_hw_object_get_interfaces(server), 16u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  // An object without interfaces also gives 0, so only the status tells this answer from that for
  // an invalid handle.
  EXPECT_EQ(zorvan_hw_object_get_interfaces(plain), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_hw_object_get_interfaces(0), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE);
}

TEST_F(ObjectExports, StatusIsKeptPerThread) {
  const uint32_t handle = open(std::make_shared<EventObject>());
  // Leaves INVALID_HANDLE on this thread. The successful call on the other thread must not
  // overwrite it.
  zorvan_hw_object_close(0);
  int32_t otherStatus = 0;
  std::string otherText;
  std::thread([&] {
    zorvan_hw_object_is_removed(handle);
    otherStatus = zorvan_hw_get_last_status();
    otherText = zorvan_hw_get_last_status_str();
  }).join();
  EXPECT_EQ(otherStatus, ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(otherText, "SUCCESS");
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE);
  EXPECT_STREQ(zorvan_hw_get_last_status_str(), "INVALID_HANDLE");
}

// Uses no fixture because ObjectExports would initialise the library. The assertion at the start
// also catches an earlier test that left it initialised.
TEST(ObjectExportsWithoutLibrary, ReportLibraryNotInitialized) {
  ASSERT_FALSE(zorvan_hw_is_initialized());
  const auto expectNotInitialized = [] {
    EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
    EXPECT_STREQ(zorvan_hw_get_last_status_str(), "LIBRARY_NOT_INITIALIZED");
  };
  zorvan_hw_object_close(1);
  expectNotInitialized();
  EXPECT_FALSE(zorvan_hw_object_is_removed(1));
  expectNotInitialized();
  EXPECT_EQ(zorvan_hw_object_get_interfaces(1), 0u);
  expectNotInitialized();
  zorvan_hw_object_set_event_callback(1, recordEvent, nullptr);
  expectNotInitialized();
}

}  // namespace
