#pragma once

#include <condition_variable>
#include <mutex>

namespace Zorvan::Simulators {

// A mutex that clients' requests take ahead of the driver's event thread.
// The event thread holds it through a whole stream record (reading it,
// tapping it, sending a thousand pieces) and asks for it again at once;
// a plain mutex goes to whichever thread asks first after a release, so a
// stop on a loaded machine could wait through record after record, past
// its client's request time-out. Here the event thread waits at the door
// while a request waits: a request waits for one record at most.
class RequestsFirstMutex {
public:
  std::unique_lock<std::mutex> lockForRequest() {
    {
      std::lock_guard door(m_doorMutex);
      ++m_requestsWaiting;
    }
    std::unique_lock lock(m_mutex);
    {
      std::lock_guard door(m_doorMutex);
      --m_requestsWaiting;
    }
    m_noRequestWaits.notify_all();
    return lock;
  }

  std::unique_lock<std::mutex> lockForEvents() {
    {
      std::unique_lock door(m_doorMutex);
      m_noRequestWaits.wait(door, [this] { return m_requestsWaiting == 0; });
    }
    return std::unique_lock(m_mutex);
  }

private:
  std::mutex m_mutex;
  std::mutex m_doorMutex;
  std::condition_variable m_noRequestWaits;
  unsigned m_requestsWaiting = 0;
};

}  // namespace Zorvan::Simulators
