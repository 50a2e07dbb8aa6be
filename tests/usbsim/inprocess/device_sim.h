#pragma once

#include "usbsim/inprocess/sim_backend.h"

#include "data_stream_ring.h"
#include "device_list_item.h"
#include "usb_device.h"

#include <atomic>
#include <memory>
#include <thread>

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
// time-out; the event pipe and the data stream take theirs on a "usb-sim"
// thread of the device's own.
class DeviceSim : public Usb::AbstractUsbDevice {
public:
  // The caller has claimed the function for it.
  DeviceSim(std::shared_ptr<SimPlugged> plugged, EventHandler handler);
  ~DeviceSim() override;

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
  int readIn(uint8_t endpoint, void* data, uint64_t length, uint64_t* transferred);
  int writeOut(uint8_t endpoint, const void* data, uint64_t length, uint64_t* transferred);
  void runPipe(uint8_t endpoint, uint16_t packetSize);
  void runStream(uint8_t endpoint);
  void stopPipe();
  void stopStream();

  const std::shared_ptr<SimPlugged> m_plugged;

  std::atomic<bool> m_pipeStop{false};
  std::thread m_pipe;

  std::atomic<bool> m_streamStop{false};
  std::unique_ptr<Usb::DataStreamRing> m_ring;
  std::thread m_stream;
};

}  // namespace Zorvan::Test::UsbSim
