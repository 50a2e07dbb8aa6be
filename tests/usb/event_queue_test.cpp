/*
 * Checks a queue that runs a handler on its own thread: entries arrive in push order, stopping
 * drops those that have not started, and the last owner may go while a handler runs. Gates hold a
 * handler at a known point where a test needs to stop or push during a running entry.
 */
#include "event_queue.h"

#include "support/gate.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

using Zorvan::Usb::EventQueue;
using Zorvan::Test::currentThreadName;
using Zorvan::Test::Gate;
using namespace std::chrono_literals;

TEST(UsbEventQueue, DeliversInOrderOnItsNamedThread) {
  std::vector<int> seen;
  std::string threadName;
  Gate done;
  auto queue = std::make_shared<EventQueue<int>>([&](const int& value) {
    if (value < 0) {
      threadName = currentThreadName();
      done.open();
      return;
    }
    seen.push_back(value);
  });
  for (int i = 0; i < 100; ++i)
    queue->push(i);
  queue->start("queue-under-test");
  // Entries pushed before start are kept. As -1 is last in order, its arrival means that the other
  // 100 were handled.
  queue->push(-1);
  done.wait();
  queue->stopAndWait();
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(seen[i], i);
  // Linux limits a thread name to 15 characters, so the last one is cut.
  EXPECT_EQ(threadName, "queue-under-tes");
}

TEST(UsbEventQueue, StopFinishesTheCurrentEntryAndDropsTheRest) {
  Gate entered, release;
  std::vector<int> seen;
  auto queue = std::make_shared<EventQueue<int>>([&](const int& value) {
    if (value == 1) {
      entered.open();
      release.wait();
    }
    seen.push_back(value);
  });
  queue->start("q");
  queue->push(1);
  queue->push(2);
  entered.wait();
  // The handler is still held in entry 1, so 2 is waiting when stop comes and 3 arrives after it;
  // neither may run.
  queue->stop();
  queue->push(3);
  release.open();
  queue->stopAndWait();
  EXPECT_EQ(seen, std::vector<int>{1});
}

TEST(UsbEventQueue, StopAndWaitReturnsOnlyAfterTheRunningHandler) {
  Gate entered, release;
  std::atomic<bool> handlerFinished{false};
  auto queue = std::make_shared<EventQueue<int>>([&](const int&) {
    entered.open();
    release.wait();
    handlerFinished = true;
  });
  queue->start("q");
  queue->push(0);
  entered.wait();
  auto finishedWhenStopReturned = std::async(std::launch::async, [&] {
    queue->stopAndWait();
    return handlerFinished.load();
  });
  EXPECT_EQ(finishedWhenStopReturned.wait_for(50ms), std::future_status::timeout);
  release.open();
  EXPECT_TRUE(finishedWhenStopReturned.get());
}

TEST(UsbEventQueue, AHandlerMayStopItsOwnQueueAndOutliveItsOwner) {
  Gate entered, release, finished;
  std::shared_ptr<EventQueue<int>> queue;
  std::vector<int> seen;
  queue = std::make_shared<EventQueue<int>>([&](const int& value) {
    seen.push_back(value);
    entered.open();
    release.wait();
    queue->stopAndWait();  // on its own thread: must not wait for itself
    queue.reset();         // the last owner goes while the handler runs
    finished.open();
  });
  queue->start("q");
  queue->push(7);
  queue->push(8);
  entered.wait();
  // The handler resets queue, so it is let go only after this thread has finished using that
  // pointer.
  release.open();
  finished.wait();
  EXPECT_EQ(seen, std::vector<int>{7});
}

TEST(UsbEventQueue, StartNeedsASharedOwner) {
  EventQueue<int> unowned([](const int&) {});
  // This is the exception shared_from_this throws on an object that no shared_ptr owns.
  EXPECT_THROW(unowned.start("q"), std::bad_weak_ptr);
}
