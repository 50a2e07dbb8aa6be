#pragma once

#include "libusb_context.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct libusb_device_handle;
struct libusb_transfer;

namespace Zorvan::Usb {

// Keeps one bulk IN transfer in flight on an endpoint and hands every byte
// it receives to the sink, in order. The transfer is resubmitted after each
// completion and ends on the first error.
class EventPipe {
public:
  using Sink = std::function<void(uint8_t)>;

  EventPipe(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle, Sink sink);
  ~EventPipe();

  EventPipe(const EventPipe&) = delete;
  EventPipe& operator=(const EventPipe&) = delete;

  // 0; the event-pipe-active status when started and not stopped since
  // (also after the transfer ended on an error); the no-memory status when no
  // transfer can be allocated; invalid parameters for an endpoint whose
  // packet size is 0; the generic error when the endpoint has no packet size
  // or the submission is refused.
  int start(uint8_t endpoint);

  // Cancels the transfer and waits until its completion has run, so that
  // the handle, the buffer and this object may go right after.
  void stop();

private:
  static void onTransferDone(libusb_transfer* transfer);
  void transferDone(libusb_transfer* transfer);
  void waitUntilEnded();

  const std::shared_ptr<LibusbContext> m_context;
  libusb_device_handle* const m_handle;
  const Sink m_sink;

  std::mutex m_mutex;
  libusb_transfer* m_transfer = nullptr;  // null when none is in flight
  bool m_stopping = false;
  bool m_active = false;  // from a successful start to the next stop
  int m_ended = 1;  // libusb's completion flag: set when m_transfer went
  std::vector<uint8_t> m_buffer;
};

}  // namespace Zorvan::Usb
