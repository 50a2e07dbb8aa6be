#pragma once

#include "data_stream_ring.h"
#include "libusb_context.h"

#include <zorvan/usb.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

struct libusb_device_handle;
struct libusb_transfer;

namespace Zorvan::Usb {

// Reads a bulk IN endpoint without gaps into a ring of caller-sized buffers,
// with three transfers in flight that are resubmitted as they complete. A
// stream that cannot go on (the consumer is too slow, a transfer comes back
// short, a submission is refused) ends itself and reports event 5; its full
// buffers stay lockable until stop.
class DataStream {
public:
  using EventSink = std::function<void(zorvan_usb_device_event)>;

  DataStream(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle,
             EventSink sink);
  ~DataStream();

  DataStream(const DataStream&) = delete;
  DataStream& operator=(const DataStream&) = delete;

  // 0 after reporting event 257; -1 when the endpoint has no packet size;
  // -5 when a buffer is smaller than one packet; -4 when the ring or the
  // transfers cannot be had. A transfer refused at once ends the stream as
  // above, and start still succeeds.
  int start(uint8_t endpoint, uint64_t bufferSize, uint64_t bufferCount);

  // Cancels the transfers and waits until each has ended, then frees the
  // ring. Does nothing when nothing was started.
  void stop();

  int lock(void** data, uint64_t* size) { return m_ring->lock(data, size); }
  int unlock() { return m_ring->unlock(); }

  static constexpr size_t transferCount = 3;

private:
  static void onTransferDone(libusb_transfer* transfer);
  void transferDone(libusb_transfer* transfer);

  // Callers hold m_mutex.
  bool submitLocked(size_t slot);
  void endLocked(size_t slot);
  void failLocked(size_t slot, bool report);
  size_t slotOf(const libusb_transfer* transfer) const;

  const std::shared_ptr<LibusbContext> m_context;
  libusb_device_handle* const m_handle;
  const EventSink m_sink;

  uint8_t m_endpoint = 0;
  std::unique_ptr<DataStreamRing> m_ring;

  std::mutex m_mutex;
  std::array<libusb_transfer*, transferCount> m_slots{};  // null once that transfer ended
  int m_ended = 1;  // libusb's completion flag: set when every slot is null
  bool m_error = false;
  bool m_stopping = false;
  // A transfer came back without all its bytes: what follows it is not
  // contiguous, so no further buffer is handed out.
  bool m_dataLost = false;
};

}  // namespace Zorvan::Usb
