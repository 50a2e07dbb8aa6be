#include "core/library_lifetime.h"

#include "core/event_loop.h"
#include "core/library_context.h"
#include "reference_count.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Zorvan {
namespace {

// Destructions handed to threads of their own; they are joined before the
// library's code goes away.
class DeferredDestructions {
public:
  ~DeferredDestructions() { joinAll(); }

  void destroyOnOwnThread(LibraryContext* context) noexcept {
    try {
      std::lock_guard lock(m_mutex);
      m_threads.reserve(m_threads.size() + 1);
      m_threads.emplace_back([context] { delete context; });
    } catch (...) {
      // No thread to be had: leaking the context is the only choice that
      // neither blocks nor crashes the caller.
    }
  }

  void joinAll() noexcept {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(m_mutex);
      threads.swap(m_threads);
    }
    for (std::thread& thread : threads)
      thread.join();
  }

private:
  std::mutex m_mutex;
  std::vector<std::thread> m_threads;
};

DeferredDestructions g_deferredDestructions;
std::mutex g_initMutex;
ReferenceCount g_initCount;
// Defined last so that unloading the library releases it first.
std::atomic<std::shared_ptr<LibraryContext>> g_context;

// The last reference can be dropped on the context's own event loop thread
// (a caller's callback inside an export while another thread finalises);
// stopping the loop there would join the thread from itself.
void destroyContext(LibraryContext* context) noexcept {
  if (context->getEventLoop().isLoopThread())
    g_deferredDestructions.destroyOnOwnThread(context);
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

void wait_for_deferred_context_destruction() noexcept { g_deferredDestructions.joinAll(); }

std::shared_ptr<LibraryContext> get_library_context() { return g_context.load(); }

}  // namespace Zorvan
