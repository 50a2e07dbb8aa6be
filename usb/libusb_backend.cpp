/*
 * Keeps the device list in step with the bus by two paths, hot-plug callbacks and rescans, which
 * both add through addUnlisted under the list mutex, so a device found by both is listed once.
 * Callbacks run on whichever thread handles libusb's events, usually the one started by init. For
 * that reason stop ends the thread, then the registrations, then waits out a callback still
 * running before it lets go of the context and the list.
 */
#include "libusb_backend.h"

#include "device_list_item_libusb.h"
#include "supported_devices.h"
#include "thread_name.h"
#include "usb_device_list.h"

#include <libusb.h>

namespace Zorvan::Usb {
namespace {

// Adds the device unless the list has it already; a device whose descriptor
// cannot be read stays out. The caller holds the list mutex.
void addUnlisted(UsbDeviceList& list, const std::shared_ptr<LibusbContext>& context,
                 libusb_device* device) {
  if (list.findByLocation(libusb_get_bus_number(device), libusb_get_device_address(device)) !=
      list.end())
    return;
  std::shared_ptr<DeviceListItemLibUSB> item;
  // A failed allocation is not caught here: it goes on to onHotplug's handler or to the caller of
  // rescan.
  try {
    item = std::make_shared<DeviceListItemLibUSB>(context, device);
  } catch (const std::runtime_error&) {
    return;
  }
  list.add(std::move(item));
}

}  // namespace

LibUSB::~LibUSB() { stop(); }

void LibUSB::init(UsbDeviceList& list) {
  m_run = true;
  m_list = &list;
  m_context = std::make_shared<LibusbContext>();
  libusb_context* context = m_context->get();
  // m_context stays set even so: rescan then gets a negative count and returns, and stop finds no
  // thread to join.
  if (context == nullptr)
    return;
  // The flags do not ask for devices already plugged in, so those enter the list through rescan. A
  // row whose registration fails is skipped.
  for (const SupportedDevice& row : supportedDevices()) {
    libusb_hotplug_callback_handle handle;
    if (libusb_hotplug_register_callback(
          context,
          static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                            LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
          static_cast<libusb_hotplug_flag>(0), row.vendorId,
          row.anyProduct ? LIBUSB_HOTPLUG_MATCH_ANY : row.productId, LIBUSB_HOTPLUG_MATCH_ANY,
          &LibUSB::onHotplug, this, &handle) == LIBUSB_SUCCESS)
      m_hotplugHandles.push_back(handle);
  }
  m_eventThread = std::thread([this, context] {
    setThreadName("usb-libusb");
    while (m_run)
      libusb_handle_events(context);
  });
}

void LibUSB::stop() {
  if (!m_context)
    return;
  libusb_context* context = m_context->get();
  if (m_eventThread.joinable()) {
    // Cleared before the interrupt, so that the woken loop sees it and ends instead of waiting for
    // another event.
    m_run = false;
    libusb_interrupt_event_handler(context);
    m_eventThread.join();
  }
  for (int handle : m_hotplugHandles)
    libusb_hotplug_deregister_callback(context, handle);
  m_hotplugHandles.clear();
  if (context != nullptr) {
    // Another thread handling events (a synchronous transfer) may be inside
    // a hot-plug callback; it holds the event lock while it is.
    libusb_lock_events(context);
    libusb_unlock_events(context);
  }
  m_context.reset();
  m_list = nullptr;
}

void LibUSB::rescan() {
  if (!m_context)
    return;
  // The bus is enumerated before the list mutex is taken, and on return the mutex is released
  // before the device references.
  const LibusbDeviceList devices(*m_context);
  if (devices.count() < 0)
    return;
  std::lock_guard lock(m_list->mutex());
  for (ssize_t i = 0; i < devices.count(); ++i) {
    libusb_device_descriptor descriptor;
    if (libusb_get_device_descriptor(devices[i], &descriptor) != LIBUSB_SUCCESS ||
        !isSupported(descriptor.idVendor, descriptor.idProduct))
      continue;
    addUnlisted(*m_list, m_context, devices[i]);
  }
}

int LibUSB::onHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event,
                      void* backend) {
  // No exception may unwind through libusb's C code.
  try {
    static_cast<LibUSB*>(backend)->hotplug(device, event);
  } catch (...) {
    // Out of memory for the item or its event: the change is lost, the
    // registration stays.
  }
  // A non-zero result would make libusb drop this callback.
  return 0;
}

void LibUSB::hotplug(libusb_device* device, libusb_hotplug_event event) {
  std::lock_guard lock(m_list->mutex());
  if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
    addUnlisted(*m_list, m_context, device);
    return;
  }
  // A device that was never listed, such as one with an unreadable descriptor, is not found and
  // needs no removal.
  auto position =
    m_list->findByLocation(libusb_get_bus_number(device), libusb_get_device_address(device));
  if (position != m_list->end())
    m_list->remove(position);
}

}  // namespace Zorvan::Usb
