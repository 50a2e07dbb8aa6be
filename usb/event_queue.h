#pragma once

#include "callback_wait.h"
#include "thread_name.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Zorvan::Usb {

// A queue with its own delivery thread: entries are handed to the handler one
// at a time, in the order pushed, outside the queue's lock. The thread keeps
// the queue alive until it ends, so an owner may drop its reference while a
// handler call is still running.
template <typename T>
class EventQueue : public std::enable_shared_from_this<EventQueue<T>> {
public:
  using Handler = std::function<void(const T&)>;

  explicit EventQueue(Handler handler) : m_handler(std::move(handler)) {}

  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  ~EventQueue() {
    if (!m_thread.joinable())
      return;
    if (isQueueThread())
      m_thread.detach();
    else
      m_thread.join();
  }

  // Starts the delivery thread under the given name; once per queue. Throws
  // std::bad_weak_ptr when the queue is not owned by a shared pointer.
  void start(std::string name) {
    m_thread = std::thread(&EventQueue::run, this->shared_from_this(), std::move(name));
  }

  // After stop() entries are dropped at once.
  void push(T entry) {
    std::lock_guard lock(m_mutex);
    if (m_stopped)
      return;
    m_entries.push_back(std::move(entry));
    m_wake.notify_all();
  }

  // Entries still queued are dropped; a handler call in progress finishes.
  void stop() {
    std::deque<T> dropped;  // released after the lock, like delivered entries
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    dropped.swap(m_entries);
    m_wake.notify_all();
  }

  // stop(), then wait for the delivery thread to end, so that no handler call
  // runs once this returns. Where that wait would never end it returns at
  // once and the thread ends after its current call: on the delivery thread
  // itself (a handler stopping its own queue), and on a thread that the
  // delivery thread waits for (see CallbackWait).
  void stopAndWait() {
    stop();
    if (!m_thread.joinable())
      return;
    const CallbackWait wait(m_thread.get_id());
    if (wait.entered())
      m_thread.join();
  }

  bool isQueueThread() const { return m_thread.get_id() == std::this_thread::get_id(); }

private:
  static void run(std::shared_ptr<EventQueue> self, std::string name) {
    setThreadName(name);
    self->deliver();
  }

  void deliver() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [this] { return m_stopped || !m_entries.empty(); });
      if (m_stopped)
        return;
      {
        // The entry goes before the lock is taken again: releasing it may
        // release what it refers to, which must not happen under this lock.
        T entry = std::move(m_entries.front());
        m_entries.pop_front();
        lock.unlock();
        try {
          m_handler(entry);
        } catch (...) {
          // A failed delivery must not end the process; the next entry is
          // still delivered.
        }
      }
      lock.lock();
    }
  }

  const Handler m_handler;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<T> m_entries;
  bool m_stopped = false;
  std::thread m_thread;
};

}  // namespace Zorvan::Usb
