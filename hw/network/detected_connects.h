#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <set>

namespace Zorvan {

class AbstractZVIPServer;

// The background connects of detected servers: at most kAtOnce under way,
// each on a connect thread, so replies from the network (spoofable by anyone
// there) never hold more threads than that. A server asked for while that
// many run waits its turn, and the turn comes when one of them ends, on the
// ending one's thread: a connect skipped for want of a slot is never lost.
//
// Shared by the connects under way, so it outlives its owner while one runs.
class DetectedConnects : public std::enable_shared_from_this<DetectedConnects> {
public:
  static constexpr size_t kAtOnce = 8;

  static std::shared_ptr<DetectedConnects> create();

  // Connects the server in the background when it is disconnected, now or
  // when its turn comes; a server waiting already keeps its place.
  void request(const std::shared_ptr<AbstractZVIPServer>& server);
  // Takes the server out of the waiting ones.
  void withdraw(const std::shared_ptr<AbstractZVIPServer>& server);
  // No waiting server is connected any more; later requests wait again.
  void withdrawAll();
  // No connect starts any more.
  void close();

  size_t underWay() const;
  size_t waiting() const;

private:
  DetectedConnects() = default;

  using Waiting = std::weak_ptr<AbstractZVIPServer>;

  // Starts waiting servers while slots are free; the lock is released around
  // each start, which may announce the server's status.
  void startWaiting(std::unique_lock<std::mutex>& lock);
  void finished();
  // Keeps the first place of every server still waiting.
  void compactOrder();

  mutable std::mutex m_mutex;
  bool m_closed = false;
  size_t m_underWay = 0;
  // In order of request; those no longer in m_queued were withdrawn.
  std::deque<Waiting> m_order;
  std::set<Waiting, std::owner_less<Waiting>> m_queued;
};

}  // namespace Zorvan
