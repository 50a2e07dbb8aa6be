#include "library/library_lifetime.h"

#include "core/deferred_destructions.h"
#include "core/event_loop.h"
#include "library/library_context.h"
#include "reference_count.h"
#include "shared_slot.h"

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Zorvan {
namespace {

DeferredDestructions g_contextDestructions;
std::mutex g_initMutex;
ReferenceCount g_initCount;
// Defined last so that unloading the library releases it first.
SharedSlot<LibraryContext> g_context;

// The last reference can be dropped on the context's own event loop thread
// (a caller's callback inside an export while another thread finalises);
// stopping the loop there would join the thread from itself.
void destroyContext(LibraryContext* context) noexcept {
  if (context->getEventLoop().isLoopThread())
    g_contextDestructions.destroyOnOwnThread([context] { delete context; });
  else
    delete context;
}

}  // namespace

void initialize_library() noexcept {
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
