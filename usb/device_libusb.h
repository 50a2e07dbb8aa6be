#pragma once

#include "data_stream.h"
#include "event_pipe.h"
#include "libusb_context.h"
#include "usb_device.h"

#include <libusb.h>

namespace Zorvan::Usb {

// A device opened through libusb: it holds interface 0 for as long as it
// lives.
class DeviceLibUSB : public AbstractUsbDevice {
public:
  // Takes over the handle. Throws std::runtime_error when the interface
  // cannot be claimed or the descriptor cannot be read; the caller then
  // still owns the handle.
  DeviceLibUSB(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle,
               EventHandler handler);
  ~DeviceLibUSB() override;

  int deviceDescriptor(void* out, uint64_t size) override;
  int maxPacketSize(uint8_t endpoint, uint16_t* size) override;
  int controlTransfer(unsigned direction, unsigned type, unsigned recipient, uint8_t request,
                      uint16_t value, uint16_t index, void* data, uint64_t length,
                      uint64_t* transferred) override;
  int interruptRead(uint8_t endpoint, void* data, uint64_t length,
                    uint64_t* transferred) override;
  int interruptWrite(uint8_t endpoint, const void* data, uint64_t length,
                     uint64_t* transferred) override;
  int bulkRead(uint8_t endpoint, void* data, uint64_t length, uint64_t* transferred) override;
  int bulkWrite(uint8_t endpoint, const void* data, uint64_t length,
                uint64_t* transferred) override;
  int enablePipe(uint8_t endpoint) override;
  int disablePipe() override;
  int streamStart(uint8_t endpoint, uint64_t bufferSize, uint64_t bufferCount) override;
  int streamStop() override;
  int streamLock(void** data, uint64_t* size) override;
  int streamUnlock() override;

private:
  using TransferFunction = int (*)(libusb_device_handle*, unsigned char, unsigned char*, int,
                                   int*, unsigned int);
  int transferInPieces(TransferFunction function, uint8_t endpoint, uint8_t* data,
                       uint64_t length, uint64_t* transferred);

  const std::shared_ptr<LibusbContext> m_context;
  libusb_device_handle* const m_handle;
  libusb_device_descriptor m_descriptor{};
  EventPipe m_eventPipe;
  DataStream m_dataStream;
};

}  // namespace Zorvan::Usb
