#include "network/zvip_manager.h"

namespace Zorvan {

ZVIPManager::ZVIPManager(DeviceList& deviceList) : m_deviceList(deviceList) {}

ZVIPManager::~ZVIPManager() = default;

}  // namespace Zorvan
