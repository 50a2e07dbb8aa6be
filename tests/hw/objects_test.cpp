/*
 * Checks the base classes for shared and for plain objects: the signals for removal and
 * destruction, the event callback of EventObject, and tracked connections. Two rules run through
 * the tests. Removal is reported once however often or from wherever it is requested, and
 * replacing a callback or destroying an observer waits for a call still running on another thread.
 * The threaded tests hold such a call open with promises or gates and look whether the other side
 * gets ahead of it.
 */
#include "core/abstract_ref_count_object.h"
#include "core/event_object.h"
#include "core/object.h"
#include "support/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan;

namespace {

struct Delivery {
  Event event;
  uint32_t value;
  // Lets whole lists of deliveries be compared, so a surplus event fails a test as much as a
  // missing one.
  bool operator==(const Delivery&) const = default;
};

TEST(AbstractRefCountObject, RemovalHappensOnce) {
  auto object = std::make_shared<AbstractRefCountObject>();
  int emitted = 0;
  object->removed.connect([&] { ++emitted; });
  EXPECT_FALSE(object->isRemoved());
  object->setRemoved();
  object->setRemoved();
  EXPECT_TRUE(object->isRemoved());
  EXPECT_EQ(emitted, 1);
}

TEST(AbstractRefCountObject, ConcurrentRemovalsEmitOnce) {
  auto object = std::make_shared<AbstractRefCountObject>();
  std::atomic<int> emitted{0};
  object->removed.connect([&] { ++emitted; });
  std::vector<std::thread> threads;
  // Eight threads race for the same removal, so testing the flag and setting it must be one step;
  // otherwise two of them could both emit.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { object->setRemoved(); });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(emitted.load(), 1);
}

TEST(AbstractRefCountObject, DestructionEmitsDestroyed) {
  int destroyed = 0;
  {
    auto object = std::make_shared<AbstractRefCountObject>();
    object->destroyed.connect([&] { ++destroyed; });
    EXPECT_EQ(object->shared_from_this(), object);
  }
  // The only owner went out of scope above. The slot counts into a variable outside that scope,
  // which is still alive when the destructor emits.
  EXPECT_EQ(destroyed, 1);
}

TEST(EventObject, RemovalFiresEventOneBeforeAnyOtherSlot) {
  auto object = std::make_shared<EventObject>();
  std::vector<std::string> order;
  // Connected before the callback is set, and yet it must run after the event. The second
  // setRemoved adds nothing to the order.
  object->removed.connect([&] { order.push_back("other slot"); });
  object->setEventCallback([&](Event event, uint32_t value) {
    order.push_back("event " + std::to_string(static_cast<uint32_t>(event)) + "/" +
                    std::to_string(value));
  });
  object->setRemoved();
  object->setRemoved();
  EXPECT_EQ(order, std::vector<std::string>({"event 1/0", "other slot"}));
}

TEST(EventObject, EventsReachTheCurrentCallbackOnly) {
  auto object = std::make_shared<EventObject>();
  object->fireEvent(Event::DataReady, 0);  // no callback: nothing happens
  std::vector<Delivery> first;
  std::vector<Delivery> second;
  object->setEventCallback([&](Event event, uint32_t value) { first.push_back({event, value}); });
  object->fireEvent(Event::EarthLockError, 3);
  object->setEventCallback([&](Event event, uint32_t value) { second.push_back({event, value}); });
  object->fireEvent(Event::Triggered, 0);
  object->setEventCallback({});
  object->fireEvent(Event::DataOverflow, 0);
  EXPECT_EQ(first, std::vector<Delivery>({{Event::EarthLockError, 3}}));
  EXPECT_EQ(second, std::vector<Delivery>({{Event::Triggered, 0}}));
}

TEST(EventObject, ReplacingTheCallbackWaitsForARunningDelivery) {
  auto object = std::make_shared<EventObject>();
  std::promise<void> delivering;
  std::promise<void> release;
  std::atomic<bool> deliveryDone{false};
  object->setEventCallback([&](Event, uint32_t) {
    delivering.set_value();
    release.get_future().wait();
    deliveryDone = true;
  });
  std::thread firing([&] { object->fireEvent(Event::DataReady, 0); });
  // Makes sure that the callback is running before the replacement starts; otherwise it could be
  // replaced before the event fires.
  delivering.get_future().wait();
  std::atomic<bool> replaced{false};
  std::thread replacing([&] {
    object->setEventCallback({});
    replaced = true;
  });
  // Gives the replacing thread time to return too early. It must still be waiting, because the
  // delivery cannot end before release is set.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(replaced);
  release.set_value();
  replacing.join();
  firing.join();
  EXPECT_TRUE(deliveryDone);
  EXPECT_TRUE(replaced);
}

// A replacement from inside the callback must not wait for the running delivery, as one from
// another thread does, since it would wait for itself.
TEST(EventObject, ACallbackMayReplaceItselfWhileRunning) {
  auto object = std::make_shared<EventObject>();
  auto token = std::make_shared<std::string>("first callback's state");
  std::vector<std::string> seen;
  object->setEventCallback([&, token](Event, uint32_t) {
    object->setEventCallback([&](Event, uint32_t) { seen.push_back("second"); });
    // Still alive although it has just been replaced.
    seen.push_back(*token);
    // Fired from within the first call, this already goes to the new callback, which is why
    // "second" follows the first callback's text.
    object->fireEvent(Event::DataReady, 0);
  });
  std::weak_ptr<std::string> watch = token;
  // The callable now holds the only reference to the string, so the weak pointer shows when the
  // callable is destroyed.
  token.reset();
  object->fireEvent(Event::DataReady, 0);
  EXPECT_EQ(seen, std::vector<std::string>({"first callback's state", "second"}));
  // The replaced callable is gone once its call has returned.
  EXPECT_TRUE(watch.expired());
}

class Hardware : public Object {
public:
  // Disconnecting in the derived destructor stops the slots while notifications still exists; in
  // the base destructor it would already be gone.
  ~Hardware() override { disconnectAll(); }
  void observe(Object& other) {
    connectTracked(other.removed, [this] { ++notifications; });
  }
  std::atomic<int> notifications{0};
};

TEST(Object, RemovalOnceAndNotifyRemovedWithoutTheFlag) {
  Hardware hardware;
  int emitted = 0;
  hardware.removed.connect([&] { ++emitted; });
  hardware.notifyRemoved();
  EXPECT_FALSE(hardware.isRemoved());
  EXPECT_EQ(emitted, 1);
  hardware.setRemoved();
  hardware.setRemoved();
  EXPECT_TRUE(hardware.isRemoved());
  // One emission came from notifyRemoved, which leaves the flag alone, and one from the first
  // setRemoved. The second setRemoved found the flag set.
  EXPECT_EQ(emitted, 2);
}

// An observer whose slot writes a member of its own once released.
class SlowObserver : public Object {
public:
  SlowObserver(Zorvan::Test::Gate& inside, Zorvan::Test::Gate& mayLeave) : m_inside(inside), m_mayLeave(mayLeave) {}
  // Has to happen here, before the vector that the slot writes to is destroyed. This is the call
  // in which the destruction waits.
  ~SlowObserver() override { disconnectAll(); }
  void observe(Object& other) {
    connectTracked(other.removed, [this] {
      m_inside.open();
      // The limit keeps a failing test from hanging for good.
      EXPECT_TRUE(m_mayLeave.waitFor(std::chrono::seconds(60)));
      notifications.push_back(1);
    });
  }
  // A vector and not a counter, so that a write after the destruction would touch freed memory.
  std::vector<int> notifications;

private:
  Zorvan::Test::Gate& m_inside;
  Zorvan::Test::Gate& m_mayLeave;
};

// The observer is destroyed on one thread while its slot runs on another:
// the destruction waits for the slot, which would otherwise write into a
// freed object.
TEST(Object, DestructionWaitsForATrackedSlotRunningOnAnotherThread) {
  Zorvan::Test::Gate inside;
  Zorvan::Test::Gate mayLeave;
  Zorvan::Test::Gate destroyed;
  Object member;
  auto* observer = new SlowObserver(inside, mayLeave);
  observer->observe(member);
  std::thread emitter([&member] { member.notifyRemoved(); });
  // From here on the slot is known to be running, so the deletion below meets it in the middle.
  ASSERT_TRUE(inside.waitFor(std::chrono::seconds(60)));
  std::thread destroyer([observer, &destroyed] {
    delete observer;
    destroyed.open();
  });
  // Without the wait the destruction is over long before this.
  const bool destroyedWhileInside = destroyed.waitFor(std::chrono::milliseconds(200));
  // Must be opened before the joins, as the slot waits for it and the destroyer waits for the
  // slot.
  mayLeave.open();
  destroyer.join();
  emitter.join();
  EXPECT_FALSE(destroyedWhileInside);
}

TEST(Object, TrackedConnectionsEndWithTheObserver) {
  Hardware member;
  int destroyed = 0;
  {
    Hardware combined;
    combined.observe(member);
    combined.destroyed.connect([&] { ++destroyed; });
    member.notifyRemoved();
    EXPECT_EQ(combined.notifications.load(), 1);
    // One slot while the observer lives and none after its scope, so the connection itself is gone
    // and not merely ignored.
    EXPECT_EQ(member.removed.num_slots(), 1u);
  }
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(member.removed.num_slots(), 0u);
  member.setRemoved();  // reaches no destroyed observer
}

}  // namespace
