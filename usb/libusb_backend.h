#pragma once

#include "libusb_context.h"
#include "usb_backend.h"

#include <libusb.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace Zorvan::Usb {

class UsbDeviceList;

// Fills the device list from libusb: hot-plug notifications handled on the
// "usb-libusb" thread, which also completes every asynchronous transfer,
// and explicit rescans.
class LibUSB : public UsbBackend {
public:
  LibUSB() = default;
  ~LibUSB() override;

  LibUSB(const LibUSB&) = delete;
  LibUSB& operator=(const LibUSB&) = delete;

  // Creates the context, registers one hot-plug callback per supported row
  // and starts the event thread. The list must outlive stop().
  void init(UsbDeviceList& list) override;

  // Ends the event thread and the hot-plug callbacks: once it returns the
  // list is no longer touched. The context itself goes when the last item
  // and device using it have gone.
  void stop() override;

  // Adds the supported devices on the bus that the list lacks.
  void rescan() override;

private:
  static int LIBUSB_CALL onHotplug(libusb_context* context, libusb_device* device,
                                   libusb_hotplug_event event, void* backend);
  void hotplug(libusb_device* device, libusb_hotplug_event event);

  std::shared_ptr<LibusbContext> m_context;
  UsbDeviceList* m_list = nullptr;
  std::vector<int> m_hotplugHandles;
  std::atomic<bool> m_run{false};
  std::thread m_eventThread;
};

}  // namespace Zorvan::Usb
