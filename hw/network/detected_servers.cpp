#include "network/detected_servers.h"

#include "network/abstract_zvip_server.h"
#include "network/request_timeouts.h"
#include "network/zvip_servers.h"

#include <atomic>

namespace Zorvan {

namespace {

std::atomic<size_t> g_detectedServerLimit{DetectedServers::kDefaultLimit};

}  // namespace

size_t DetectedServers::limit() { return g_detectedServerLimit.load(); }

void DetectedServers::setLimit(size_t limit) { g_detectedServerLimit.store(limit); }

bool DetectedServers::expire(ZVIPServers& servers, const std::string& url, Entry& entry,
                             bool stale) {
  const std::shared_ptr<AbstractZVIPServer> server = entry.server.lock();
  if (!server || server->isRemoved())
    return true;
  if (server->getStatus() == AbstractZVIPServer::Connected)
    entry.everConnected = true;
  if (entry.everConnected)
    return false;
  // A connect that has not made it within the bound never will; its
  // attempt is given up with the server.
  if (!stale && std::chrono::steady_clock::now() - entry.listed < Network::connectTimeout())
    return false;
  servers.remove(url, true);
  return true;
}

void DetectedServers::prune(ZVIPServers& servers) {
  for (auto entry = m_entries.begin(); entry != m_entries.end();) {
    if (expire(servers, entry->first, entry->second, false))
      entry = m_entries.erase(entry);
    else
      ++entry;
  }
}

void DetectedServers::dropIfNeverConnected(ZVIPServers& servers, const std::string& url) {
  const auto entry = m_entries.find(url);
  if (entry != m_entries.end() && expire(servers, url, entry->second, true))
    m_entries.erase(entry);
}

bool DetectedServers::mayConnect() const {
  size_t connecting = 0;
  for (const auto& [url, entry] : m_entries) {
    const std::shared_ptr<AbstractZVIPServer> server = entry.server.lock();
    if (server && server->getStatus() == AbstractZVIPServer::Connecting)
      ++connecting;
  }
  return connecting < kConnectsAtOnce;
}

void DetectedServers::add(const std::string& url,
                          const std::shared_ptr<AbstractZVIPServer>& server) {
  m_entries[url] = Entry{server, std::chrono::steady_clock::now(), false};
}

}  // namespace Zorvan
