#pragma once

#include "network/zvip_servers.h"

namespace Zorvan {

class DeviceList;

// Owns the library's instrument servers and, while it is on, their
// automatic detection on the local networks.
class ZVIPManager {
public:
  explicit ZVIPManager(DeviceList& deviceList);
  ~ZVIPManager();

  ZVIPManager(const ZVIPManager&) = delete;
  ZVIPManager& operator=(const ZVIPManager&) = delete;

  ZVIPServers& getServers() { return m_servers; }
  bool getAutoDetectEnabled() const { return false; }

private:
  // The list that the instruments of detected servers join.
  [[maybe_unused]] DeviceList& m_deviceList;
  ZVIPServers m_servers;
};

}  // namespace Zorvan
