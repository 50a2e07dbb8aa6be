#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace Zorvan::Test::UsbSim {

// A device's IN endpoints for a host that takes their answers itself: an
// answer is cut to the transfer that takes it and its rest goes to the next
// transfer; a status answer fails one transfer; an empty endpoint NAKs
// (the transfer waits); an endless endpoint fills every transfer whole
// with the counter stream once its answers are used up.
class InQueue {
public:
  struct Result {
    int status = 0;     // 0, a negative errno of the answer, -ETIMEDOUT or -ESHUTDOWN
    size_t length = 0;  // bytes written
    bool answered = false;  // the endpoint answered (with bytes or a status)
    std::optional<uint64_t> endlessPosition;  // where the endless source's bytes began
  };

  void queue(uint8_t endpoint, std::vector<uint8_t> bytes);
  void queueStatus(uint8_t endpoint, int status);
  void setEndless(uint8_t endpoint);
  void pauseEndless(bool paused);
  void setEndlessLimit(uint64_t position);
  uint64_t endlessPosition() const;

  // One transfer of at most room bytes into data: waits for the endpoint's
  // next answer until the deadline (-ETIMEDOUT), until cancel is set and
  // wake() called (-ECANCELED), or until the queue is closed (-ESHUTDOWN).
  Result take(uint8_t endpoint, uint8_t* data, size_t room,
              std::chrono::steady_clock::time_point deadline,
              const std::atomic<bool>* cancel = nullptr);
  // The same without waiting: nothing when the transfer would wait (the
  // endpoint NAKs), for a host that keeps such transfers itself.
  std::optional<Result> tryTake(uint8_t endpoint, uint8_t* data, size_t room);
  // Lets every waiting transfer look at its cancel flag.
  void wake();
  // Fails every transfer, waiting or later, with -ESHUTDOWN.
  void close();

  // Transfers waiting on the endpoint.
  size_t pending(uint8_t endpoint) const;

private:
  struct Answer {
    std::vector<uint8_t> bytes;
    size_t taken = 0;
    int status = 0;
  };

  // Callers hold m_mutex.
  bool answerReadyLocked(uint8_t endpoint, size_t room) const;
  Result answerLocked(uint8_t endpoint, uint8_t* data, size_t room);
  bool endlessReady(uint8_t endpoint, size_t room) const;
  void fillEndless(uint8_t* data, size_t room);

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<uint8_t, std::deque<Answer>> m_answers;
  std::map<uint8_t, size_t> m_waiting;
  std::optional<uint8_t> m_endless;
  bool m_paused = false;
  uint64_t m_position = 0;
  uint64_t m_limit = UINT64_MAX;
  bool m_closed = false;
};

}  // namespace Zorvan::Test::UsbSim
