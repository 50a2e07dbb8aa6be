#pragma once

#include "usbsim/inprocess/sim_backend.h"

#include "in_channel.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Zorvan::Test::UsbSim {

// IN transfers of an opened in-process device: a "usb-sim" thread of the
// channel's own takes the submitted slots in order, each waiting on the
// function's IN answers for as long as it takes, and runs their
// completions.
class SimInChannel : public Usb::InChannel {
public:
  SimInChannel(std::shared_ptr<SimPlugged> plugged, uint8_t endpoint, size_t slots,
               Completion completion);
  ~SimInChannel() override;

  Submission submit(size_t slot, uint8_t* data, uint64_t length) override;
  void cancel(size_t slot) override;
  void waitUntil(std::mutex& mutex, int& flag) override;

private:
  struct Submitted {
    size_t slot;
    uint8_t* data;
    uint64_t length;
  };

  void serve();
  Outcome take(const Submitted& transfer, uint64_t* actual);

  const std::shared_ptr<SimPlugged> m_plugged;
  const uint8_t m_endpoint;
  const Completion m_completion;
  // One flag a slot, for the wait in the IN queue.
  const std::unique_ptr<std::atomic<bool>[]> m_cancelled;

  std::mutex m_mutex;
  std::condition_variable m_submitted;
  std::condition_variable m_completed;
  std::deque<Submitted> m_queue;
  uint64_t m_completions = 0;
  bool m_closing = false;
  std::thread m_thread;
};

}  // namespace Zorvan::Test::UsbSim
