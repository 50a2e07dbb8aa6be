#pragma once

#include "core/slot_guard.h"
#include "core/version.h"
#include "data_unpacker.h"
#include "network/abstract_zvip_server.h"
#include "network/network_connection.h"

#include <zorvan/core.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Zorvan {

class AbstractHardwareGenerator;
class AbstractHardwareOscilloscope;
class DeviceList;
class DeviceListItemZVISS;

// An instrument server that speaks the instrument-sharing protocol. Once
// connected it asks for the server's information and device list, keeps
// one item in the device list per shared instrument and follows the
// server's device-list events. Always owned by a shared pointer: its items
// hold it alive.
//
// The information, the flags and the items are written by the message
// handler on an I/O thread and read by callers, all under one mutex. Each
// connection is one session: messages of a connection that is no longer
// the server's change nothing.
class ZVISSServer : public AbstractZVIPServer {
public:
  struct Info {
    Version version;
    Version secondVersion;
    std::string description;
    zorvan_core_uuid uuid{};
    bool flagA = false;
    bool flagB = false;
    bool flagC = false;
    bool flagD = false;
  };

  // Connects in scope, or in the current one when empty.
  ZVISSServer(const std::string& url, DeviceList& deviceList,
              std::shared_ptr<Network::ConnectScope> scope = nullptr);
  ~ZVISSServer() override;

  // The instruments one server may list, the same for every server of the
  // process; announcements past it are dropped and the last error becomes
  // InstrumentLimitReached. A change applies from the next announcement.
  static constexpr size_t kDefaultInstrumentLimit = 1024;
  static size_t instrumentLimit();
  static void setInstrumentLimit(size_t limit);

  bool hasOpenDevice() const override;
  const std::string& getId() const override;
  Version getVersion() const override;
  std::string getDescription() const override;
  uint32_t io(uint32_t code, const void* input, uint32_t inputLength, void* output,
              uint32_t* outputLength) override;

  Info getInfo() const;

  // Opens the instrument on a connection of its own. A refusal of the
  // server leaves as ZVIP::ErrorException with the server's code; every
  // other failure gives no hardware. The new connection is released in
  // every failure case.
  std::shared_ptr<AbstractHardwareOscilloscope> openOscilloscope(uint32_t serialNumber);
  // Every call opens anew on a connection of its own; the server decides.
  std::shared_ptr<AbstractHardwareGenerator> openGenerator(uint32_t serialNumber);

  // A new connection to the server's URL; empty when it cannot be made.
  std::shared_ptr<Network::Connection> newConnection() const;
  // The open request (0x102 or 0x103) on a fresh connection; throws
  // ZVIP::ErrorException when the server refuses.
  static void requestOpen(const Network::Connection& connection, uint32_t command,
                          uint32_t serialNumber);

protected:
  void afterConnect(const std::shared_ptr<Network::Connection>& connection) override;
  void onDisconnect() override;

private:
  // The open request on a new connection, then the driver built on it.
  template <typename Hardware>
  std::shared_ptr<Hardware> openRemote(uint32_t command, uint32_t serialNumber) const;
  void handleEvent(uint64_t session, Network::Connection::Event event,
                   const Network::EventPayload& payload);
  void handleMessage(uint64_t session, zorvan_nw_message* message);
  void readServerInfo(uint64_t session, DataUnpacker reader);
  void setFlag(uint64_t session, bool Info::*flag, DataUnpacker reader);
  void readDeviceList(uint64_t session, DataUnpacker reader);
  void addItem(uint64_t session, const DataUnpacker& record);
  void removeItem(uint64_t session, uint32_t serialNumber);
  // Takes the items off the device list at once, then marks them removed.
  void withdraw(const std::vector<std::shared_ptr<DeviceListItemZVISS>>& items);
  void updateCanOpen(uint64_t session, DataUnpacker reader);
  bool isCurrentLocked(uint64_t session) const { return m_sessionOpen && session == m_session; }
  // The listed item of serialNumber while session is the current one, taken
  // off the list of items when erase is set; empty otherwise.
  std::shared_ptr<DeviceListItemZVISS> findItem(uint64_t session, uint32_t serialNumber,
                                                bool erase);

  uint32_t ioRequest(uint32_t code, const void* input, uint32_t inputLength, void* output,
                     uint32_t* outputLength);

  DeviceList& m_deviceList;
  // The server can outlive the list: the library's fini destroys it before
  // the network library stops delivering messages.
  const std::shared_ptr<SlotGuard> m_deviceListLifetime;
  mutable std::mutex m_mutex;
  Info m_info;
  std::map<uint32_t, std::weak_ptr<DeviceListItemZVISS>> m_items;
  uint64_t m_session = 0;
  bool m_sessionOpen = false;
};

}  // namespace Zorvan
