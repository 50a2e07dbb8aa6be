#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Zorvan {

// Destructions handed to threads of their own, for objects whose last owner
// lets go on a thread the object itself owns (its event loop, its time-out
// thread): there the object could not stop or join that thread. The threads
// are joined by joinAll and, at the latest, by the destructor; each hand-off
// first joins those that have finished, so finished threads do not pile up.
class DeferredDestructions {
public:
  DeferredDestructions() = default;
  ~DeferredDestructions() { joinAll(); }

  DeferredDestructions(const DeferredDestructions&) = delete;
  DeferredDestructions& operator=(const DeferredDestructions&) = delete;

  // Never blocks on a running destruction. Without a thread to be had the
  // object is leaked: the only choice that neither blocks nor crashes the
  // caller.
  void destroyOnOwnThread(std::function<void()> destruction) noexcept;
  // Waits for every destruction handed over so far; whether there was any.
  bool joinAll() noexcept;
  // Threads not joined yet, finished or not.
  size_t threadCount() noexcept;

private:
  struct Destruction {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // The caller holds m_mutex.
  std::vector<std::thread> takeFinished();

  std::mutex m_mutex;
  std::vector<Destruction> m_destructions;
};

}  // namespace Zorvan
