/*
 * Opens the USB device at a remembered bus location. The constructor copies the bus number, the
 * address and the descriptor ids, and keeps no reference to the libusb device. Opening lists the
 * devices afresh, picks the one at that location and wraps its handle in a shared device object.
 */
#include "device_list_item_libusb.h"

#include "device_libusb.h"
#include "status.h"

#include <stdexcept>

namespace Zorvan::Usb {
DeviceListItemLibUSB::DeviceListItemLibUSB(std::shared_ptr<LibusbContext> context,
                                           libusb_device* device)
  : m_context(std::move(context)),
    m_busNumber(libusb_get_bus_number(device)),
    m_deviceAddress(libusb_get_device_address(device)) {
  libusb_device_descriptor descriptor;
  if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS)
    throw std::runtime_error("libusb_get_device_descriptor() failed");
  m_vendorId = descriptor.idVendor;
  m_productId = descriptor.idProduct;
}

int DeviceListItemLibUSB::open(std::shared_ptr<AbstractUsbDevice>& result,
                               AbstractUsbDevice::EventHandler handler) {
  // The chosen device pointer comes from this list, so the list must stay alive until libusb_open
  // has returned.
  const LibusbDeviceList devices(*m_context);
  if (devices.count() < 0)
    return mapLibusbError(static_cast<int>(devices.count()));
  libusb_device* device = nullptr;
  for (ssize_t i = 0; i < devices.count() && device == nullptr; ++i) {
    if (libusb_get_bus_number(devices[i]) == m_busNumber &&
        libusb_get_device_address(devices[i]) == m_deviceAddress)
      device = devices[i];
  }
  // Nothing is at that bus number and address any more, for instance after the device was
  // replugged and got another address.
  if (device == nullptr)
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;

  libusb_device_handle* handle = nullptr;
  const int opened = libusb_open(device, &handle);
  if (opened != LIBUSB_SUCCESS)
    return mapLibusbError(opened);
  // If construction throws, the handle is closed here and result stays untouched.
  std::shared_ptr<AbstractUsbDevice> created;
  try {
    created = std::make_shared<DeviceLibUSB>(m_context, handle, std::move(handler));
  } catch (const std::exception&) {
    libusb_close(handle);
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  }
  // Registering comes before the move, which leaves created empty; the base destructor uses the
  // registration to mark the device removed.
  setOpenedDevice(created);
  result = std::move(created);
  return ZORVAN_USB_STATUS_SUCCESS;
}

}  // namespace Zorvan::Usb
