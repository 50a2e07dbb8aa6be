#pragma once

#include "libusb_context.h"
#include "transport_device.h"

#include <libusb.h>

namespace Zorvan::Usb {

// A device opened through libusb: it holds interface 0 for as long as it
// lives.
class DeviceLibUSB : public TransportDevice {
public:
  // Takes over the handle. Throws std::runtime_error when the interface
  // cannot be claimed or the descriptor cannot be read; the caller then
  // still owns the handle.
  DeviceLibUSB(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle,
               EventHandler handler);
  ~DeviceLibUSB() override;

protected:
  zorvan_usb_device_descriptor descriptorRecord() const override;
  int endpointPacketSize(uint8_t endpoint, uint16_t* size) override;
  int controlOnce(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                  uint8_t* data, uint16_t length, uint64_t* moved) override;
  int transferPiece(TransferKind kind, Direction direction, uint8_t endpoint, uint8_t* data,
                    uint64_t length, uint64_t* moved) override;
  std::unique_ptr<InChannel> openInChannel(uint8_t endpoint, size_t slots,
                                           InChannel::Completion completion) override;

private:
  DeviceLibUSB(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle,
               EventHandler handler, const libusb_device_descriptor& descriptor);
  // Claims interface 0 and reads the descriptor, before the base is built.
  static libusb_device_descriptor claimAndDescribe(libusb_device_handle* handle);

  const std::shared_ptr<LibusbContext> m_context;
  libusb_device_handle* const m_handle;
  const libusb_device_descriptor m_descriptor;
};

}  // namespace Zorvan::Usb
