#pragma once

#include "data_stream_ring.h"
#include "in_channel.h"

#include <zorvan/usb.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace Zorvan::Usb {

// Reads a bulk IN endpoint without gaps into a ring of caller-sized buffers,
// with three transfers of the device's transport in flight that are
// resubmitted as they complete. A stream that cannot go on (the consumer is
// too slow, a transfer comes back short or fails, a submission is refused)
// ends itself and reports event 5; its full buffers stay lockable until
// stop. A device that leaves the bus ends its stream quietly: the caller
// hears of the removal instead.
class StreamEngine {
public:
  using EventSink = std::function<void(zorvan_usb_device_event)>;

  StreamEngine(InTransport& transport, EventSink sink);
  ~StreamEngine();

  StreamEngine(const StreamEngine&) = delete;
  StreamEngine& operator=(const StreamEngine&) = delete;

  // 0 after reporting event 257; -1 when the endpoint has no packet size;
  // -5 when a buffer is smaller than one packet; -4 when the ring or the
  // transfers cannot be had. A transfer refused at once ends the stream as
  // above, and start still succeeds.
  int start(uint8_t endpoint, uint64_t bufferSize, uint64_t bufferCount);

  // Cancels the transfers and waits until each has ended, then frees the
  // ring. Does nothing when nothing was started.
  void stop();

  int lock(void** data, uint64_t* size);
  int unlock();

  static constexpr size_t transferCount = 3;

private:
  void transferDone(size_t slot, InChannel::Outcome outcome, uint64_t actual);

  // Callers hold m_mutex.
  bool submitLocked(size_t slot);
  void failLocked(bool report);
  void cancelInFlightLocked();
  void noteEndedLocked();

  InTransport& m_transport;
  const EventSink m_sink;

  std::unique_ptr<DataStreamRing> m_ring;
  std::unique_ptr<InChannel> m_channel;

  std::mutex m_mutex;
  std::array<bool, transferCount> m_inFlight{};
  std::array<uint64_t, transferCount> m_lengths{};
  int m_ended = 1;  // set when no transfer is in flight
  bool m_error = false;
  bool m_stopping = false;
  // A transfer came back without all its bytes: what follows it is not
  // contiguous, so no further buffer is handed out.
  bool m_dataLost = false;
};

}  // namespace Zorvan::Usb
