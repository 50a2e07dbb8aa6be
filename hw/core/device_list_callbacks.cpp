#include "core/device_list_callbacks.h"

namespace Zorvan {

DeviceListCallbacks::DeviceListCallbacks(DeviceList& deviceList) : m_deviceList(deviceList) {}

DeviceListCallbacks::~DeviceListCallbacks() = default;

}  // namespace Zorvan
