#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace Zorvan {

// Lets slots into an object until the object closes it. Closing waits for
// the slots that are running on other threads, so none outlives the start
// of the object's destruction; a slot that closes the gate itself (its
// object is destroyed from inside it) is not waited for.
class SlotGate {
public:
  // Runs body unless the gate is closed.
  template <typename Body>
  void pass(Body&& body) {
    if (!enter())
      return;
    const Leave leave{*this};
    body();
  }
  void close() noexcept;

private:
  struct Leave {
    SlotGate& gate;
    ~Leave() { gate.leave(); }
  };
  bool enter();
  void leave() noexcept;

  std::mutex m_mutex;
  std::condition_variable m_idle;
  bool m_closed = false;
  size_t m_running = 0;
};

}  // namespace Zorvan
