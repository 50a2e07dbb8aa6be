#include "network/zvip_manager.h"

#include "network/abstract_zvip_server.h"
#include "network/connect_workers.h"
#include "network/detected_servers.h"
#include "network/discovery_client_holder.h"
#include "network/legacy_connect.h"
#include "network/zviss_server.h"

#include <exception>
#include <utility>

namespace Zorvan {

namespace {

constexpr const char* kZVISSId = "ZVISS";

}  // namespace

ZVIPManager::ZVIPManager(DeviceList& deviceList) : m_deviceList(deviceList) {
  Network::openLegacyConnects();
}

ZVIPManager::~ZVIPManager() {
  try {
    setAutoDetectEnabled(false);
  } catch (const std::exception&) {
  }
  std::unique_ptr<Network::DiscoveryClientHolder> left;
  {
    std::lock_guard lock(m_holderMutex);
    left = std::move(m_discovery);
  }
  left.reset();
  // The network library stops after this: no connect may still wait for it,
  // and no connect thread may still hold a server with a connection.
  Network::closeLegacyConnects();
  AbstractZVIPServer::waitForConnectThreads();
  // No thread of the library outlives it: parked connect threads end too.
  Network::stopConnectWorkers();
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
    static constexpr const char* names[] = {kZVISSId, nullptr};
    auto holder = std::make_unique<Network::DiscoveryClientHolder>(names);
    Network::DiscoveryClientHolder& stored = *holder;
    {
      std::lock_guard lock(m_holderMutex);
      m_discovery = std::move(holder);
    }
    stored.setCallback([this](const zorvan_nw_discovery_record* record) { onDiscovered(record); });
    return;
  }
  std::unique_ptr<Network::DiscoveryClientHolder> holder;
  {
    std::lock_guard lock(m_holderMutex);
    if (!m_discovery)
      return;
  }
  // Stops the cycle (a report running now finishes first) before the client
  // goes; the reports never take m_switchMutex.
  m_discovery->setCallback({});
  {
    std::lock_guard lock(m_holderMutex);
    holder = std::move(m_discovery);
  }
}

void ZVIPManager::onDiscovered(const zorvan_nw_discovery_record* record) {
  const std::string url = std::string(record->address) + ":" + std::to_string(record->port);
  // Replies can come from anyone on the network: what they make is bounded
  // in number, in connects at once and in time.
  std::lock_guard lock(m_detectedMutex);
  m_detected.prune(m_servers);
  if (record->state == ZORVAN_NW_DISCOVERY_STATE_STALE ||
      record->state == ZORVAN_NW_DISCOVERY_STATE_LOST) {
    // A server that stops answering stays listed once it has connected.
    m_detected.dropIfNeverConnected(m_servers, url);
    return;
  }
  const std::shared_ptr<AbstractZVIPServer> listed = m_servers.getByUrl(url);
  if (!listed) {
    if (m_detected.hasRoom())
      addDetectedServer(record->name ? record->name : "", url);
    return;
  }
  if (listed->getStatus() == AbstractZVIPServer::Disconnected && m_detected.mayConnect())
    listed->connect(true);
}

void ZVIPManager::addDetectedServer(const std::string& protocol, const std::string& url) {
  if (protocol != kZVISSId)
    return;
  std::shared_ptr<AbstractZVIPServer> server = std::make_shared<ZVISSServer>(url, m_deviceList);
  // Past the connects at once it waits listed for its next reply.
  if (m_detected.mayConnect() && !server->connect(true))
    return;
  if (!m_servers.add(server)) {
    server->disconnect(true);
    return;
  }
  m_detected.add(url, server);
}

}  // namespace Zorvan
