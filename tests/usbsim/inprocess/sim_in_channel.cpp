/*
 * Moves IN transfers onto a worker thread: submit queues a slot, serve takes the queue in order,
 * and take waits on the plugged function until the transfer has an outcome for the completion
 * callback. One mutex guards the queue, the closing flag and the completion count; the cancel
 * flags are atomics, read during the wait. The destructor joins once the queue has drained, so a
 * transfer that gets no answer must be cancelled, or its function unplugged, for the join to
 * return.
 */
#include "usbsim/inprocess/sim_in_channel.h"

#include "thread_name.h"

#include <cerrno>
#include <chrono>

namespace Zorvan::Test::UsbSim {
namespace {

// Transfers without a time-out wait in rounds of this length; a round that
// ends with nothing simply starts again.
constexpr auto g_simChannelRound = std::chrono::seconds(60);

}  // namespace

SimInChannel::SimInChannel(std::shared_ptr<SimPlugged> plugged, uint8_t endpoint, size_t slots,
                           Completion completion)
  : m_plugged(std::move(plugged)),
    m_endpoint(endpoint),
    m_completion(std::move(completion)),
    m_cancelled(new std::atomic<bool>[slots]{}),
    m_thread(&SimInChannel::serve, this) {}

SimInChannel::~SimInChannel() {
  {
    std::lock_guard lock(m_mutex);
    m_closing = true;
    m_submitted.notify_all();
  }
  m_thread.join();
}

Usb::InChannel::Submission SimInChannel::submit(size_t slot, uint8_t* data, uint64_t length) {
  if (!m_plugged->present())
    return Submission::Gone;
  std::lock_guard lock(m_mutex);
  // Clears a cancel left by the slot's previous transfer, which would otherwise end this one at
  // once.
  m_cancelled[slot] = false;
  m_queue.push_back({slot, data, length});
  m_submitted.notify_all();
  return Submission::Sent;
}

void SimInChannel::cancel(size_t slot) {
  m_cancelled[slot] = true;
  m_plugged->in().wake();
}

void SimInChannel::waitUntil(std::mutex& mutex, int& flag) {
  for (;;) {
    uint64_t seen;
    {
      // The count is read before the flag: a completion that finishes between the two moves it
      // past seen, so the wait below returns at once.
      std::lock_guard lock(m_mutex);
      seen = m_completions;
    }
    {
      // The completion that sets the flag has not returned yet when it is
      // still clear: the count changes after it.
      std::lock_guard lock(mutex);
      if (flag != 0)
        return;
    }
    std::unique_lock lock(m_mutex);
    m_completed.wait(lock, [&] { return m_completions != seen; });
  }
}

Usb::InChannel::Outcome SimInChannel::take(const Submitted& transfer, uint64_t* actual) {
  const std::atomic<bool>& cancelled = m_cancelled[transfer.slot];
  for (;;) {
    // A slot cancelled while still queued ends here without using up an answer.
    if (cancelled)
      return Outcome::Cancelled;
    const InQueue::Result result =
      m_plugged->takeIn(m_endpoint, transfer.data, transfer.length,
                           std::chrono::steady_clock::now() + g_simChannelRound, &cancelled);
    switch (result.status) {
    case 0:
      *actual = result.length;
      return Outcome::Completed;
    case -ETIMEDOUT:
      continue;
    case -ECANCELED:
      return Outcome::Cancelled;
    case -ESHUTDOWN:
      return Outcome::Gone;
    default:
      return Outcome::Failed;
    }
  }
}

void SimInChannel::serve() {
  setThreadName("usb-sim");
  for (;;) {
    Submitted transfer{};
    {
      std::unique_lock lock(m_mutex);
      m_submitted.wait(lock, [this] { return m_closing || !m_queue.empty(); });
      // Closing alone does not end the thread; transfers still queued get their completions first.
      if (m_queue.empty())
        return;
      transfer = m_queue.front();
      m_queue.pop_front();
    }
    uint64_t actual = 0;
    const Outcome outcome = take(transfer, &actual);
    // Runs without m_mutex, so a completion can submit the next transfer itself.
    m_completion(transfer.slot, outcome, actual);
    std::lock_guard lock(m_mutex);
    ++m_completions;
    m_completed.notify_all();
  }
}

}  // namespace Zorvan::Test::UsbSim
