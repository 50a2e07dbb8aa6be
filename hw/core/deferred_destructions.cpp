/*
 * Runs each destruction on a new thread and keeps the thread with a flag that tells when its work
 * is over. The mutex guards only the list: threads to be joined are first moved out of it, and the
 * joins happen with the mutex free.
 */
#include "core/deferred_destructions.h"

#include "thread_name.h"

#include <utility>

namespace Zorvan {

void DeferredDestructions::destroyOnOwnThread(std::function<void()> destruction) noexcept {
  std::vector<std::thread> finished;
  try {
    std::lock_guard lock(m_mutex);
    finished = takeFinished();
    // Reserved before the thread starts: if push_back had to allocate and failed, a joinable
    // std::thread would be destroyed, which ends the process.
    m_destructions.reserve(m_destructions.size() + 1);
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_destructions.push_back({std::thread([destruction = std::move(destruction), done] {
                                setThreadName("zorvan-teardown");
                                destruction();
                                done->store(true);
                              }),
                              done});
  } catch (...) {
  }
  // Joined unlocked; they have only their return left.
  for (std::thread& thread : finished)
    thread.join();
}

bool DeferredDestructions::joinAll() noexcept {
  std::vector<Destruction> destructions;
  {
    std::lock_guard lock(m_mutex);
    // Emptying the list first lets a destruction that is still running hand over another one
    // without a deadlock; that one is not waited for here.
    destructions.swap(m_destructions);
  }
  for (Destruction& destruction : destructions) {
    // A destruction that itself waits for the others cannot wait for itself.
    if (destruction.thread.get_id() == std::this_thread::get_id())
      destruction.thread.detach();
    else
      destruction.thread.join();
  }
  return !destructions.empty();
}

size_t DeferredDestructions::threadCount() noexcept {
  std::lock_guard lock(m_mutex);
  return m_destructions.size();
}

std::vector<std::thread> DeferredDestructions::takeFinished() {
  std::vector<std::thread> finished;
  // Room for all of them up front, so that push_back cannot throw halfway through erase_if.
  finished.reserve(m_destructions.size());
  std::erase_if(m_destructions, [&finished](Destruction& destruction) {
    if (!destruction.done->load())
      return false;
    finished.push_back(std::move(destruction.thread));
    return true;
  });
  return finished;
}

}  // namespace Zorvan
