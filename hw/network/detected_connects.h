#pragma once

#include "core/counted_delivery.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Zorvan {

class AbstractZVIPServer;

namespace Network {
class Connection;
class ConnectScope;
class LegacyConnectCanceller;
class PendingLegacyConnect;
}  // namespace Network

// The background connects of detected servers. Replies from the network
// (spoofable by anyone there) name them, so what their connects may take is
// bounded: at most kAtOnce under way at once, each from its first packet to
// the end of its set-up, and none holds a thread while the network makes its
// connection. The others wait their turn, already in state 1, in the order
// they were asked for, those whose server's last connect failed behind the
// rest.
//
// A connect under way keeps its place while others wait for one only for its
// turn (detectedConnectTurn), and not at all once its server's replies have
// stopped; left alone it runs up to the connect bound. So however many
// servers drop or ignore connects, one that answers waits for a few turns at
// most, and an honest slow server that nobody waits behind finishes.
//
// The connects belong to the scope of the library context that detected
// their servers, which ends them when the context goes. Shared by the
// callbacks of its servers and by its own thread, which gives connects up
// when their time has come.
class DetectedConnects : public std::enable_shared_from_this<DetectedConnects> {
public:
  static constexpr size_t kAtOnce = 128;

  static std::shared_ptr<DetectedConnects> create(std::shared_ptr<Network::ConnectScope> scope);
  ~DetectedConnects();

  DetectedConnects(const DetectedConnects&) = delete;
  DetectedConnects& operator=(const DetectedConnects&) = delete;

  // Puts the server's connect under way: state 1 at once, with its event on
  // this thread. It waits without a turn until admitted, so that a server
  // about to be listed is listed connecting. 0 when the server was not
  // disconnected (or this is closed); else the number of this connect.
  uint64_t reserve(const std::shared_ptr<AbstractZVIPServer>& server);
  void admit(uint64_t connect);
  // Both at once, for a listed server.
  uint64_t request(const std::shared_ptr<AbstractZVIPServer>& server);
  // A reserved connect that will never be admitted fails.
  void fail(uint64_t connect);
  // The server's discovery replies stopped, or came back.
  void setRepliesStopped(uint64_t connect, bool stopped);
  // Gives every connect up; none starts any more.
  void close();

  size_t underWay() const;
  size_t waiting() const;

private:
  using Clock = std::chrono::steady_clock;

  struct Connect {
    std::weak_ptr<AbstractZVIPServer> server;
    // The server's attempt: it ends the connection's making when given up.
    std::shared_ptr<Network::LegacyConnectCanceller> reservation;
    std::string url;
    bool afterFailure = false;
    bool admitted = false;
    bool repliesStopped = false;
    bool underWay = false;
    bool connectionMade = false;
    bool givenUp = false;
    Clock::time_point startedAt{};
    // While the network makes the connection.
    std::shared_ptr<Network::PendingLegacyConnect> attempt;
  };

  // A give-up chosen under the mutex, done outside it.
  struct GiveUp {
    uint64_t connect = 0;
    std::weak_ptr<AbstractZVIPServer> server;
    std::shared_ptr<Network::LegacyConnectCanceller> reservation;
    std::shared_ptr<Network::PendingLegacyConnect> attempt;
  };

  explicit DetectedConnects(std::shared_ptr<Network::ConnectScope> scope);

  // The server's state left 1: the connect's place is free.
  void ended(uint64_t connect);
  void made(uint64_t connect, std::shared_ptr<Network::Connection> connection);
  // Starts waiting connects while places are free; one thread at a time
  // does it, the lock released around each start.
  void startWaiting(std::unique_lock<std::mutex>& lock);
  uint64_t takeNextWaiting();
  void enqueue(uint64_t connect, const Connect& entry);
  void watch();
  // The give-ups due now; the time of the next one that may be due.
  std::vector<GiveUp> chooseGiveUps(Clock::time_point now, Clock::time_point& next);
  GiveUp markGivenUp(uint64_t connect, Connect& entry);
  void giveUp(const GiveUp& giveUp);

  const std::shared_ptr<Network::ConnectScope> m_scope;
  // The deliveries of the same context: those of the connects' outcomes.
  const std::shared_ptr<CountedDelivery::Count> m_deliveries;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_closed = false;
  bool m_starting = false;
  std::map<uint64_t, Connect> m_connects;
  // Admitted connects in order of admission; those no longer waiting are
  // skipped when they come up.
  std::deque<uint64_t> m_fresh;
  std::deque<uint64_t> m_afterFailure;
  size_t m_waiting = 0;
  size_t m_underWay = 0;
  std::thread m_watcher;
};

}  // namespace Zorvan
