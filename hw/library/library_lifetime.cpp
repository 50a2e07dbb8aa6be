#include "library/library_lifetime.h"

#include "core/counted_delivery.h"
#include "core/deferred_destructions.h"
#include "core/event_loop.h"
#include "library/library_context.h"
#include "reference_count.h"
#include "shared_slot.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Zorvan {
namespace {

// How long an init, or the process's exit, waits for the teardowns that
// earlier finis handed to threads of their own. Such a teardown ends once
// the deliveries it waits for have returned; the bound only keeps a caller
// that holds one itself from waiting for ever.
constexpr std::chrono::seconds kHandedOverTeardownWait{30};

// What a handed-over teardown reaches here is never destroyed: should
// exit's wait for it reach its bound, it still runs while exit destroys the
// process's statics.
struct HandedOver {
  std::mutex mutex;
  std::condition_variable done;
  // Teardowns handed to threads of their own and not yet done.
  size_t count = 0;
  DeferredDestructions threads;
};
HandedOver& g_handedOver = *new HandedOver;
std::mutex g_initMutex;
ReferenceCount g_initCount;
// Defined last so that unloading the library releases it first.
SharedSlot<LibraryContext> g_context;

void noteHandedOver(int change) noexcept {
  std::lock_guard lock(g_handedOver.mutex);
  if (change > 0)
    ++g_handedOver.count;
  else if (g_handedOver.count != 0)
    --g_handedOver.count;
  if (g_handedOver.count == 0)
    g_handedOver.done.notify_all();
}

// A teardown handed over by the last fini still holds devices that the new
// context must find free: the init waits for it. A context still held by
// another thread's call (an update, a connect) is no such teardown: its
// call may last long, and the context it builds does not wait for it. A
// thread that a handed-over teardown may be waiting for (an event loop's,
// one inside a delivery) does not wait either: it starts at once. True
// when none is left.
bool waitForHandedOverTeardowns() noexcept {
  if (EventLoop::isAnyLoopThread() || CountedDelivery::isDeliveringHere())
    return false;
  std::unique_lock lock(g_handedOver.mutex);
  return g_handedOver.done.wait_for(lock, kHandedOverTeardownWait,
                                    [] { return g_handedOver.count == 0; });
}

// Exit destroys the statics of every library, their own and those made
// later on first use alike, the newest first, and a teardown still under
// way uses them. Registered as each teardown is handed over, after every
// static it can reach has been made, this runs before the first of them
// goes. A teardown that ended in time is joined; one that did not is left
// to the end of the process.
void waitAtExit() noexcept {
  if (waitForHandedOverTeardowns())
    g_handedOver.threads.joinAll();
}

// The last reference can be dropped on the context's own event loop thread
// (a caller's callback inside an export while another thread finalises);
// stopping the loop there would join the thread from itself. It can also
// go inside a delivery on a driver's thread (a callback that finalises, or
// one inside an export while another thread does): that delivery still
// holds its device, which must be closed before libzorvan-usb stops, and
// the teardown cannot wait for a delivery on its own thread. Both hand the
// teardown to a thread of its own, which waits for them. Counted before
// the handing over, so that an init after this returns sees it.
void destroyContext(LibraryContext* context) noexcept {
  if (context->getEventLoop().isLoopThread() || CountedDelivery::isDeliveringHere()) {
    noteHandedOver(+1);
    std::atexit(&waitAtExit);
    g_handedOver.threads.destroyOnOwnThread([context] {
      delete context;
      noteHandedOver(-1);
    });
  } else {
    delete context;
  }
}

}  // namespace

void initialize_library() noexcept {
  // Outside the init mutex: a teardown may run a callback that asks
  // zorvan_hw_is_initialized.
  waitForHandedOverTeardowns();
  std::lock_guard lock(g_initMutex);
  if (!g_initCount.acquire())
    return;
  try {
    g_context.store(std::shared_ptr<LibraryContext>(new LibraryContext, destroyContext));
  } catch (...) {
    g_initCount.release();
  }
}

void finalize_library() noexcept {
  std::shared_ptr<LibraryContext> withdrawn;
  {
    std::lock_guard lock(g_initMutex);
    if (g_initCount.release())
      withdrawn = g_context.exchange(nullptr);
  }
  // Before returning, wherever it is called, also when a call in progress
  // keeps the context from going now: no callback of the caller begins
  // once the last fini has returned, and, unless it is made inside one,
  // none runs any more, so that the caller may free what they use.
  if (withdrawn) {
    withdrawn->withdraw();
    withdrawn->waitForCallerCallbacks();
  }
  // Destroyed outside the init mutex: stopping the event loop waits for the
  // task it is running, and that task may be a caller's callback that asks
  // zorvan_hw_is_initialized.
  withdrawn.reset();
}

bool is_library_initialized() noexcept {
  std::lock_guard lock(g_initMutex);
  return g_initCount.value() != 0;
}

void wait_for_deferred_context_destruction() noexcept { g_handedOver.threads.joinAll(); }

size_t deferred_destruction_thread_count() noexcept { return g_handedOver.threads.threadCount(); }

std::shared_ptr<LibraryContext> get_library_context() { return g_context.load(); }

}  // namespace Zorvan
