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
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Zorvan {
namespace {

// How long an init waits for the teardowns that earlier finis handed to
// threads of their own. Such a teardown ends once the deliveries it waits
// for have returned; the bound only keeps a caller that holds one itself
// from waiting for ever.
constexpr std::chrono::seconds kHandedOverTeardownWait{30};

DeferredDestructions g_contextDestructions;
std::mutex g_initMutex;
ReferenceCount g_initCount;
// Teardowns handed to threads of their own and not yet done.
std::mutex g_handedOverMutex;
std::condition_variable g_handedOverDone;
size_t g_handedOver = 0;
// Defined last so that unloading the library releases it first.
SharedSlot<LibraryContext> g_context;

void noteHandedOver(int change) noexcept {
  std::lock_guard lock(g_handedOverMutex);
  if (change > 0)
    ++g_handedOver;
  else if (g_handedOver != 0)
    --g_handedOver;
  if (g_handedOver == 0)
    g_handedOverDone.notify_all();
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
    g_contextDestructions.destroyOnOwnThread([context] {
      delete context;
      noteHandedOver(-1);
    });
  } else {
    delete context;
  }
}

// A teardown handed over by the last fini still holds devices that the new
// context must find free: the init waits for it. A context still held by
// another thread's call (an update, a connect) is no such teardown: its
// call may last long, and the context it builds does not wait for it. A
// thread that a handed-over teardown may be waiting for (an event loop's,
// one inside a delivery) does not wait either: it starts at once.
void waitForHandedOverTeardowns() noexcept {
  if (EventLoop::isAnyLoopThread() || CountedDelivery::isDeliveringHere())
    return;
  std::unique_lock lock(g_handedOverMutex);
  g_handedOverDone.wait_for(lock, kHandedOverTeardownWait, [] { return g_handedOver == 0; });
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
  // Destroyed outside the init mutex: stopping the event loop waits for the
  // task it is running, and that task may be a caller's callback that asks
  // zorvan_hw_is_initialized.
  withdrawn.reset();
}

bool is_library_initialized() noexcept {
  std::lock_guard lock(g_initMutex);
  return g_initCount.value() != 0;
}

void wait_for_deferred_context_destruction() noexcept { g_contextDestructions.joinAll(); }

size_t deferred_destruction_thread_count() noexcept { return g_contextDestructions.threadCount(); }

std::shared_ptr<LibraryContext> get_library_context() { return g_context.load(); }

}  // namespace Zorvan
