#pragma once

#include "core/version.h"
#include "data_unpacker.h"
#include "devices/device_type.h"
#include "network/abstract_device_list_item_network.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Zorvan {

class AbstractHardware;
class ZVISSServer;

// One instrument of a combined remote instrument.
struct RemoteMemberRecord {
  uint32_t serialNumber = 0;
  uint32_t productId = 0;
  uint32_t secondModelNumber = 0;
  std::string name;
  std::string shortName;
  std::string shortestName;
  Version version;
  uint32_t calibrationDate = 0;
  uint16_t channelCount = 0;
};

// An instrument that a server shares, built from the server's device record
// and kept current by its availability events. A remote user of a type
// counts as one open of that type, beside the opens made here.
class DeviceListItemZVISS : public AbstractDeviceListItemNetwork {
public:
  // Reads one device record from its start; throws std::out_of_range for a
  // malformed record.
  DeviceListItemZVISS(std::shared_ptr<ZVISSServer> server, DataUnpacker record);
  // Hardware opened through the item and still alive is marked removed.
  ~DeviceListItemZVISS() override;

  // A refusal of the server leaves as ZVIP::ErrorException.
  std::shared_ptr<AbstractHardwareOscilloscope> openOscilloscope(bool force) override;
  std::shared_ptr<AbstractHardwareGenerator> openGenerator() override;
  std::shared_ptr<AbstractZVIPServer> getServer() override;
  std::shared_ptr<const AbstractZVIPServer> getServer() const override;

  // The server's word on whether the type can be opened; only a change
  // counts the remote user in or out.
  void setCanOpen(DeviceType type, bool canOpen, const std::string& openedBy);
  bool hasOpenHardware() const;
  // The members of a combined instrument, in record order; empty otherwise.
  const std::vector<RemoteMemberRecord>& getMembers() const { return m_members; }

private:
  void readMembers(DataUnpacker block);
  std::shared_ptr<AbstractHardwareOscilloscope> openedOscilloscope() const;

  const std::shared_ptr<ZVISSServer> m_server;
  std::vector<RemoteMemberRecord> m_members;
  // Held for a whole oscilloscope open.
  std::mutex m_openMutex;
  // Written on the server's I/O thread and by opening callers.
  mutable std::mutex m_remoteMutex;
  std::map<DeviceType, std::weak_ptr<AbstractHardware>> m_openedHardware;
  std::map<DeviceType, bool> m_canOpen;
};

}  // namespace Zorvan
