#include "usb/usb_scanner.h"

namespace Zorvan {

USBScanner::USBScanner(DeviceList& deviceList) : m_deviceList(deviceList) {}

USBScanner::~USBScanner() = default;

}  // namespace Zorvan
