#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace Zorvan::Usb {

// Asynchronous bulk IN transfers on one endpoint of an opened device, in a
// fixed number of slots that are submitted again and again: all that a data
// stream or an event pipe needs of its transport. A slot's completion runs
// on a thread of the transport, without any lock of the channel held, in
// the order the slots were submitted.
class InChannel {
public:
  enum class Outcome {
    Completed,  // with the count of bytes that arrived
    Cancelled,  // by cancel()
    Gone,       // the device has left the bus
    Failed,     // any other error (a stall, a time-out, ...)
  };
  enum class Submission { Sent, Gone, Refused };
  using Completion = std::function<void(size_t slot, Outcome outcome, uint64_t actual)>;

  virtual ~InChannel() = default;

  // The slot is not in flight; data stays valid until its completion.
  virtual Submission submit(size_t slot, uint8_t* data, uint64_t length) = 0;
  // Ends the slot's transfer soon, which still completes (as cancelled, or
  // as it had already ended).
  virtual void cancel(size_t slot) = 0;
  // Returns once a completion has set the flag (under the mutex), running
  // the transport's completions on the calling thread where it needs that.
  // The channel may be destroyed as soon as the flag is set and every
  // completion has returned.
  virtual void waitUntil(std::mutex& mutex, int& flag) = 0;
};

// What a device offers its data stream and event pipe.
class InTransport {
public:
  virtual ~InTransport() = default;

  // A status: success with the endpoint's packet size, the
  // endpoint-not-supported status, or the generic error.
  virtual int endpointPacketSize(uint8_t endpoint, uint16_t* size) = 0;
  // Null when the transfers cannot be had.
  virtual std::unique_ptr<InChannel> openInChannel(uint8_t endpoint, size_t slots,
                                                   InChannel::Completion completion) = 0;
};

}  // namespace Zorvan::Usb
