#include "api/call.h"
#include "combined/oscilloscope_combiner.h"
#include "core/event_loop.h"
#include "core/event_object.h"
#include "core/handle_list.h"
#include "library/library_context.h"
#include "library/library_lifetime.h"
#include "list/demo_serial_set.h"
#include "network/zvip_manager.h"
#include "usb/usb_scanner.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/resource.h>
#include <thread>

using namespace Zorvan;

namespace {

const std::array<uint8_t, 22> kConfig = {0x7E, 0xA6, 0x0B, 0x07, 0x64, 0x23, 0xBA, 0x31,
                                         0x00, 0x00, 0x02, 0x00, 0x80, 0xD0, 0xC6, 0x23,
                                         0x04, 0x02, 0x01, 0x43, 0x3B, 0x80};

// Threads of this process that have not returned yet; a thread leaves the
// list when it returns, joined or not.
size_t runningThreadCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// Every test starts and ends with the library finalised.
class Library : public testing::Test {
protected:
  void SetUp() override { ASSERT_FALSE(zorvan_hw_is_initialized()); }
  void TearDown() override {
    while (zorvan_hw_is_initialized())
      zorvan_hw_fini();
    wait_for_deferred_context_destruction();
  }
};

TEST_F(Library, VersionRecordIsStaticAndSetsNoStatus) {
  set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
  const zorvan_version* before = zorvan_hw_get_version();
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->version, 0x0001000700050001u);
  EXPECT_STREQ(before->extra, "");
  zorvan_hw_init();
  EXPECT_EQ(zorvan_hw_get_version(), before);
  zorvan_hw_fini();
  EXPECT_EQ(zorvan_hw_get_version(), before);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_INVALID_VALUE);
}

TEST_F(Library, ConfigurationRecordFillsWhatTheBufferHolds) {
  std::array<uint8_t, 40> buffer;
  buffer.fill(0xEE);
  EXPECT_EQ(zorvan_hw_get_config(buffer.data(), 10), 22u);
  EXPECT_TRUE(std::equal(kConfig.begin(), kConfig.begin() + 10, buffer.begin()));
  EXPECT_EQ(buffer[10], 0xEE);

  buffer.fill(0xEE);
  EXPECT_EQ(zorvan_hw_get_config(buffer.data(), 40), 22u);
  EXPECT_TRUE(std::equal(kConfig.begin(), kConfig.end(), buffer.begin()));
  for (size_t i = 22; i < buffer.size(); ++i)
    EXPECT_EQ(buffer[i], 0xEE);

  buffer.fill(0xEE);
  EXPECT_EQ(zorvan_hw_get_config(nullptr, 40), 22u);
  EXPECT_EQ(zorvan_hw_get_config(buffer.data(), 0), 22u);
  EXPECT_EQ(buffer[0], 0xEE);
}

TEST_F(Library, InitIsCountedAndTheSameContextServesAllCalls) {
  EXPECT_EQ(get_library_context(), nullptr);
  zorvan_hw_init();
  const std::shared_ptr<LibraryContext> first = get_library_context();
  ASSERT_NE(first, nullptr);
  zorvan_hw_init();
  EXPECT_EQ(get_library_context(), first);
  zorvan_hw_fini();
  EXPECT_TRUE(zorvan_hw_is_initialized());
  EXPECT_EQ(get_library_context(), first);
  zorvan_hw_fini();
  EXPECT_FALSE(zorvan_hw_is_initialized());
  EXPECT_EQ(get_library_context(), nullptr);
}

TEST_F(Library, AnUnmatchedFiniLeavesTheLibraryUsable) {
  zorvan_hw_fini();
  zorvan_hw_fini();
  EXPECT_FALSE(zorvan_hw_is_initialized());
  zorvan_hw_init();
  EXPECT_TRUE(zorvan_hw_is_initialized());
  zorvan_hw_fini();
  EXPECT_FALSE(zorvan_hw_is_initialized());
}

TEST_F(Library, TheContextsMembersAreReachable) {
  zorvan_hw_init();
  const std::shared_ptr<LibraryContext> context = get_library_context();
  // No instrument model is registered yet: a rescan finds nothing to wait for.
  EXPECT_EQ(context->getUSBScanner().update(), 0u);
  EXPECT_EQ(context->getZVIPManager().getServers().getCount(), 0u);
  EXPECT_EQ(context->getZVIPManager().getServers().getByIndex(0), nullptr);
  EXPECT_FALSE(context->getZVIPManager().getAutoDetectEnabled());
  context->getOscilloscopeCombiner().update();
  EXPECT_EQ(context->getDemoSerialSet().allocate(), 1u);
  zorvan_hw_fini();
}

TEST_F(Library, ANewContextAfterTheLastFini) {
  zorvan_hw_init();
  std::weak_ptr<LibraryContext> first = get_library_context();
  const uint32_t handle =
      get_library_context()->getHandleList().add(std::make_shared<EventObject>());
  ASSERT_NE(handle, 0u);
  zorvan_hw_fini();
  EXPECT_TRUE(first.expired());
  zorvan_hw_init();
  EXPECT_NE(get_library_context(), nullptr);
  EXPECT_EQ(zorvan_hw_object_get_interfaces(handle), 0u);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_INVALID_HANDLE);
  zorvan_hw_fini();
}

TEST_F(Library, ACallInFlightKeepsTheContextUntilItReturns) {
  zorvan_hw_init();
  std::promise<void> entered;
  std::promise<void> finalised;
  std::weak_ptr<LibraryContext> watched = get_library_context();
  std::thread call([&] {
    with_context([&](LibraryContext& context) {
      entered.set_value();
      finalised.get_future().wait();
      // The withdrawn context still works for this call.
      EXPECT_NE(context.getHandleList().add(std::make_shared<EventObject>()), 0u);
    });
    EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS);
  });
  entered.get_future().wait();
  zorvan_hw_fini();
  EXPECT_FALSE(zorvan_hw_is_initialized());
  EXPECT_FALSE(watched.expired());
  finalised.set_value();
  call.join();
  EXPECT_TRUE(watched.expired());
  zorvan_hw_object_close(1);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
}

// The next init builds its context at once: it does not wait for a call
// that still holds the context of the last fini, however long that call
// takes.
TEST_F(Library, AnInitDoesNotWaitForACallThatHoldsTheLastContext) {
  zorvan_hw_init();
  std::weak_ptr<LibraryContext> withdrawn = get_library_context();
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> callReturned{false};
  std::thread call([&, released] {
    with_context([&](LibraryContext&) {
      entered.set_value();
      (void)released.wait_for(std::chrono::seconds(60));
    });
    callReturned = true;
  });
  entered.get_future().wait();
  zorvan_hw_fini();
  std::atomic<bool> initReturnedWhileHeld{false};
  std::promise<void> initReturned;
  std::thread init([&] {
    zorvan_hw_init();
    initReturnedWhileHeld = !callReturned;
    initReturned.set_value();
  });
  // Far above building a context on a loaded machine, below the call's hold.
  const bool prompt =
    initReturned.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  release.set_value();
  call.join();
  init.join();
  EXPECT_TRUE(prompt) << "the init waited for the call";
  EXPECT_TRUE(initReturnedWhileHeld);
  EXPECT_TRUE(withdrawn.expired());
  EXPECT_TRUE(zorvan_hw_is_initialized());
  zorvan_hw_fini();
}

TEST_F(Library, TheLastReferenceMayGoOnTheEventLoopThread) {
  zorvan_hw_init();
  std::shared_ptr<LibraryContext> context = get_library_context();
  std::weak_ptr<LibraryContext> watched = context;
  std::promise<void> finalised;
  std::shared_future<void> finalisedFuture = finalised.get_future().share();
  std::promise<bool> droppedOnLoop;
  context->getEventLoop().post([&, context]() mutable {
    finalisedFuture.wait();
    const bool onLoopThread = context->getEventLoop().isLoopThread();
    context.reset();  // the last reference
    droppedOnLoop.set_value(onLoopThread);
  });
  context.reset();
  zorvan_hw_fini();
  finalised.set_value();
  EXPECT_TRUE(droppedOnLoop.get_future().get());
  wait_for_deferred_context_destruction();
  EXPECT_TRUE(watched.expired());
  // The library starts again as usual.
  zorvan_hw_init();
  EXPECT_TRUE(zorvan_hw_is_initialized());
  zorvan_hw_fini();
}

TEST_F(Library, ACallbackMayAskAboutTheLibraryWhileTheLastFiniStopsItsLoop) {
  zorvan_hw_init();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> answer{-1};
  get_library_context()->getEventLoop().post([&, released] {
    released.wait();
    answer = zorvan_hw_is_initialized() ? 1 : 0;
  });
  // Let the fini below reach the loop's stop before the task asks.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.set_value();
  });
  zorvan_hw_fini();
  releaser.join();
  EXPECT_EQ(answer.load(), 0);
}

// The lowest descriptor number that is free; with the limit set to it, no
// further descriptor can be opened.
int lowestFreeDescriptor() {
  int fd = 0;
  while (fcntl(fd, F_GETFD) != -1)
    ++fd;
  return fd;
}

TEST_F(Library, AFailedStartLeavesNoTraceAndALaterInitWorks) {
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  rlimit lowered = original;
  lowered.rlim_cur = static_cast<rlim_t>(lowestFreeDescriptor());
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  zorvan_hw_init();
  const bool initialisedWithoutDescriptors = zorvan_hw_is_initialized();
  const bool publishedWithoutDescriptors = get_library_context() != nullptr;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);

  EXPECT_FALSE(initialisedWithoutDescriptors);
  EXPECT_FALSE(publishedWithoutDescriptors);
  zorvan_hw_object_close(1);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
  // The count went back to 0: one init and one fini make a full cycle.
  zorvan_hw_init();
  EXPECT_TRUE(zorvan_hw_is_initialized());
  EXPECT_NE(get_library_context(), nullptr);
  zorvan_hw_fini();
  EXPECT_FALSE(zorvan_hw_is_initialized());
}

TEST_F(Library, ConcurrentInitAndFiniBalance) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 20; ++i) {
        zorvan_hw_init();
        zorvan_hw_object_is_removed(1);
        zorvan_hw_fini();
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_FALSE(zorvan_hw_is_initialized());
  EXPECT_EQ(get_library_context(), nullptr);
}

TEST_F(Library, FinishedDeferredDestructionsAreJoined) {
  for (int round = 0; round < 6; ++round) {
    const size_t threadsBefore = runningThreadCount();
    zorvan_hw_init();
    std::shared_ptr<LibraryContext> context = get_library_context();
    std::promise<void> finalised;
    std::shared_future<void> finalisedFuture = finalised.get_future().share();
    std::promise<void> dropped;
    context->getEventLoop().post([context, finalisedFuture, &dropped]() mutable {
      finalisedFuture.wait();
      context.reset();  // the last reference: destroyed on a thread of its own
      dropped.set_value();
    });
    context.reset();
    zorvan_hw_fini();
    finalised.set_value();
    dropped.get_future().wait();
    // Waits until every thread the round started has returned, the
    // destruction's among them (it still runs other libraries' fini after
    // libzorvan-usb's), so that the next hand-off finds it finished.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (runningThreadCount() > threadsBefore && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Each hand-off joins the earlier ones that have finished, and each round
  // waited for its destruction to finish: only the latest is unjoined.
  EXPECT_EQ(deferred_destruction_thread_count(), 1u);
}

}  // namespace
