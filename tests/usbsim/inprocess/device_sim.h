#pragma once

#include "usbsim/inprocess/sim_backend.h"

#include "device_list_item.h"
#include "transport_device.h"

#include <memory>

namespace Zorvan::Test::UsbSim {

// An entry of libzorvan-usb's list for a function on the in-process bus.
class DeviceListItemSim : public Usb::AbstractUsbDeviceListItem {
public:
  explicit DeviceListItemSim(std::shared_ptr<SimPlugged> plugged);

  // -1 when the function has left the bus or a host holds it already.
  int open(std::shared_ptr<Usb::AbstractUsbDevice>& result,
           Usb::AbstractUsbDevice::EventHandler handler) override;

  const SimPlugged* plugged() const { return m_plugged.get(); }

private:
  const std::shared_ptr<SimPlugged> m_plugged;
};

// A function opened in-process. Control and OUT transfers call the model on
// the caller's thread; IN transfers wait for its answers up to the 1000 ms
// time-out; the event pipe and the data stream take theirs on "usb-sim"
// threads of the device's own.
class DeviceSim : public Usb::TransportDevice {
public:
  // The caller has claimed the function for it.
  DeviceSim(std::shared_ptr<SimPlugged> plugged, EventHandler handler);
  ~DeviceSim() override;

protected:
  zorvan_usb_device_descriptor descriptorRecord() const override;
  int endpointPacketSize(uint8_t endpoint, uint16_t* size) override;
  int controlOnce(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                  uint8_t* data, uint16_t length, uint64_t* moved) override;
  int transferPiece(TransferKind kind, Direction direction, uint8_t endpoint, uint8_t* data,
                    uint64_t length, uint64_t* moved) override;
  std::unique_ptr<Usb::InChannel> openInChannel(uint8_t endpoint, size_t slots,
                                                Usb::InChannel::Completion completion) override;

private:
  int readIn(uint8_t endpoint, uint8_t* data, uint64_t length, uint64_t* moved);
  int writeOut(uint8_t endpoint, uint8_t* data, uint64_t length, uint64_t* moved);

  const std::shared_ptr<SimPlugged> m_plugged;
};

}  // namespace Zorvan::Test::UsbSim
