#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Zorvan {

class AbstractZVIPServer;
class DetectedConnects;
class ZVIPServers;

namespace Network {
class ConnectScope;
}

// What the discovery's reports make of the server list. A detected server
// is listed connecting, and stays listed, with its one handle, whatever its
// replies do later: it is connected in the background when reported new or
// alive while disconnected. Replies can come from anyone on the network, so
// what they make is bounded: detected servers listed at once (the bound),
// connects at once (DetectedConnects, which also gives up the connect of a
// server whose replies stopped when others wait). When the bound needs room,
// a server that never connected and whose replies stopped makes it; while
// every one listed either connected or answers, a new server is not listed.
class DetectedServers {
public:
  // The same for every list of the process; a change applies from the next
  // report.
  static constexpr size_t kDefaultLimit = 1024;
  static size_t limit();
  static void setLimit(size_t limit);

  // The protocol of the servers it lists.
  static constexpr const char* kZVISSId = "ZVISS";

  using MakeServer = std::function<std::shared_ptr<AbstractZVIPServer>(const std::string& url)>;

  // The servers' connects belong to scope.
  DetectedServers(ZVIPServers& servers, MakeServer makeServer,
                  std::shared_ptr<Network::ConnectScope> scope);
  ~DetectedServers();

  DetectedServers(const DetectedServers&) = delete;
  DetectedServers& operator=(const DetectedServers&) = delete;

  // One report of the discovery: the server at url, of the protocol named,
  // is in state (of the discovery record). Reports come one at a time.
  void report(const std::string& protocol, const std::string& url, int32_t state);
  // Gives every connect up; none starts any more.
  void close();

  const DetectedConnects& connects() const { return *m_connects; }

private:
  struct Entry {
    std::weak_ptr<AbstractZVIPServer> server;
    // Its latest connect.
    uint64_t connect = 0;
    bool repliesStopped = false;
    std::chrono::steady_clock::time_point stoppedAt{};
  };

  void repliesStopped(const std::string& url);
  // A listed server reported new or alive.
  void repliesGoOn(const std::string& url, const std::shared_ptr<AbstractZVIPServer>& listed);
  // Makes the server of url and lists it connecting.
  void list(const std::string& url);
  // Forgets servers that left the list, then removes the one whose replies
  // stopped first among those that never connected; false when none may go.
  bool makeRoom();

  ZVIPServers& m_servers;
  const MakeServer m_makeServer;
  const std::shared_ptr<DetectedConnects> m_connects;
  std::mutex m_mutex;
  std::map<std::string, Entry> m_entries;
};

}  // namespace Zorvan
