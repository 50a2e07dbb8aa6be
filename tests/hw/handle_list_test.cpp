#include "core/abstract_ref_count_object.h"
#include "core/event_loop.h"
#include "core/handle_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace Zorvan;

namespace {

using ObjectPtr = std::shared_ptr<AbstractRefCountObject>;

class HandleListTest : public testing::Test {
protected:
  HandleListTest() { loop.start(); }
  ~HandleListTest() override { loop.stop(); }

  // Runs everything posted so far (such as erasures of removed objects).
  void drainLoop() {
    std::promise<void> done;
    loop.post([&] { done.set_value(); });
    done.get_future().wait();
  }

  static ObjectPtr object() { return std::make_shared<AbstractRefCountObject>(); }

  EventLoop loop;
  HandleList handles{loop};
};

TEST_F(HandleListTest, HandlesCountUpAndContinueAfterAClose) {
  const ObjectPtr a = object(), b = object(), c = object(), d = object();
  EXPECT_EQ(handles.add(a), 1u);
  EXPECT_EQ(handles.add(b), 2u);
  EXPECT_EQ(handles.add(c), 3u);
  EXPECT_TRUE(handles.close(1));
  EXPECT_EQ(handles.add(d), 4u);
  EXPECT_EQ(*handles.get(2), b);
  EXPECT_EQ(*handles.get(4), d);
}

TEST_F(HandleListTest, EmptyReferencesAndHandleZero) {
  EXPECT_EQ(handles.add(nullptr), 0u);
  EXPECT_FALSE(handles.get(0).has_value());
  EXPECT_FALSE(handles.close(0));
  // A handle that was never issued: an answer without an object.
  ASSERT_TRUE(handles.get(77).has_value());
  EXPECT_EQ(*handles.get(77), nullptr);
  EXPECT_FALSE(handles.close(77));
}

// The library's contexts share their numbers: a list that shares them
// gives out none that another has given out, so a handle of one names
// nothing in the other.
TEST_F(HandleListTest, ListsSharingNumbersGiveOutEachNumberOnce) {
  const auto numbers = std::make_shared<HandleNumbers>();
  HandleList first(loop, numbers);
  HandleList second(loop, numbers);
  const ObjectPtr a = object(), b = object(), c = object();
  EXPECT_EQ(first.add(a), 1u);
  EXPECT_EQ(second.add(b), 2u);
  EXPECT_EQ(first.add(c), 3u);
  EXPECT_EQ(*second.get(1), nullptr);
  EXPECT_EQ(*first.get(2), nullptr);
}

TEST_F(HandleListTest, TheSameObjectKeepsItsHandleWithAUseCount) {
  const ObjectPtr a = object();
  const uint32_t handle = handles.add(a);
  EXPECT_EQ(handles.add(a), handle);
  EXPECT_EQ(a.use_count(), 2);  // one entry, whatever its use count
  EXPECT_TRUE(handles.close(handle));
  EXPECT_EQ(*handles.get(handle), a);
  EXPECT_TRUE(handles.close(handle));
  EXPECT_EQ(*handles.get(handle), nullptr);
  EXPECT_FALSE(handles.close(handle));
  EXPECT_EQ(a.use_count(), 1);
}

TEST_F(HandleListTest, NumberingWrapsSkippingZeroAndOpenHandles) {
  const ObjectPtr low = object();
  EXPECT_EQ(handles.add(low), 1u);
  handles.setNextHandle(0xFFFFFFFEu);
  const ObjectPtr a = object(), b = object(), c = object(), d = object();
  EXPECT_EQ(handles.add(a), 0xFFFFFFFEu);
  EXPECT_EQ(handles.add(b), 0xFFFFFFFFu);
  // 0 is never a handle and 1 is still open.
  EXPECT_EQ(handles.add(c), 2u);
  EXPECT_EQ(handles.add(d), 3u);
}

TEST_F(HandleListTest, AnEmptyListStartsAtOneAfterAWrapToZero) {
  handles.setNextHandle(0);
  EXPECT_EQ(handles.add(object()), 1u);
  EXPECT_EQ(handles.add(object()), 2u);
}

TEST_F(HandleListTest, ARemovedObjectsHandleIsErasedWhateverItsUseCount) {
  const ObjectPtr a = object(), b = object();
  const uint32_t handle = handles.add(a);
  handles.add(a);
  handles.add(a);
  const uint32_t other = handles.add(b);
  a->setRemoved();
  drainLoop();
  EXPECT_EQ(*handles.get(handle), nullptr);
  EXPECT_FALSE(handles.close(handle));
  EXPECT_EQ(a.use_count(), 1);
  EXPECT_EQ(*handles.get(other), b);
}

TEST_F(HandleListTest, AHandleTakenOnARemovedObjectNamesNothing) {
  const ObjectPtr a = object(), b = object();
  a->setRemoved();
  const uint32_t handle = handles.add(a);
  EXPECT_NE(handle, 0u);
  drainLoop();
  EXPECT_EQ(*handles.get(handle), nullptr);
  EXPECT_FALSE(handles.close(handle));
  EXPECT_EQ(a.use_count(), 1);
  EXPECT_EQ(handles.add(b), handle + 1);
}

TEST_F(HandleListTest, AClosedObjectsLaterRemovalLeavesTheListAlone) {
  const ObjectPtr a = object();
  const uint32_t handle = handles.add(a);
  EXPECT_TRUE(handles.close(handle));
  a->setRemoved();
  drainLoop();
  EXPECT_EQ(handles.add(object()), handle + 1);
}

// The object's destructor runs outside the list's mutex, both for the last
// close and for the erasure of a removed object: a destructor that looks
// handles up (as a driver thread inside a caller's callback may) must not
// deadlock.
class LooksUpHandlesWhenDestroyed : public AbstractRefCountObject {
public:
  LooksUpHandlesWhenDestroyed(HandleList& handles, uint32_t probe) : m_handles(handles), m_probe(probe) {}
  ~LooksUpHandlesWhenDestroyed() override {
    std::thread([this] { m_handles.get(m_probe); }).join();
  }

private:
  HandleList& m_handles;
  uint32_t m_probe;
};

TEST_F(HandleListTest, ObjectsAreDestroyedOutsideTheListsMutex) {
  const uint32_t closed =
      handles.add(std::make_shared<LooksUpHandlesWhenDestroyed>(handles, 1));
  EXPECT_TRUE(handles.close(closed));

  auto removed = std::make_shared<LooksUpHandlesWhenDestroyed>(handles, 1);
  handles.add(removed);
  removed->setRemoved();
  removed.reset();
  drainLoop();
}

TEST_F(HandleListTest, ConcurrentAddsHandOutDistinctHandles) {
  constexpr int kThreads = 4, kPerThread = 200;
  std::vector<std::vector<uint32_t>> issued(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i)
        issued[t].push_back(handles.add(object()));
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  std::set<uint32_t> all;
  for (const auto& list : issued)
    all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), size_t{kThreads * kPerThread});
  EXPECT_EQ(all.count(0), 0u);
}

}  // namespace
