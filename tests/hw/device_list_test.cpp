/*
 * Checks what a device list announces through its signals, and when. The fixture runs an event
 * loop on a thread of its own, connects handlers that turn each notification into a line of text,
 * and stops the loop at the end. A test changes the list, mostly from its own thread, and compares
 * the text collected by announced(), which first lets the tasks queued so far run. Where the
 * moment of delivery matters, blockLoop() holds the loop so that changes pile up before any is
 * announced.
 */
#include "core/event_loop.h"
#include "hw/fake_device_list_item.h"
#include "list/device_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;
using Events = std::vector<std::string>;

namespace {

// A list over a running event loop that records every notification as text.
class DeviceListTest : public testing::Test {
protected:
  DeviceListTest() {
    m_loop.start();
    list.changed.connect([this] { record("changed"); });
    list.deviceAdded.connect([this](const std::shared_ptr<const AbstractDeviceListItem>& item) {
      record("added " + std::to_string(item->getSerialNumber()));
    });
    list.deviceRemoved.connect([this](uint32_t serialNumber, uint32_t types, ProductID productId) {
      record("removed " + std::to_string(serialNumber) + " " + std::to_string(types) + " " +
             std::to_string(static_cast<uint32_t>(productId)));
    });
    list.deviceCanOpenChanged.connect([this](uint32_t serialNumber, DeviceType type) {
      record("can-open " + std::to_string(serialNumber) + " " +
             std::to_string(static_cast<int>(type)));
    });
  }
  // The loop stops before any member is destroyed, so a task still queued finds the list, the
  // mutex and the events in place.
  ~DeviceListTest() override { m_loop.stop(); }

  // Everything announced since the last call, once the tasks posted so far
  // have run.
  Events announced() {
    // Drain before taking the lock: record() needs the same mutex on the loop thread, so waiting
    // with it held would deadlock.
    drain();
    std::lock_guard lock(m_mutex);
    return std::exchange(m_events, {});
  }

  // Posts a marker task and waits until it has run; tasks run in posting order, so everything
  // posted earlier is done by then. What those tasks post themselves lands behind the marker and
  // needs a second drain. Calling this on the loop thread would wait for itself.
  void drain() {
    std::promise<void> done;
    m_loop.post([&] { done.set_value(); });
    done.get_future().wait();
  }

  // Holds the loop until the returned promise is fulfilled.
  std::promise<void> blockLoop() {
    // The task holds its own shared future, so the promise can move out to the caller. Fulfilling
    // that promise lets the loop go on; destroying it unfulfilled does too, as the abandoned state
    // becomes ready.
    std::promise<void> release;
    std::promise<void> blocked;
    m_loop.post([gate = release.get_future().share(), &blocked] {
      blocked.set_value();
      gate.wait();
    });
    // Wait until the task is really running, so that whatever the test posts next is certain to
    // queue behind it.
    blocked.get_future().wait();
    return release;
  }

private:
  void record(std::string event) {
    // Every notification must arrive on the loop thread, whichever thread made the change; a
    // failure names the event.
    EXPECT_TRUE(m_loop.isLoopThread()) << event;
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
  }

  EventLoop m_loop;
  std::mutex m_mutex;
  Events m_events;

protected:
  // Declared after the loop it refers to, so it is built later and destroyed earlier.
  DeviceList list{m_loop};
};

// Brackets nest: the inner endUpdate() announces nothing, and only the outer one posts a single
// notification for all three items.
TEST_F(DeviceListTest, AddsInOneBracketAreAnnouncedTogetherInListOrder) {
  list.beginUpdate();
  list.add(makeFakeItem(3));
  list.beginUpdate();
  list.add(makeFakeItem(1));
  list.endUpdate();
  list.add(makeFakeItem(2));
  EXPECT_EQ(announced(), Events());
  list.endUpdate();
  EXPECT_EQ(announced(), Events({"changed", "added 3", "added 1", "added 2"}));
  EXPECT_EQ(list.getCount(), 3u);
}

// Each change outside a bracket posts its own notification, hence two "changed". When the first
// one runs, the item has come and gone, so there is no difference left to announce.
TEST_F(DeviceListTest, AnItemAddedAndRemovedBeforeTheTaskRunsIsNotAnnounced) {
  auto item = makeFakeItem(1);
  std::promise<void> release = blockLoop();
  list.add(item);
  list.remove(item);
  release.set_value();
  EXPECT_EQ(announced(), Events({"changed", "changed"}));
}

// What is announced is the net difference from the last announcement, not each step. The item is
// listed before and after the bracket, so only "changed" remains.
TEST_F(DeviceListTest, RemovingAndAddingTheSameItemAgainAnnouncesNothingForIt) {
  auto item = makeFakeItem(1);
  list.add(item);
  announced();
  list.beginUpdate();
  list.remove(item);
  list.add(item);
  list.endUpdate();
  EXPECT_EQ(announced(), Events({"changed"}));
}

// The removal is announced after the item is gone, so its serial number 7, types 3 and product id
// 42 must come from values that the list kept.
TEST_F(DeviceListTest, ADestroyedItemIsAnnouncedWithItsAnnouncedValues) {
  auto item = makeFakeItem(7, 42, true);
  list.add(item);
  EXPECT_EQ(announced(), Events({"changed", "added 7"}));
  std::weak_ptr<AbstractDeviceListItem> watch = item;
  // With the loop held, the expiry check below runs before the removal can be announced.
  std::promise<void> release = blockLoop();
  list.remove(item);
  item.reset();
  // The list let go of the item at once, including the reference that its
  // removed slot held.
  EXPECT_TRUE(watch.expired());
  release.set_value();
  EXPECT_EQ(announced(), Events({"changed", "removed 7 3 42"}));
}

TEST_F(DeviceListTest, AnItemMarkedRemovedLeavesTheListOnTheEventLoop) {
  auto item = makeFakeItem(5);
  list.add(item);
  announced();
  // The join makes sure that the item was marked before drain() posts its marker, so the removal
  // is queued ahead of it.
  std::thread driver([&] { item->setRemoved(); });
  driver.join();
  drain();  // the removal, which posts the notification
  EXPECT_EQ(list.getCount(), 0u);
  EXPECT_EQ(announced(), Events({"changed", "removed 5 1 0"}));
}

// Here the item goes on the calling thread, inside add(), so the count is 0 without a drain and
// one "changed" covers both steps.
TEST_F(DeviceListTest, AnItemMarkedRemovedBeforeItIsAddedLeavesAtOnce) {
  auto item = makeFakeItem(5);
  item->setRemoved();
  list.add(item);
  EXPECT_EQ(list.getCount(), 0u);
  EXPECT_EQ(announced(), Events({"changed"}));
  // The list keeps nothing of it, not even through its slots.
  EXPECT_EQ(item.use_count(), 1);
}

// Brackets hold back list changes but not open states: both "can-open" lines come before "added
// 4". After endUpdate() the order is that of posting, so the generator's closing follows the
// addition.
TEST_F(DeviceListTest, OpenStateEdgesAreForwardedAtOnceEvenInsideABracket) {
  auto item = makeFakeItem(4, 0, true);
  list.beginUpdate();
  list.add(item);
  ASSERT_TRUE(item->openOscilloscope(false));
  ASSERT_TRUE(item->openGenerator());
  EXPECT_EQ(announced(), Events({"can-open 4 0", "can-open 4 1"}));
  list.endUpdate();
  item->generatorClosed();
  EXPECT_EQ(announced(), Events({"changed", "added 4", "can-open 4 1"}));
}

TEST_F(DeviceListTest, ARemovedItemNoLongerForwardsItsOpenState) {
  auto item = makeFakeItem(4);
  list.add(item);
  list.remove(item);
  announced();
  ASSERT_TRUE(item->openOscilloscope(false));
  EXPECT_EQ(announced(), Events());
}

// Index 0 holds an item whose serial number and product id are both 0, and neither lookup may
// return it. Serial number 10 is at indexes 1 and 3, product id 5 at 1 and 2; the lower index
// wins.
TEST_F(DeviceListTest, LookupsFindTheFirstMatchAndNeverMatchZero) {
  list.add(makeFakeItem(0, 0));
  list.add(makeFakeItem(10, 5));
  list.add(makeFakeItem(11, 5));
  list.add(makeFakeItem(10, 6));
  EXPECT_FALSE(list.getBySerialNumber(0));
  EXPECT_FALSE(list.getByProductId(ProductID::None));
  EXPECT_EQ(list.getBySerialNumber(10), list.getByIndex(1));
  EXPECT_EQ(list.getByProductId(static_cast<ProductID>(5)), list.getByIndex(1));
  EXPECT_EQ(list.getByProductId(static_cast<ProductID>(6)), list.getByIndex(3));
  EXPECT_FALSE(list.getBySerialNumber(12));
  EXPECT_FALSE(list.getByProductId(static_cast<ProductID>(7)));
  EXPECT_TRUE(list.getByIndex(3));
  EXPECT_FALSE(list.getByIndex(list.getCount()));
}

TEST_F(DeviceListTest, RemoveUnusedKeepsOpenAndFixedItems) {
  // The last argument false makes an item that removeUnused() leaves alone even though nothing on
  // it is open.
  auto fixed = makeFakeItem(1, 0, false, false);
  auto openScope = makeFakeItem(2, 0, true);
  auto openGenerator = makeFakeItem(3, 0, true);
  for (const auto& item : {makeFakeItem(10), fixed, makeFakeItem(11), openScope, openGenerator,
                           makeFakeItem(12)})
    list.add(item);
  ASSERT_TRUE(openScope->openOscilloscope(false));
  ASSERT_TRUE(openGenerator->openGenerator());
  // Drops the additions and the open-state lines, so that only the removals are compared below.
  announced();
  list.removeUnused();
  EXPECT_EQ(announced(),
            Events({"changed", "removed 10 1 0", "removed 11 1 0", "removed 12 1 0"}));
  ASSERT_EQ(list.getCount(), 3u);
  EXPECT_EQ(list.getByIndex(0), fixed);
  EXPECT_EQ(list.getByIndex(1), openScope);
  EXPECT_EQ(list.getByIndex(2), openGenerator);
}

TEST_F(DeviceListTest, RemoveAllIsOneNotification) {
  // Serial number 2 is made like the fixed item above, yet removeAll() takes it too.
  for (uint32_t serial = 1; serial <= 3; ++serial)
    list.add(makeFakeItem(serial, 0, false, serial != 2));
  announced();
  list.removeAll();
  EXPECT_EQ(list.getCount(), 0u);
  EXPECT_EQ(announced(),
            Events({"changed", "removed 1 1 0", "removed 2 1 0", "removed 3 1 0"}));
}

TEST_F(DeviceListTest, AnItemAddedByAChangedListenerIsAnnouncedByTheRunningTask) {
  bool first = true;
  auto late = makeFakeItem(2);
  list.changed.connect([&] {
    // Only the first "changed" adds an item; otherwise the notification posted from here would add
    // again.
    if (std::exchange(first, false)) {
      list.beginUpdate();
      list.add(late);
      list.endUpdate();
    }
  });
  list.add(makeFakeItem(1));
  drain();  // the listener's notification is posted from the first one
  // The running task works out its additions after its "changed" listeners have returned, so it
  // already includes item 2. The second task finds nothing new and says only "changed".
  EXPECT_EQ(announced(), Events({"changed", "added 1", "added 2", "changed"}));
}

TEST_F(DeviceListTest, ATaskThatFindsABracketInProgressAnnouncesOnlyChanged) {
  std::promise<void> release = blockLoop();
  // Two notifications are queued; a change inside an open bracket then keeps
  // them from announcing anything but changed.
  list.add(makeFakeItem(1));
  list.add(makeFakeItem(2));
  list.beginUpdate();
  list.add(makeFakeItem(3));
  release.set_value();
  EXPECT_EQ(announced(), Events({"changed", "changed"}));
  // Closing the bracket posts one more notification, which catches up on all three additions,
  // including the two made before the bracket.
  list.endUpdate();
  EXPECT_EQ(announced(), Events({"changed", "added 1", "added 2", "added 3"}));
}

TEST_F(DeviceListTest, ChangesWhileTheLoopIsBusyWaitInAFewNotifications) {
  std::promise<void> release = blockLoop();
  // These 400 changes and the one below could each post a notification; the test accepts 16 at
  // most.
  for (uint32_t serialNumber = 1; serialNumber <= 200; ++serialNumber) {
    auto item = makeFakeItem(serialNumber);
    list.add(item);
    list.remove(item);
  }
  list.add(makeFakeItem(20'000));
  release.set_value();
  const Events events = announced();
  const auto notifications = std::count(events.begin(), events.end(), "changed");
  EXPECT_LE(notifications, 16);
  // Nothing but the one item that stayed, once.
  EXPECT_EQ(std::count(events.begin(), events.end(), "added 20000"), 1);
  // Each event is either a "changed" or the single addition, so none of the 200 short-lived items
  // was mentioned.
  EXPECT_EQ(events.size(), static_cast<size_t>(notifications) + 1);
}

TEST_F(DeviceListTest, WaitForPendingCountsOnlyLaterAdditions) {
  list.add(makeFakeItem(1));
  const auto start = std::chrono::steady_clock::now();
  std::thread adder([&] {
    std::this_thread::sleep_for(50ms);
    list.add(makeFakeItem(2));
    list.add(makeFakeItem(3));
  });
  // The limit of 30 s lies above the 20 s checked below, so a wait that ran out its time instead
  // of counting two additions would fail.
  list.waitForPending(2, 30.0);
  const auto waited = std::chrono::steady_clock::now() - start;
  adder.join();
  EXPECT_EQ(list.getCount(), 3u);
  EXPECT_LT(waited, 20s);
}

TEST_F(DeviceListTest, WaitForPendingEndsAtItsTimeLimit) {
  list.add(makeFakeItem(1));
  const auto start = std::chrono::steady_clock::now();
  list.waitForPending(1, 0.2);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 190ms);
  EXPECT_LT(waited, 20s);
  // A wait that is over is not counted down any more.
  list.add(makeFakeItem(2));
  // A count of 0 needs no addition; if the call waited all the same, the test would hang here for
  // 100 s.
  list.waitForPending(0, 100.0);
}

TEST_F(DeviceListTest, HotplugFlagStartsOff) {
  EXPECT_FALSE(list.getUsbHotplugDetectEnabled());
  list.setUsbHotplugDetectEnabled(true);
  EXPECT_TRUE(list.getUsbHotplugDetectEnabled());
}

TEST_F(DeviceListTest, ConcurrentChangesEndAnnouncedExactlyAsListed) {
  std::vector<std::thread> threads;
  for (uint32_t thread = 0; thread < 4; ++thread) {
    threads.emplace_back([this, thread] {
      for (uint32_t i = 0; i < 40; ++i) {
        // Serial numbers never collide: thread 0 uses 1 to 40, thread 1 uses 1001 to 1040, and so
        // on. Each thread removes its 20 items with even i, which leaves 4 * 20 = 80.
        auto item = makeFakeItem(thread * 1000 + i + 1);
        list.add(item);
        if (i % 2 == 0)
          list.remove(item);
        if (i % 10 == 0)
          (void)list.getBySerialNumber(item->getSerialNumber());
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  // Replay the announcements: what stays announced is what is listed.
  std::set<std::string> present;
  for (const std::string& event : announced()) {
    if (event.rfind("added ", 0) == 0) {
      // An insert that fails means that the item was announced twice without a removal between.
      EXPECT_TRUE(present.insert(event.substr(6)).second) << event;
    } else if (event.rfind("removed ", 0) == 0) {
      // Cuts out the serial number: in "removed 1005 1 0" it starts at 8 and the next space is at
      // 12, giving "1005". Erasing nothing would mean a removal without its addition.
      EXPECT_EQ(present.erase(event.substr(8, event.find(' ', 8) - 8)), 1u) << event;
    }
  }
  std::set<std::string> listed;
  for (uint32_t i = 0; i < list.getCount(); ++i)
    listed.insert(std::to_string(list.getByIndex(i)->getSerialNumber()));
  EXPECT_EQ(present, listed);
  EXPECT_EQ(listed.size(), 80u);
}

// The item is still listed when the list is destroyed, and its signals fire afterwards. The list
// must have disconnected its handlers by then, or they would run on a destroyed object.
TEST(DeviceListLifetime, ItemsOutliveTheListSafely) {
  auto item = makeFakeItem(1);
  {
    EventLoop loop;
    loop.start();
    DeviceList list(loop);
    list.add(item);
    loop.stop();
  }
  // Nothing of the list is connected any more.
  item->setRemoved();
  EXPECT_TRUE(item->openOscilloscope(false));
  EXPECT_EQ(item->removed.num_slots(), 0u);
  EXPECT_EQ(item->canOpenChanged.num_slots(), 0u);
}

}  // namespace
