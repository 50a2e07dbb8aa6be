// A handler on one of the library's two I/O threads that announces a wait
// has a stand-in run the loop until the wait ends. Every handler here meets
// the others first, so that each holds its thread at once, and then waits
// for what only a later handler of the loop brings.

#include "messaging/frame.h"
#include "messaging/io_context.h"
#include "connection_support.h"

#include "support/meeting.h"
#include "support/threads.h"

#include <zorvan/nw.h>

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <vector>

using namespace Zorvan::Nw;
using namespace Zorvan::Test;

namespace {

constexpr auto kBound = std::chrono::seconds(20);

size_t loopThreads() {
  return threadsNamed("nw-iocontext-0") + threadsNamed("nw-iocontext-1") +
         threadsNamed("nw-stand-in");
}

class StandInThreadsTest : public testing::Test {
protected:
  void SetUp() override { zorvan_nw_init(); }
  void TearDown() override { zorvan_nw_fini(); }

  static IoContext& loop() { return *libraryIoContext(); }

  // Handlers that hold every I/O thread, each waiting (announced or not)
  // for what a handler posted after them brings; how many got it in time.
  static size_t waitersServed(size_t count, bool announced) {
    Meeting meeting(count);
    auto brought = std::make_shared<std::promise<void>>();
    std::shared_future<void> arrival = brought->get_future().share();
    std::vector<std::future<bool>> served;
    for (size_t index = 0; index < count; ++index) {
      auto result = std::make_shared<std::promise<bool>>();
      served.push_back(result->get_future());
      boost::asio::post(loop().context(), [&meeting, arrival, result, announced] {
        meeting.arriveAndWait(kBound);
        if (announced)
          zorvan_nw_thread_wait_begin();
        const bool came = arrival.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
        if (announced)
          zorvan_nw_thread_wait_end();
        result->set_value(came);
      });
    }
    boost::asio::post(loop().context(), [brought] { brought->set_value(); });
    size_t count_served = 0;
    for (std::future<bool>& one : served) {
      if (one.wait_for(kBound) != std::future_status::ready)
        endOnDeadlock("a waiting handler did not return");
      count_served += one.get() ? 1 : 0;
    }
    return count_served;
  }
};

TEST_F(StandInThreadsTest, HandlersThatAnnounceTheirWaitsKeepTheLoopGoing) {
  EXPECT_EQ(waitersServed(IoContext::threadCount, true), IoContext::threadCount);
  EXPECT_TRUE(eventually([] { return loopThreads() == IoContext::threadCount; }))
      << loopThreads() << " threads run the loop once nobody waits";
  EXPECT_EQ(loop().standInCount(), 0u);
}

// What the stand-ins are for: unannounced, the waits hold the loop until
// the first of them gives up.
TEST_F(StandInThreadsTest, UnannouncedWaitsHoldTheLoop) {
  EXPECT_LT(waitersServed(IoContext::threadCount, false), IoContext::threadCount);
}

TEST_F(StandInThreadsTest, NestedWaitsOfOneThreadHaveOneStandIn) {
  std::promise<void> outerBegun;
  std::promise<void> innerEnded;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  boost::asio::post(loop().context(), [&, released] {
    zorvan_nw_thread_wait_begin();
    zorvan_nw_thread_wait_begin();
    outerBegun.set_value();
    zorvan_nw_thread_wait_end();
    innerEnded.set_value();
    released.wait_for(kBound);
    zorvan_nw_thread_wait_end();
  });
  ASSERT_EQ(outerBegun.get_future().wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(loop().standInCount(), 1u);
  ASSERT_EQ(innerEnded.get_future().wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(loop().standInCount(), 1u) << "the inner end dismissed the outer wait's stand-in";
  release.set_value();
  EXPECT_TRUE(eventually([] { return loop().standInCount() == 0; }));
}

TEST_F(StandInThreadsTest, OffTheLoopAnAnnouncementDoesNothing) {
  zorvan_nw_thread_wait_begin();
  EXPECT_EQ(loop().standInCount(), 0u);
  zorvan_nw_thread_wait_end();
  // An end without a begin is as harmless.
  zorvan_nw_thread_wait_end();
  EXPECT_EQ(threadsNamed("nw-stand-in"), 0u);
}

// A stop while a stand-in runs, and a stand-in's own waits: the stop joins
// them all, and the library starts again with its two threads.
TEST_F(StandInThreadsTest, TheLastFiniJoinsTheStandIns) {
  std::promise<void> waiting;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  boost::asio::post(loop().context(), [&, released] {
    zorvan_nw_thread_wait_begin();
    waiting.set_value();
    released.wait_for(kBound);
    zorvan_nw_thread_wait_end();
  });
  ASSERT_EQ(waiting.get_future().wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(loop().standInCount(), 1u);
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.set_value();
  });
  zorvan_nw_fini();
  releaser.join();
  EXPECT_EQ(threadsNamed("nw-stand-in"), 0u);
  zorvan_nw_init();
  EXPECT_TRUE(eventually([] { return loopThreads() == IoContext::threadCount; }));
}

}  // namespace
