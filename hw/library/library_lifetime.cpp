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

// How long an init waits for the contexts of earlier finis to be gone. A
// teardown ends once the calls and deliveries that hold its context have
// returned; the bound only keeps a caller that holds one itself (an export
// calling back into init) from waiting for ever.
constexpr std::chrono::seconds kEarlierTeardownWait{30};

DeferredDestructions g_contextDestructions;
std::mutex g_initMutex;
ReferenceCount g_initCount;
// Contexts withdrawn by a fini and not yet destroyed.
std::mutex g_withdrawnMutex;
std::condition_variable g_withdrawnGone;
size_t g_withdrawn = 0;
// Defined last so that unloading the library releases it first.
SharedSlot<LibraryContext> g_context;

void noteWithdrawn(int change) noexcept {
  std::lock_guard lock(g_withdrawnMutex);
  if (change > 0)
    ++g_withdrawn;
  else if (g_withdrawn != 0)
    --g_withdrawn;
  if (g_withdrawn == 0)
    g_withdrawnGone.notify_all();
}

void deleteContext(LibraryContext* context) noexcept {
  delete context;
  noteWithdrawn(-1);
}

// The last reference can be dropped on the context's own event loop thread
// (a caller's callback inside an export while another thread finalises);
// stopping the loop there would join the thread from itself. It can also
// go inside a delivery on a driver's thread (a callback that finalises, or
// one inside an export while another thread does): that delivery still
// holds its device, which must be closed before libzorvan-usb stops, and
// the teardown cannot wait for a delivery on its own thread. Both hand the
// teardown to a thread of its own, which waits for them.
void destroyContext(LibraryContext* context) noexcept {
  if (context->getEventLoop().isLoopThread() || CountedDelivery::isDeliveringHere())
    g_contextDestructions.destroyOnOwnThread([context] { deleteContext(context); });
  else
    deleteContext(context);
}

// A new context finds the instruments free only once the earlier ones are
// gone. A thread that such a teardown may be waiting for (an event loop's,
// one inside a delivery) does not wait: it starts at once.
void waitForEarlierTeardowns() noexcept {
  if (EventLoop::isAnyLoopThread() || CountedDelivery::isDeliveringHere())
    return;
  std::unique_lock lock(g_withdrawnMutex);
  g_withdrawnGone.wait_for(lock, kEarlierTeardownWait, [] { return g_withdrawn == 0; });
}

}  // namespace

void initialize_library() noexcept {
  // Outside the init mutex: a teardown may run a callback that asks
  // zorvan_hw_is_initialized.
  waitForEarlierTeardowns();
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
    if (g_initCount.release()) {
      // Counted while the slot still holds it, so that the count is up
      // before any other holder can drop the last reference.
      noteWithdrawn(+1);
      withdrawn = g_context.exchange(nullptr);
      if (!withdrawn)
        noteWithdrawn(-1);
    }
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
