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
// library's code goes away, and each hand-off first joins those that have
// finished, so that finished threads do not pile up unjoined.
class DeferredDestructions {
public:
  ~DeferredDestructions() { joinAll(); }

  void destroyOnOwnThread(LibraryContext* context) noexcept {
    std::vector<std::thread> finished;
    try {
      std::lock_guard lock(m_mutex);
      finished = takeFinished();
      m_destructions.reserve(m_destructions.size() + 1);
      auto done = std::make_shared<std::atomic<bool>>(false);
      m_destructions.push_back({std::thread([context, done] {
                                  delete context;
                                  done->store(true);
                                }),
                                done});
    } catch (...) {
      // No thread to be had: leaking the context is the only choice that
      // neither blocks nor crashes the caller.
    }
    // Joined unlocked; they have only their return left.
    for (std::thread& thread : finished)
      thread.join();
  }

  void joinAll() noexcept {
    std::vector<Destruction> destructions;
    {
      std::lock_guard lock(m_mutex);
      destructions.swap(m_destructions);
    }
    for (Destruction& destruction : destructions)
      destruction.thread.join();
  }

  size_t threadCount() noexcept {
    std::lock_guard lock(m_mutex);
    return m_destructions.size();
  }

private:
  struct Destruction {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // The caller holds m_mutex.
  std::vector<std::thread> takeFinished() {
    std::vector<std::thread> finished;
    finished.reserve(m_destructions.size());
    std::erase_if(m_destructions, [&finished](Destruction& destruction) {
      if (!destruction.done->load())
        return false;
      finished.push_back(std::move(destruction.thread));
      return true;
    });
    return finished;
  }

  std::mutex m_mutex;
  std::vector<Destruction> m_destructions;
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

size_t deferred_destruction_thread_count() noexcept { return g_deferredDestructions.threadCount(); }

std::shared_ptr<LibraryContext> get_library_context() { return g_context.load(); }

}  // namespace Zorvan
