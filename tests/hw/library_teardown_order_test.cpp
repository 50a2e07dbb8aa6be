#include "core/abstract_ref_count_object.h"
#include "core/event_loop.h"
#include "core/handle_list.h"
#include "library/library_context.h"
#include "support/gate.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

// The teardown stops the event loop, running what was posted before, before
// the handle list goes: an erasure queued behind a busy task reaches the
// list alive. Here the loop is held from before the erasure is queued until
// its stop has begun, wherever the teardown begins it, so the erasure comes
// last of all that may run before the stop.
TEST(LibraryTeardownOrder, AnErasureQueuedOnTheEventLoopRunsBeforeTheHandleListGoes) {
  auto context = std::make_unique<LibraryContext>();
  EventLoop& loop = context->getEventLoop();
  const auto holding = std::make_shared<Gate>();
  loop.post([&loop, holding] {
    holding->open();
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!loop.isStopping() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(holding->waitFor(20s)) << "the event loop never ran the holding task";

  const auto destroyedOnTheLoop = std::make_shared<std::atomic<int>>(-1);
  {
    const auto object = std::make_shared<AbstractRefCountObject>();
    object->destroyed.connect(
        [destroyedOnTheLoop] { destroyedOnTheLoop->store(EventLoop::isAnyLoopThread() ? 1 : 0); });
    ASSERT_NE(context->getHandleList().add(object), 0u);
    // Its erasure queues behind the holding task.
    object->setRemoved();
  }
  expectReturnsWithin(60s, [&] { context.reset(); }, "the teardown with an erasure queued");
  EXPECT_EQ(destroyedOnTheLoop->load(), 1)
      << "the handle list went (with the removed object) before the event loop ran its erasure";
}

}  // namespace
