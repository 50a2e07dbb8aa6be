#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Zorvan::Simulators {

// A thread that sends again what the connections' send queues refused:
// woken when a message starts to wait, it runs a round every millisecond
// until a round finds nothing waiting, then sleeps. A send queue has no
// word for "room again", so the messages that wait are offered again
// until their peer has taken enough of what is ahead of them.
class ResendPump {
public:
  // One try over every connection; whether anything still waits.
  using Round = std::function<bool()>;

  explicit ResendPump(Round round);
  // Stops after the round under way.
  ~ResendPump();
  ResendPump(const ResendPump&) = delete;
  ResendPump& operator=(const ResendPump&) = delete;

  void wake();

private:
  void run();

  Round m_round;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_woken = false;
  bool m_stopping = false;
  std::thread m_thread;  // last: it starts once the members it uses are made
};

}  // namespace Zorvan::Simulators
