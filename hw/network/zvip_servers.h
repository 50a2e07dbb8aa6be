#pragma once

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Zorvan {

class AbstractZVIPServer;

// The library's instrument servers, in order of addition, no two with the
// same URL text. A server leaves the list the moment it is marked removed,
// whatever the cause.
//
// The mutex guards the two containers only: no server is called into, and
// none released, while it is held, so a server's own threads may mark it
// removed or let it go at any time.
class ZVIPServers {
public:
  ZVIPServers() = default;
  // Marks every listed server removed (which disconnects it).
  virtual ~ZVIPServers();

  ZVIPServers(const ZVIPServers&) = delete;
  ZVIPServers& operator=(const ZVIPServers&) = delete;

  // False when a server with the same URL is listed.
  bool add(const std::shared_ptr<AbstractZVIPServer>& server);
  // The server's own remove; false when no server has the URL.
  bool remove(const std::string& url, bool force);
  std::shared_ptr<AbstractZVIPServer> getByUrl(const std::string& url) const;

  uint32_t getCount() const;
  // Empty when the index is not below the count.
  std::shared_ptr<AbstractZVIPServer> getByIndex(uint32_t index) const;

  // Emitted on the adding thread, outside the list's mutex.
  boost::signals2::signal<void(const std::shared_ptr<AbstractZVIPServer>&)> added;
  // Whether the calling thread is telling of the server's addition, perhaps
  // further up its stack: a detected server begins to connect only once
  // that has ended.
  static bool isTellingOfHere(const AbstractZVIPServer& server);

private:
  void onServerRemoved(const AbstractZVIPServer* server);

  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<AbstractZVIPServer>> m_servers;
  std::map<const AbstractZVIPServer*, boost::signals2::scoped_connection> m_removalSlots;
};

}  // namespace Zorvan
