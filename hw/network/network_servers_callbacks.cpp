#include "network/network_servers_callbacks.h"

#include "core/handle_list.h"
#include "network/abstract_zvip_server.h"
#include "network/zvip_servers.h"

#include <mutex>

namespace Zorvan {

NetworkServersCallbacks::NetworkServersCallbacks(HandleList& handleList, ZVIPServers& servers)
    : m_handleList(handleList),
      m_addedConnection(servers.added.connect(
          [this](const std::shared_ptr<AbstractZVIPServer>& server) { onServerAdded(server); })) {}

NetworkServersCallbacks::~NetworkServersCallbacks() {
  setServerAddedCallback({});
  m_addedConnection.disconnect();
}

void NetworkServersCallbacks::onServerAdded(const std::shared_ptr<AbstractZVIPServer>& server) {
  // Held from the test to the call: no handle is made for a callback that
  // was cleared meanwhile.
  std::lock_guard lock(m_callback.mutex());
  if (m_callback.isSet())
    m_callback.call(m_handleList.add(server));
}

}  // namespace Zorvan
