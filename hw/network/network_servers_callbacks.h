#pragma once

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace Zorvan {

class AbstractZVIPServer;
class HandleList;
class ZVIPServers;

// Gives every server added to the list a handle and passes it to the
// caller's server-added callback.
class NetworkServersCallbacks {
public:
  using ServerAddedCallback = std::function<void(uint32_t handle)>;

  NetworkServersCallbacks(HandleList& handleList, ZVIPServers& servers);
  ~NetworkServersCallbacks();

  NetworkServersCallbacks(const NetworkServersCallbacks&) = delete;
  NetworkServersCallbacks& operator=(const NetworkServersCallbacks&) = delete;

  // An empty callable switches the callback off.
  void setServerAddedCallback(ServerAddedCallback callback);

private:
  void onServerAdded(const std::shared_ptr<AbstractZVIPServer>& server);

  HandleList& m_handleList;
  // Recursive so that the callback may replace or clear itself.
  std::recursive_mutex m_mutex;
  ServerAddedCallback m_callback;
  boost::signals2::scoped_connection m_addedConnection;
};

}  // namespace Zorvan
