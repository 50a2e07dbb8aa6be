#include "network/zvip_servers.h"

#include "network/abstract_zvip_server.h"

namespace Zorvan {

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

}  // namespace Zorvan
