#include "network/zvip_servers.h"

#include "network/abstract_zvip_server.h"

#include <algorithm>
#include <utility>

namespace Zorvan {
namespace {

// The servers whose addition this thread tells of, innermost last.
thread_local std::vector<const AbstractZVIPServer*> t_tellingOf;

// While it lives, this thread tells of the server's addition.
class TellingOf {
public:
  explicit TellingOf(const AbstractZVIPServer& server) { t_tellingOf.push_back(&server); }
  ~TellingOf() { t_tellingOf.pop_back(); }
  TellingOf(const TellingOf&) = delete;
  TellingOf& operator=(const TellingOf&) = delete;
};

}  // namespace

ZVIPServers::~ZVIPServers() {
  std::vector<std::shared_ptr<AbstractZVIPServer>> servers;
  std::map<const AbstractZVIPServer*, boost::signals2::scoped_connection> slots;
  {
    std::lock_guard lock(m_mutex);
    servers.swap(m_servers);
    slots.swap(m_removalSlots);
  }
  // Cut first, so that the removals below do not come back to the list.
  for (auto& [server, slot] : slots)
    slot.disconnect();
  slots.clear();
  for (const std::shared_ptr<AbstractZVIPServer>& server : servers)
    server->remove(true);
}

bool ZVIPServers::add(const std::shared_ptr<AbstractZVIPServer>& server) {
  if (!server)
    return false;
  const std::string url = server->getUrl();
  boost::signals2::scoped_connection replaced;
  {
    std::lock_guard lock(m_mutex);
    for (const std::shared_ptr<AbstractZVIPServer>& listed : m_servers)
      if (listed->getUrl() == url)
        return false;
    const AbstractZVIPServer* key = server.get();
    // The slot holds the server alive while it is listed; it goes with the
    // server's removal.
    boost::signals2::scoped_connection slot =
        server->removed.connect([this, server] { onServerRemoved(server.get()); });
    replaced = std::exchange(m_removalSlots[key], std::move(slot));
    m_servers.push_back(server);
  }
  // A server marked removed before its slot was connected never leaves by
  // the slot.
  if (server->isRemoved())
    onServerRemoved(server.get());
  const TellingOf telling(*server);
  added(server);
  return true;
}

bool ZVIPServers::isTellingOfHere(const AbstractZVIPServer& server) {
  return std::find(t_tellingOf.begin(), t_tellingOf.end(), &server) != t_tellingOf.end();
}

bool ZVIPServers::remove(const std::string& url, bool force) {
  const std::shared_ptr<AbstractZVIPServer> server = getByUrl(url);
  return server && server->remove(force);
}

std::shared_ptr<AbstractZVIPServer> ZVIPServers::getByUrl(const std::string& url) const {
  std::lock_guard lock(m_mutex);
  for (const std::shared_ptr<AbstractZVIPServer>& server : m_servers)
    if (server->getUrl() == url)
      return server;
  return {};
}

uint32_t ZVIPServers::getCount() const {
  std::lock_guard lock(m_mutex);
  return static_cast<uint32_t>(m_servers.size());
}

std::shared_ptr<AbstractZVIPServer> ZVIPServers::getByIndex(uint32_t index) const {
  std::lock_guard lock(m_mutex);
  if (index >= m_servers.size())
    return {};
  return m_servers[index];
}

void ZVIPServers::onServerRemoved(const AbstractZVIPServer* server) {
  // Taken out under the mutex, let go after it: the last reference may be
  // among them.
  boost::signals2::scoped_connection slot;
  std::vector<std::shared_ptr<AbstractZVIPServer>> leaving;
  {
    std::lock_guard lock(m_mutex);
    const auto entry = m_removalSlots.find(server);
    if (entry != m_removalSlots.end()) {
      slot = std::move(entry->second);
      m_removalSlots.erase(entry);
    }
    const auto kept = std::stable_partition(
        m_servers.begin(), m_servers.end(),
        [server](const std::shared_ptr<AbstractZVIPServer>& listed) { return listed.get() != server; });
    std::move(kept, m_servers.end(), std::back_inserter(leaving));
    m_servers.erase(kept, m_servers.end());
  }
  slot.disconnect();
}

}  // namespace Zorvan
