#include "library/library_lifetime.h"

#include "core/counted_delivery.h"
#include "core/deferred_destructions.h"
#include "core/event_loop.h"
#include "library/library_context.h"
#include "reference_count.h"
#include "shared_slot.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace Zorvan {
namespace {

// How long an init waits for the teardowns that earlier finis handed to
// threads of their own, and the process's exit for every context a last
// fini withdrew. Such a teardown ends once the calls and deliveries that
// hold the context have returned; the bound only keeps a caller that holds
// one itself from waiting for ever.
constexpr std::chrono::seconds kTeardownWait{30};

// What a late teardown reaches here is never destroyed: should exit's wait
// for it reach its bound, it still runs while exit destroys the process's
// statics.
struct Teardowns {
  std::mutex mutex;
  std::condition_variable changed;
  // Contexts that a last fini withdrew and that are not destroyed yet:
  // still held by a call, or being torn down.
  size_t withdrawn = 0;
  // Teardowns handed to threads of their own and not yet done.
  size_t handedOver = 0;
  // Set by the first of exit's waits: the bound of them all, however many
  // finis registered one.
  std::optional<std::chrono::steady_clock::time_point> exitWaitEnds;
  DeferredDestructions threads;
};
Teardowns& g_teardowns = *new Teardowns;
// The process whose finis registered exit's waits: a child forked from it
// inherits them, and the counts, but none of the threads they count.
std::atomic<pid_t> g_registeringProcess{0};
std::mutex g_initMutex;
ReferenceCount g_initCount;

// Destroys a context once its last owner lets it go, and tells the waits
// above when it is gone.
class ContextTeardown {
public:
  void operator()(LibraryContext* context) const noexcept;
  // The last fini has withdrawn the context: the process's exit waits for
  // it from now on. Under g_teardowns.mutex.
  void markWithdrawn() noexcept {
    m_withdrawn = true;
    ++g_teardowns.withdrawn;
  }

private:
  // Guarded by g_teardowns.mutex.
  bool m_withdrawn = false;
};

// Defined last so that unloading the library releases it first.
SharedSlot<LibraryContext> g_context;

void teardownEnded(bool withdrawn, bool handedOver) noexcept {
  std::lock_guard lock(g_teardowns.mutex);
  if (withdrawn)
    --g_teardowns.withdrawn;
  if (handedOver)
    --g_teardowns.handedOver;
  g_teardowns.changed.notify_all();
}

// A thread that a late teardown may be waiting for (an event loop's, one
// inside a delivery) cannot wait for it.
bool mayWaitForTeardowns() noexcept {
  return !EventLoop::isAnyLoopThread() && !CountedDelivery::isDeliveringHere();
}

// A teardown handed over by the last fini still holds devices that the new
// context must find free: the init waits for it. A context still held by
// another thread's call (an update, a connect) is no such teardown: its
// call may last long, and the context the init builds does not wait for
// it; what the old one holds open stays busy until the call has returned.
void waitForHandedOverTeardowns() noexcept {
  if (!mayWaitForTeardowns())
    return;
  std::unique_lock lock(g_teardowns.mutex);
  g_teardowns.changed.wait_for(lock, kTeardownWait,
                               [] { return g_teardowns.handedOver == 0; });
}

// Exit destroys the statics of every library, their own and those made
// later on first use alike, the newest first, and a context that goes late
// uses them: the fini that withdrew it may still wait on another thread for
// the callbacks that run, or a call that held it (another callback's
// update, a connect) ends and lets it go, then it is torn down. Registered
// by each last fini as it withdraws the context, once the context has been
// built and used, this runs before the first of those statics goes and
// waits for every context a last fini withdrew, wherever the fini was made.
// The first registration to run sets the bound for all: exit waits once. A
// teardown that ended in time is joined; one that did not is left to the
// end of the process.
void waitAtExit() noexcept {
  if (getpid() != g_registeringProcess.load() || !mayWaitForTeardowns())
    return;
  bool ended = false;
  {
    std::unique_lock lock(g_teardowns.mutex);
    if (!g_teardowns.exitWaitEnds)
      g_teardowns.exitWaitEnds = std::chrono::steady_clock::now() + kTeardownWait;
    ended = g_teardowns.changed.wait_until(lock, *g_teardowns.exitWaitEnds, [] {
      return g_teardowns.withdrawn == 0 && g_teardowns.handedOver == 0;
    });
  }
  if (ended)
    g_teardowns.threads.joinAll();
}

// The last reference can be dropped on the context's own event loop thread
// (a caller's callback inside an export while another thread finalises);
// stopping the loop there would join the thread from itself. It can also
// go inside a delivery on a driver's or a network thread (a callback that
// finalises, or one inside an export while another thread does): that
// delivery still holds its device, which must be closed before
// libzorvan-usb stops, and the teardown cannot wait for a delivery on its
// own thread. Both hand the teardown to a thread of its own, which waits
// for them. Counted before the handing over, so that an init after this
// returns sees it.
void ContextTeardown::operator()(LibraryContext* context) const noexcept {
  const bool handOver =
      context->getEventLoop().isLoopThread() || CountedDelivery::isDeliveringHere();
  bool withdrawn = false;
  {
    std::lock_guard lock(g_teardowns.mutex);
    withdrawn = m_withdrawn;
    if (handOver)
      ++g_teardowns.handedOver;
  }
  if (handOver) {
    g_teardowns.threads.destroyOnOwnThread([context, withdrawn] {
      delete context;
      teardownEnded(withdrawn, true);
    });
  } else {
    delete context;
    teardownEnded(withdrawn, false);
  }
}

// From the last fini's withdrawal on, the process's exit waits for the
// context, wherever the fini was made: a fini inside a callback returns at
// once, and main may return while another callback's call still holds it;
// a fini made on another thread of the caller's may still wait for the
// callbacks that run as main returns. Under the init mutex, as the context
// is withdrawn: whoever sees the library finalised sees the wait
// registered.
void exitWaitsFor(const std::shared_ptr<LibraryContext>& context) noexcept {
  {
    std::lock_guard lock(g_teardowns.mutex);
    std::get_deleter<ContextTeardown>(context)->markWithdrawn();
  }
  g_registeringProcess.store(getpid());
  std::atexit(&waitAtExit);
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
    g_context.store(std::shared_ptr<LibraryContext>(new LibraryContext, ContextTeardown{}));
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
    if (withdrawn)
      exitWaitsFor(withdrawn);
  }
  if (!withdrawn)
    return;
  // Before returning, wherever it is called, also when a call in progress
  // keeps the context from going now: no callback of the caller begins
  // once the last fini has returned, and, unless it is made inside one,
  // none runs any more, so that the caller may free what they use.
  withdrawn->withdraw();
  withdrawn->waitForCallerCallbacks();
  // Destroyed outside the init mutex: stopping the event loop waits for the
  // task it is running, and that task may be a caller's callback that asks
  // zorvan_hw_is_initialized.
  withdrawn.reset();
}

bool is_library_initialized() noexcept {
  std::lock_guard lock(g_initMutex);
  return g_initCount.value() != 0;
}

void wait_for_deferred_context_destruction() noexcept { g_teardowns.threads.joinAll(); }

size_t deferred_destruction_thread_count() noexcept { return g_teardowns.threads.threadCount(); }

std::shared_ptr<LibraryContext> get_library_context() { return g_context.load(); }

}  // namespace Zorvan
