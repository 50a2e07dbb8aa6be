/*
 * Holds scripted answers per IN endpoint and hands them to transfers, with waiting (take) or
 * without (tryTake); both test readiness and then fetch through the same two locked helpers.
 * Queued answers go first, and the endless endpoint's counter stream follows when none is left.
 * One mutex guards all state and one condition variable serves all endpoints, so a change wakes
 * every waiter to test its own condition again.
 */
#include "usbsim/model/in_queue.h"

#include "usbsim/model/usb_function.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace Zorvan::Test::UsbSim {

void InQueue::queue(uint8_t endpoint, std::vector<uint8_t> bytes) {
  std::lock_guard lock(m_mutex);
  m_answers[endpoint].push_back({std::move(bytes), 0, 0});
  m_changed.notify_all();
}

void InQueue::queueStatus(uint8_t endpoint, int status) {
  std::lock_guard lock(m_mutex);
  m_answers[endpoint].push_back({{}, 0, status});
  m_changed.notify_all();
}

void InQueue::setEndless(uint8_t endpoint) {
  std::lock_guard lock(m_mutex);
  m_endless = endpoint;
  m_changed.notify_all();
}

void InQueue::pauseEndless(bool paused) {
  std::lock_guard lock(m_mutex);
  m_paused = paused;
  m_changed.notify_all();
}

void InQueue::setEndlessLimit(uint64_t position) {
  std::lock_guard lock(m_mutex);
  m_limit = position;
  m_changed.notify_all();
}

uint64_t InQueue::endlessPosition() const {
  std::lock_guard lock(m_mutex);
  return m_position;
}

void InQueue::wake() {
  // The cancel flag is set outside this mutex. Taking it here means a waiter either has yet to
  // test the flag or is already asleep, so the notification cannot fall between the two.
  std::lock_guard lock(m_mutex);
  m_changed.notify_all();
}

void InQueue::close() {
  std::lock_guard lock(m_mutex);
  m_closed = true;
  m_answers.clear();
  m_changed.notify_all();
}

size_t InQueue::pending(uint8_t endpoint) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_waiting.find(endpoint);
  return found == m_waiting.end() ? 0 : found->second;
}

bool InQueue::endlessReady(uint8_t endpoint, size_t room) const {
  // The whole transfer must fit below the limit: at position 900 with limit 1000, room 100 is
  // served and 101 waits. The min keeps the subtraction from wrapping when the limit is set below
  // the position.
  return m_endless == endpoint && !m_paused && room <= m_limit - std::min(m_limit, m_position);
}

// At position 6 with room 11, two single bytes reach the counter boundary at 8, one block writes
// counters 2 and 3, and a last single byte leaves the position at 17.
void InQueue::fillEndless(uint8_t* data, size_t room) {
  size_t i = 0;
  for (; i < room && m_position % 4 != 0; ++i)
    data[i] = UsbFunction::endlessByte(m_position++);
  // Blocks of whole counters, made by a loop the compiler vectorises: the
  // stream has to run well above instrument speed.
  static_assert(std::endian::native == std::endian::little);
  constexpr size_t blockCounters = 1024;
  uint32_t block[blockCounters];
  while (room - i >= 4) {
    const size_t counters = std::min(blockCounters, (room - i) / 4);
    const auto first = static_cast<uint32_t>(m_position / 4);
    for (size_t k = 0; k < counters; ++k)
      block[k] = first + static_cast<uint32_t>(k);
    std::memcpy(data + i, block, counters * 4);
    i += counters * 4;
    m_position += counters * 4;
  }
  for (; i < room; ++i)
    data[i] = UsbFunction::endlessByte(m_position++);
}

InQueue::Result InQueue::take(uint8_t endpoint, uint8_t* data, size_t room,
                              std::chrono::steady_clock::time_point deadline,
                              const std::atomic<bool>* cancel) {
  std::unique_lock lock(m_mutex);
  ++m_waiting[endpoint];
  const auto answered = [&] {
    return m_closed || answerReadyLocked(endpoint, room) || (cancel != nullptr && cancel->load());
  };
  const bool ready = m_changed.wait_until(lock, deadline, answered);
  --m_waiting[endpoint];
  // The order matters: closing beats a cancel, and a cancel beats a ready answer, which stays
  // queued for the next transfer.
  if (m_closed)
    return {-ESHUTDOWN, 0, false, std::nullopt};
  if (cancel != nullptr && cancel->load())
    return {-ECANCELED, 0, false, std::nullopt};
  if (!ready)
    return {-ETIMEDOUT, 0, false, std::nullopt};
  return answerLocked(endpoint, data, room);
}

std::optional<InQueue::Result> InQueue::tryTake(uint8_t endpoint, uint8_t* data, size_t room) {
  std::lock_guard lock(m_mutex);
  if (m_closed)
    return Result{-ESHUTDOWN, 0, false, std::nullopt};
  if (!answerReadyLocked(endpoint, room))
    return std::nullopt;
  return answerLocked(endpoint, data, room);
}

bool InQueue::answerReadyLocked(uint8_t endpoint, size_t room) const {
  const auto answers = m_answers.find(endpoint);
  return (answers != m_answers.end() && !answers->second.empty()) ||
         endlessReady(endpoint, room);
}

InQueue::Result InQueue::answerLocked(uint8_t endpoint, uint8_t* data, size_t room) {
  auto& answers = m_answers[endpoint];
  // Both callers have checked answerReadyLocked, so no queued answer means the endless source can
  // fill the room.
  if (answers.empty()) {
    const uint64_t position = m_position;
    fillEndless(data, room);
    return {0, room, true, position};
  }
  Answer& answer = answers.front();
  if (answer.status != 0) {
    const int status = answer.status;
    answers.pop_front();
    return {status, 0, true, std::nullopt};
  }
  // With room 64, an answer of 100 bytes gives 64 to this transfer and 36 to the next. An empty
  // answer completes one transfer with length 0.
  const size_t n = std::min(room, answer.bytes.size() - answer.taken);
  if (n > 0)
    std::memcpy(data, answer.bytes.data() + answer.taken, n);
  answer.taken += n;
  if (answer.taken == answer.bytes.size())
    answers.pop_front();
  return {0, n, true, std::nullopt};
}

}  // namespace Zorvan::Test::UsbSim
