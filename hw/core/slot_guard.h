#pragma once

#include <memory>
#include <mutex>

namespace Zorvan {

// Lets the slots an object connects to other objects' signals outlive it.
// Disconnecting does not wait for a slot that another thread is running (a
// network connection's disconnect marking items removed at library fini),
// so the owner's destructor calls close(): it waits for a slot that runs
// and makes later ones do nothing. Slots hold the guard by shared pointer.
class SlotGuard {
public:
  template <typename Body>
  void run(Body&& body) {
    std::lock_guard lock(m_mutex);
    if (m_open)
      body();
  }
  void close() {
    std::lock_guard lock(m_mutex);
    m_open = false;
  }

private:
  // Recursive: a slot's listeners may set off another slot on its thread.
  std::recursive_mutex m_mutex;
  bool m_open = true;
};

}  // namespace Zorvan
