#pragma once

#include "event_queue.h"

#include <zorvan/usb.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace Zorvan::Usb {

// Directions of controlTransfer.
constexpr unsigned g_hostToDevice = 0;
constexpr unsigned g_deviceToHost = 1;

// An opened USB device. Its events go to the caller's handler on a thread of
// the device's own, named "usb-device" and a process-wide number.
class AbstractUsbDevice {
public:
  using EventHandler = std::function<void(zorvan_usb_device_event)>;

  explicit AbstractUsbDevice(EventHandler handler);
  virtual ~AbstractUsbDevice();

  AbstractUsbDevice(const AbstractUsbDevice&) = delete;
  AbstractUsbDevice& operator=(const AbstractUsbDevice&) = delete;

  // Sets the removed flag and delivers event 256 (once).
  void markRemoved();
  bool removed() const { return m_removed.load(); }

  // Ends event delivery: when it returns no handler call runs any more,
  // unless it is called from the handler itself or from a thread that the
  // handler waits for; the call in progress then finishes by itself.
  void stopEvents();

  bool eventPipeSupported() const { return m_eventPipeSupported; }
  bool eventPipeActive() const { return m_eventPipeActive.load(); }
  bool dataStreamActive() const { return m_dataStreamActive.load(); }
  bool dataStreamSupported() const {
    return m_dataStreamMemorySizeMax != 0 && m_dataStreamRateMax != 0;
  }
  uint64_t dataStreamMemorySizeMax() const { return m_dataStreamMemorySizeMax; }
  uint64_t dataStreamRateMax() const { return m_dataStreamRateMax; }

  virtual int kernelDriverVersion(void* version);
  // Writes the 16-byte descriptor record; the caller checked that size
  // leaves room for it.
  virtual int deviceDescriptor(void* out, uint64_t size) = 0;
  virtual int maxPacketSize(uint8_t endpoint, uint16_t* size) = 0;
  // With a transferred pointer the byte count is stored there and a short
  // transfer is not an error.
  virtual int controlTransfer(unsigned direction, unsigned type, unsigned recipient,
                              uint8_t request, uint16_t value, uint16_t index, void* data,
                              uint64_t length, uint64_t* transferred) = 0;
  virtual int interruptRead(uint8_t endpoint, void* data, uint64_t length,
                            uint64_t* transferred) = 0;
  virtual int interruptWrite(uint8_t endpoint, const void* data, uint64_t length,
                             uint64_t* transferred) = 0;
  virtual int bulkRead(uint8_t endpoint, void* data, uint64_t length, uint64_t* transferred) = 0;
  virtual int bulkWrite(uint8_t endpoint, const void* data, uint64_t length,
                        uint64_t* transferred) = 0;
  virtual int enablePipe(uint8_t endpoint) = 0;
  virtual int disablePipe() = 0;
  virtual int streamStart(uint8_t endpoint, uint64_t bufferSize, uint64_t bufferCount) = 0;
  virtual int streamStop() = 0;
  // Only while a stream is active.
  virtual int streamLock(void** data, uint64_t* size) = 0;
  virtual int streamUnlock() = 0;

protected:
  void pushEvent(zorvan_usb_device_event event);

  bool m_eventPipeSupported = false;
  std::atomic<bool> m_eventPipeActive{false};
  std::atomic<bool> m_dataStreamActive{false};
  uint64_t m_dataStreamMemorySizeMax = 0;
  uint64_t m_dataStreamRateMax = 0;

private:
  const std::shared_ptr<EventQueue<zorvan_usb_device_event>> m_events;
  std::atomic<bool> m_removed{false};
};

}  // namespace Zorvan::Usb
