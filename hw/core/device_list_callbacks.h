#pragma once

namespace Zorvan {

class DeviceList;

// Bridges the device list's notifications to the caller's callbacks.
class DeviceListCallbacks {
public:
  explicit DeviceListCallbacks(DeviceList& deviceList);
  ~DeviceListCallbacks();

  DeviceListCallbacks(const DeviceListCallbacks&) = delete;
  DeviceListCallbacks& operator=(const DeviceListCallbacks&) = delete;

private:
  DeviceList& m_deviceList;
};

}  // namespace Zorvan
