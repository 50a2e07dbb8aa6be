#pragma once

#include "replaceable_callback.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>
#include <utility>

namespace Zorvan {

class AbstractZVIPServer;
class HandleList;
class ZVIPServers;

// Gives every server added to the list a handle and passes it to the
// caller's server-added callback.
class NetworkServersCallbacks {
public:
  // Takes the new server's handle.
  using ServerAddedCallback = ReplaceableCallback<uint32_t>::Function;

  NetworkServersCallbacks(HandleList& handleList, ZVIPServers& servers);
  ~NetworkServersCallbacks();

  NetworkServersCallbacks(const NetworkServersCallbacks&) = delete;
  NetworkServersCallbacks& operator=(const NetworkServersCallbacks&) = delete;

  // An empty callable switches the callback off. The callback may replace
  // or clear itself while it runs.
  void setServerAddedCallback(ServerAddedCallback callback) { m_callback.set(std::move(callback)); }

private:
  void onServerAdded(const std::shared_ptr<AbstractZVIPServer>& server);

  HandleList& m_handleList;
  ReplaceableCallback<uint32_t> m_callback;
  boost::signals2::scoped_connection m_addedConnection;
};

}  // namespace Zorvan
