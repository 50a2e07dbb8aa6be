#pragma once

#include "connection.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Zorvan::Nw {

// A time-out in seconds as whole milliseconds, halves away from zero; NaN
// counts as 0 and values beyond the 64-bit range clamp to its ends.
int64_t waitMilliseconds(double seconds);

// now + milliseconds, clamped to the clock's largest time point instead of
// overflowing.
std::chrono::steady_clock::time_point waitDeadline(std::chrono::steady_clock::time_point now,
                                                   int64_t milliseconds);

// One thread waiting for the response to its request.
class Connection::WaitInfo {
public:
  explicit WaitInfo(uint32_t requestId) : m_requestId(requestId) {}

  uint32_t requestId() const { return m_requestId; }

  // True when the wait ended by the deadline.
  bool waitUntil(std::chrono::steady_clock::time_point deadline);
  // Ends the wait with response, which is empty when the connection went down.
  void finish(std::shared_ptr<Message> response);
  bool isDone();
  std::shared_ptr<Message> response();

private:
  const uint32_t m_requestId;
  std::shared_ptr<Message> m_response;
  bool m_done = false;
  std::mutex m_mutex;
  std::condition_variable m_condition;
};

}  // namespace Zorvan::Nw
