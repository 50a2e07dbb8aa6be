#include "network/zvip_manager.h"

#include "network/connect_scope.h"
#include "network/detected_servers.h"
#include "network/discovery_client_holder.h"
#include "network/zviss_server.h"

#include <exception>
#include <utility>

namespace Zorvan {

ZVIPManager::ZVIPManager(DeviceList& deviceList)
    : m_deviceList(deviceList),
      m_deliveries(CountedDelivery::currentCount()),
      m_connects(Network::ConnectScope::open()),
      // Detected while a newer context lives, a server still connects in
      // this one's scope, which its detected connect belongs to.
      m_detected(
          m_servers,
          [this](const std::string& url) {
            return std::make_shared<ZVISSServer>(url, m_deviceList, m_connects);
          },
          m_connects) {}

ZVIPManager::~ZVIPManager() {
  stopDetection();
  m_detected.close();
  // The network library may stop after this: no connect of this context may
  // still wait for it, and no connect thread of it may still hold a server
  // with a connection. No such thread outlives the context, parked ones
  // neither. Connects of a newer context go on.
  m_connects->close();
}

void ZVIPManager::stopDetection() noexcept {
  try {
    setAutoDetectEnabled(false);
  } catch (const std::exception&) {
  }
  // The network library refused to switch: the client goes all the same,
  // and deleting it stops its reports as well.
  std::unique_ptr<Network::DiscoveryClientHolder> left;
  {
    std::lock_guard lock(m_holderMutex);
    left = std::move(m_discovery);
  }
}

bool ZVIPManager::getAutoDetectEnabled() const {
  std::lock_guard lock(m_holderMutex);
  return m_discovery != nullptr;
}

void ZVIPManager::setAutoDetectEnabled(bool enable) {
  std::lock_guard switching(m_switchMutex);
  if (enable) {
    if (getAutoDetectEnabled())
      return;
    static constexpr const char* names[] = {DetectedServers::kZVISSId, nullptr};
    auto holder = std::make_unique<Network::DiscoveryClientHolder>(names);
    Network::DiscoveryClientHolder& stored = *holder;
    {
      std::lock_guard lock(m_holderMutex);
      m_discovery = std::move(holder);
    }
    stored.setCallback([this](const zorvan_nw_discovery_record* record) { onDiscovered(record); });
    return;
  }
  // Off for anyone who asks from here on, while the report under way ends.
  std::unique_ptr<Network::DiscoveryClientHolder> holder;
  {
    std::lock_guard lock(m_holderMutex);
    holder = std::move(m_discovery);
  }
  if (!holder)
    return;
  // Stops the cycle (a report running now finishes first) before the client
  // goes; the reports never take m_switchMutex. Refused, detection stays on
  // as it was.
  try {
    holder->setCallback({});
  } catch (...) {
    std::lock_guard lock(m_holderMutex);
    m_discovery = std::move(holder);
    throw;
  }
}

void ZVIPManager::onDiscovered(const zorvan_nw_discovery_record* record) {
  const CountedDelivery counted(*m_deliveries);
  if (m_withdrawn.load())
    return;
  m_detected.report(record->name ? record->name : "",
                    std::string(record->address) + ":" + std::to_string(record->port),
                    record->state);
}

}  // namespace Zorvan
