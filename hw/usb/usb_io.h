#pragma once

#include <zorvan/usb.h>

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace Zorvan {

// A failed libzorvan-usb call: "USB Error: " and the library's text for the
// status (nothing after the colon for a status it does not know).
class ZorvanUSBStatusError : public std::exception {
public:
  explicit ZorvanUSBStatusError(int status);
  const char* what() const noexcept override { return m_message.c_str(); }

private:
  std::string m_message;
};

// Throws ZorvanUSBStatusError for every status but success.
void checkUsbStatus(int status);

// The one opened libzorvan-usb device that a device-list item, its
// controller and its hardware objects share. Every failing call throws
// ZorvanUSBStatusError and leaves the object as it was. It has no lock of
// its own: libzorvan-usb takes calls on one device from several threads.
class USBIO : public std::enable_shared_from_this<USBIO> {
public:
  // Holds the oldest full buffer of the running data stream until it goes.
  class BufferLock {
  public:
    // Throws, also for "Data stream buffer empty"; nothing is held then.
    explicit BufferLock(USBIO& usbio);
    // Gives the buffer back; never throws.
    ~BufferLock();

    BufferLock(const BufferLock&) = delete;
    BufferLock& operator=(const BufferLock&) = delete;

    void* data() const { return m_data; }
    uint64_t size() const { return m_size; }

  private:
    USBIO* m_usbio;
    void* m_data = nullptr;
    uint64_t m_size = 0;
  };

  // Opens the item and reads its device descriptor; on failure nothing stays
  // open. Create it through std::make_shared: it hands itself out.
  explicit USBIO(const zorvan_usb_device_list_item* item);
  // Closes the device, also while a stream or the event pipe runs.
  ~USBIO();

  USBIO(const USBIO&) = delete;
  USBIO& operator=(const USBIO&) = delete;

  // For the callers that use other libzorvan-usb functions directly.
  zorvan_usb_device* getHandle() const { return m_handle; }
  const zorvan_usb_device_descriptor& getDeviceDescriptor() const { return m_descriptor; }

  // direction 1 IN, 0 OUT; type 0 standard, 1 class, 2 vendor; recipient 0
  // device, 1 interface.
  void controlTransfer(unsigned direction, unsigned type, unsigned recipient, uint8_t request,
                       uint16_t value, uint16_t index, void* data, uint64_t length);
  void controlInClass(uint8_t request, uint16_t value, uint16_t index, void* data,
                      uint64_t length);
  void controlOutClass(uint8_t request, uint16_t value, uint16_t index, void* data,
                       uint64_t length);
  void controlInStandard(uint8_t request, uint16_t value, uint16_t index, void* data,
                         uint64_t length);
  void controlInVendor(uint8_t request, uint16_t value, uint16_t index, void* data,
                       uint64_t length);
  void controlOutVendor(uint8_t request, uint16_t value, uint16_t index, void* data,
                        uint64_t length);

  void interruptRead(uint8_t endpoint, void* data, uint64_t length);
  void interruptWrite(uint8_t endpoint, const void* data, uint64_t length);
  // A short transfer is an error ("Not all data has been transferred").
  void bulkRead(uint8_t endpoint, void* data, uint64_t length);
  void bulkWrite(uint8_t endpoint, const void* data, uint64_t length);

  void enablePipe(uint8_t endpoint);
  void disablePipe();

  uint64_t dataStreamMemorySizeMax();
  // Bytes per second.
  double dataStreamRateMax();
  void dataStreamStart(uint8_t endpoint, uint64_t bufferSize, uint64_t bufferCount);
  void dataStreamStop();

  uint16_t getMaxPacketSize(uint8_t endpoint);

  // Every device event, on libzorvan-usb's thread of this device; events
  // that arrive before anybody is connected are lost.
  boost::signals2::signal<void(zorvan_usb_device_event)> deviceEvent;

private:
  static void onDeviceEvent(zorvan_usb_device_event event, void* usbio);

  zorvan_usb_device* m_handle = nullptr;
  zorvan_usb_device_descriptor m_descriptor{};
};

}  // namespace Zorvan
