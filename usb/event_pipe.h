#pragma once

#include "in_channel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Zorvan::Usb {

// Keeps one bulk IN transfer of the device's transport in flight on an
// endpoint and hands every byte it receives to the sink, in order. The
// transfer is resubmitted after each completion and ends on the first error.
class EventPipe {
public:
  using Sink = std::function<void(uint8_t)>;

  EventPipe(InTransport& transport, Sink sink);
  ~EventPipe();

  EventPipe(const EventPipe&) = delete;
  EventPipe& operator=(const EventPipe&) = delete;

  // 0; the event-pipe-active status when started and not stopped since
  // (also after the transfer ended on an error); the no-memory status when no
  // transfer can be had; invalid parameters for an endpoint whose packet
  // size is 0; the generic error when the endpoint has no packet size or the
  // submission is refused.
  int start(uint8_t endpoint);

  // Cancels the transfer and waits until its completion has run, so that
  // the device and this object may go right after.
  void stop();

private:
  void transferDone(InChannel::Outcome outcome, uint64_t actual);

  InTransport& m_transport;
  const Sink m_sink;

  std::mutex m_mutex;
  std::unique_ptr<InChannel> m_channel;
  bool m_stopping = false;
  bool m_active = false;  // from a successful start to the next stop
  int m_ended = 1;        // set when no transfer is in flight
  std::vector<uint8_t> m_buffer;
};

}  // namespace Zorvan::Usb
