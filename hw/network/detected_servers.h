#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace Zorvan {

class AbstractZVIPServer;
class ZVIPServers;

// The servers that detection listed, for the bounds that replies from the
// network (spoofable by anyone there) must not pass: how many there are,
// how many connect at once, and how long one that never connected stays.
// Not thread-safe: the manager serialises the calls.
class DetectedServers {
public:
  // Detected servers listed at once, the same for every manager of the
  // process; a change applies from the next report.
  static constexpr size_t kDefaultLimit = 1024;
  static size_t limit();
  static void setLimit(size_t limit);
  // Background connects of detected servers under way at once.
  static constexpr size_t kConnectsAtOnce = 8;

  // Forgets servers that left the list, and removes those that never
  // connected and were listed longer than the connect bound ago.
  void prune(ZVIPServers& servers);
  // Removes the server of the URL when it never connected (its replies
  // stopped).
  void dropIfNeverConnected(ZVIPServers& servers, const std::string& url);
  bool hasRoom() const { return m_entries.size() < limit(); }
  bool mayConnect() const;
  void add(const std::string& url, const std::shared_ptr<AbstractZVIPServer>& server);

private:
  struct Entry {
    std::weak_ptr<AbstractZVIPServer> server;
    std::chrono::steady_clock::time_point listed;
    bool everConnected = false;
  };

  // Whether the entry is done with: its server gone, or removed here.
  bool expire(ZVIPServers& servers, const std::string& url, Entry& entry, bool stale);

  std::map<std::string, Entry> m_entries;
};

}  // namespace Zorvan
