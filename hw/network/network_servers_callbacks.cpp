#include "network/network_servers_callbacks.h"

#include "core/handle_list.h"
#include "network/abstract_zvip_server.h"
#include "network/zvip_servers.h"

#include <utility>

namespace Zorvan {

NetworkServersCallbacks::NetworkServersCallbacks(HandleList& handleList, ZVIPServers& servers)
    : m_handleList(handleList),
      m_addedConnection(servers.added.connect(
          [this](const std::shared_ptr<AbstractZVIPServer>& server) { onServerAdded(server); })) {}

NetworkServersCallbacks::~NetworkServersCallbacks() {
  setServerAddedCallback({});
  m_addedConnection.disconnect();
}

void NetworkServersCallbacks::setServerAddedCallback(ServerAddedCallback callback) {
  std::lock_guard lock(m_mutex);
  m_callback.swap(callback);
  callback = nullptr;  // the old callable goes under the lock
}

void NetworkServersCallbacks::onServerAdded(const std::shared_ptr<AbstractZVIPServer>& server) {
  std::lock_guard lock(m_mutex);
  if (!m_callback)
    return;
  // A copy, so that the callback can replace itself while it runs.
  const ServerAddedCallback callback = m_callback;
  callback(m_handleList.add(server));
}

}  // namespace Zorvan
