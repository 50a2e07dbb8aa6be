#include "usb/usb_scanner.h"

#include <zorvan/usb.h>

namespace Zorvan {

// The scanner holds a libzorvan-usb reference of its own besides the
// context's, so the USB device list outlives its callback registration.
USBScanner::USBScanner(DeviceList& deviceList) : m_deviceList(deviceList) { zorvan_usb_init(); }

USBScanner::~USBScanner() { zorvan_usb_fini(); }

}  // namespace Zorvan
