/*
 * Runs the event side of an opened device: construction starts a queue with its own numbered
 * thread, pushEvent feeds it, and stopEvents, which the destructor also calls, ends it.
 */
#include "usb_device.h"

#include <string>

namespace Zorvan::Usb {
namespace {

std::atomic<uint64_t> g_deviceThreadNumber{0};

}  // namespace

AbstractUsbDevice::AbstractUsbDevice(EventHandler handler)
  : m_events(std::make_shared<EventQueue<zorvan_usb_device_event>>(std::move(handler))) {
  m_events->start("usb-device" + std::to_string(g_deviceThreadNumber.fetch_add(1)));
}

AbstractUsbDevice::~AbstractUsbDevice() { stopEvents(); }

void AbstractUsbDevice::markRemoved() {
  // exchange returns the old value, so only the first of several concurrent callers pushes the
  // event.
  if (!m_removed.exchange(true))
    pushEvent(ZORVAN_USB_DEVICE_EVENT_REMOVED);
}

void AbstractUsbDevice::stopEvents() { m_events->stopAndWait(); }

int AbstractUsbDevice::kernelDriverVersion(void*) { return ZORVAN_USB_STATUS_NOT_SUPPORTED; }

void AbstractUsbDevice::pushEvent(zorvan_usb_device_event event) { m_events->push(event); }

}  // namespace Zorvan::Usb
