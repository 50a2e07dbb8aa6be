#pragma once

#include "core/counted_delivery.h"
#include "network/detected_servers.h"
#include "network/zvip_servers.h"

#include <zorvan/nw.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace Zorvan {

class DeviceList;

namespace Network {
class ConnectScope;
class DiscoveryClientHolder;
}

// Owns the library's instrument servers and, while it is on, their
// automatic detection on the local networks: every server the detection
// reports is created, connected in the background and listed.
class ZVIPManager {
public:
  explicit ZVIPManager(DeviceList& deviceList);
  ~ZVIPManager();

  ZVIPManager(const ZVIPManager&) = delete;
  ZVIPManager& operator=(const ZVIPManager&) = delete;

  ZVIPServers& getServers() { return m_servers; }
  const ZVIPServers& getServers() const { return m_servers; }

  // Throws when the network library refuses; switching to the current
  // state does nothing. Once switching off has returned no detection report
  // is handled any more.
  void setAutoDetectEnabled(bool enable);
  // False from the moment switching off begins, while it waits for the
  // report under way.
  bool getAutoDetectEnabled() const;
  // Switches detection off, waiting for a report under way: once this has
  // returned no report lists a server, so nothing calls into the observers
  // of the server list (handles, the server-added callback). The context's
  // teardown calls it before anything such a report reaches is destroyed.
  void stopDetection() noexcept;
  // From now on a detection report lists nothing, without waiting for the
  // report under way (the last fini, which may run inside one, or while
  // one runs a caller's callback that waits); stopDetection follows at the
  // teardown.
  void withdrawDetection() noexcept { m_withdrawn.store(true); }

private:
  void onDiscovered(const zorvan_nw_discovery_record* record);

  // The list that the instruments of detected servers join.
  DeviceList& m_deviceList;
  // The deliveries of this manager's context: a report that lets go of the
  // context's last reference (a server-added callback calling the library
  // while another thread finalises) hands the teardown to a thread of its
  // own, which waits for the report to end.
  const std::shared_ptr<CountedDelivery::Count> m_deliveries;
  // The connects of this context's servers, which its teardown ends; made
  // before any server.
  const std::shared_ptr<Network::ConnectScope> m_connects;
  ZVIPServers m_servers;
  // Serialises switching; the pointer is read under m_holderMutex.
  std::mutex m_switchMutex;
  mutable std::mutex m_holderMutex;
  std::unique_ptr<Network::DiscoveryClientHolder> m_discovery;
  DetectedServers m_detected;
  std::atomic<bool> m_withdrawn{false};
};

}  // namespace Zorvan
