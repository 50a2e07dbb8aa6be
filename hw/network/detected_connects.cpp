#include "network/detected_connects.h"

#include "core/counted_delivery.h"
#include "network/abstract_zvip_server.h"
#include "network/connect_scope.h"
#include "network/legacy_connect.h"
#include "network/network_connection.h"
#include "network/request_timeouts.h"
#include "thread_name.h"

#include <zorvan/nw.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <utility>

namespace Zorvan {

namespace {

// Tests find the thread by it.
constexpr const char* kDetectedConnectsThreadName = "zorvan-detected";

// Connect numbers are never the same twice in a process.
std::atomic<uint64_t> g_lastDetectedConnect{0};

std::chrono::steady_clock::duration onSteadyClock(std::chrono::duration<double> span) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(span);
}

}  // namespace

std::shared_ptr<DetectedConnects> DetectedConnects::create(
    std::shared_ptr<Network::ConnectScope> scope) {
  return std::shared_ptr<DetectedConnects>(new DetectedConnects(std::move(scope)));
}

DetectedConnects::DetectedConnects(std::shared_ptr<Network::ConnectScope> scope)
    : m_scope(std::move(scope)), m_deliveries(CountedDelivery::currentCount()) {}

DetectedConnects::~DetectedConnects() { close(); }

uint64_t DetectedConnects::reserve(const std::shared_ptr<AbstractZVIPServer>& server) {
  const uint64_t connect = ++g_lastDetectedConnect;
  {
    std::lock_guard lock(m_mutex);
    if (m_closed)
      return 0;
    // Listed before the server can end it: its end finds the entry.
    Connect& entry = m_connects[connect];
    entry.server = server;
    entry.url = server->getUrl();
    entry.afterFailure = server->getLastError() == AbstractZVIPServer::ConnectFailed;
  }
  AbstractZVIPServer::ConnectAttempt reservation =
      server->reserveConnect([weak = weak_from_this(), connect] {
        if (const std::shared_ptr<DetectedConnects> self = weak.lock())
          self->ended(connect);
      });
  std::lock_guard lock(m_mutex);
  const auto found = m_connects.find(connect);
  if (!reservation) {
    if (found != m_connects.end())
      m_connects.erase(found);
    return 0;
  }
  // Unless it ended already, on this thread.
  if (found != m_connects.end())
    found->second.reservation = std::move(reservation);
  return connect;
}

void DetectedConnects::admit(uint64_t connect) {
  std::unique_lock lock(m_mutex);
  const auto found = m_connects.find(connect);
  if (m_closed || found == m_connects.end() || found->second.admitted)
    return;
  found->second.admitted = true;
  ++m_waiting;
  enqueue(connect, found->second);
  if (!m_watcher.joinable()) {
    try {
      m_watcher = std::thread([self = shared_from_this()] { self->watch(); });
    } catch (const std::system_error&) {
      // Connects go on; their bounds wait for a thread the next admission
      // starts.
    }
  }
  m_wake.notify_all();
  startWaiting(lock);
}

uint64_t DetectedConnects::request(const std::shared_ptr<AbstractZVIPServer>& server) {
  const uint64_t connect = reserve(server);
  if (connect != 0)
    admit(connect);
  return connect;
}

void DetectedConnects::fail(uint64_t connect) {
  // As a connect that made no connection; its end frees the entry.
  made(connect, nullptr);
}

void DetectedConnects::setRepliesStopped(uint64_t connect, bool stopped) {
  std::lock_guard lock(m_mutex);
  const auto found = m_connects.find(connect);
  if (found == m_connects.end() || found->second.repliesStopped == stopped)
    return;
  found->second.repliesStopped = stopped;
  m_wake.notify_all();
}

void DetectedConnects::close() {
  std::map<uint64_t, Connect> connects;
  std::thread watcher;
  {
    std::lock_guard lock(m_mutex);
    if (m_closed)
      return;
    m_closed = true;
    connects.swap(m_connects);
    m_fresh.clear();
    m_afterFailure.clear();
    m_waiting = 0;
    m_underWay = 0;
    watcher = std::move(m_watcher);
  }
  m_wake.notify_all();
  if (watcher.joinable()) {
    // A server's event callback on that thread may end the library.
    if (watcher.get_id() == std::this_thread::get_id())
      watcher.detach();
    else
      watcher.join();
  }
  for (auto& [connect, entry] : connects)
    giveUp(markGivenUp(connect, entry));
}

size_t DetectedConnects::underWay() const {
  std::lock_guard lock(m_mutex);
  return m_underWay;
}

size_t DetectedConnects::waiting() const {
  std::lock_guard lock(m_mutex);
  return m_waiting;
}

void DetectedConnects::ended(uint64_t connect) {
  // An attempt that the network still makes was given up with the change
  // (a disconnect), through the server's attempt; it is let go of outside
  // the lock.
  std::shared_ptr<Network::PendingLegacyConnect> attempt;
  std::unique_lock lock(m_mutex);
  const auto found = m_connects.find(connect);
  if (found == m_connects.end())
    return;
  attempt = std::move(found->second.attempt);
  if (found->second.underWay)
    --m_underWay;
  else if (found->second.admitted)
    --m_waiting;
  m_connects.erase(found);
  m_wake.notify_all();
  startWaiting(lock);
}

void DetectedConnects::made(uint64_t connect, std::shared_ptr<Network::Connection> connection) {
  std::shared_ptr<Network::PendingLegacyConnect> attempt;
  std::shared_ptr<AbstractZVIPServer> server;
  AbstractZVIPServer::ConnectAttempt reservation;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_connects.find(connect);
    if (found == m_connects.end())
      return;
    attempt = std::move(found->second.attempt);
    found->second.connectionMade = connection != nullptr;
    server = found->second.server.lock();
    reservation = found->second.reservation;
  }
  if (!server)
    ended(connect);
  else if (connection)
    server->adoptConnection(reservation, connection);
  else
    server->failReservedConnect(reservation);
}

void DetectedConnects::startWaiting(std::unique_lock<std::mutex>& lock) {
  // The thread at it takes up places freed meanwhile too: its loop looks
  // again after each start.
  if (m_starting)
    return;
  m_starting = true;
  while (!m_closed && m_underWay < kAtOnce) {
    const uint64_t connect = takeNextWaiting();
    if (connect == 0)
      break;
    Connect& entry = m_connects.at(connect);
    entry.underWay = true;
    entry.startedAt = Clock::now();
    --m_waiting;
    ++m_underWay;
    const std::string url = entry.url;
    // Given up from now on (a disconnect, or the server's end), the attempt
    // ends the connection's making, also while it starts.
    const AbstractZVIPServer::ConnectAttempt reservation = entry.reservation;
    lock.unlock();
    std::shared_ptr<Network::PendingLegacyConnect> attempt;
    try {
      attempt = m_scope->attempts().start(
          url,
          [weak = weak_from_this(), connect, deliveries = m_deliveries](
              std::shared_ptr<Network::Connection> made, int32_t) {
            // Told on a network thread, it may hold the last reference to
            // its server and connection after the library has let go: the
            // fini of the context that made the connect waits for it.
            const CountedDelivery counted(*deliveries);
            std::shared_ptr<Network::Connection> connection = std::move(made);
            if (const std::shared_ptr<DetectedConnects> self = weak.lock())
              self->made(connect, std::move(connection));
          },
          reservation.get());
    } catch (const std::exception&) {
      made(connect, nullptr);
    }
    lock.lock();
    const auto found = m_connects.find(connect);
    if (found != m_connects.end() && !found->second.connectionMade && attempt)
      found->second.attempt = std::move(attempt);
    m_wake.notify_all();
  }
  m_starting = false;
}

uint64_t DetectedConnects::takeNextWaiting() {
  for (std::deque<uint64_t>* queue : {&m_fresh, &m_afterFailure}) {
    while (!queue->empty()) {
      const uint64_t connect = queue->front();
      queue->pop_front();
      const auto found = m_connects.find(connect);
      if (found != m_connects.end() && !found->second.underWay && !found->second.givenUp)
        return connect;
    }
  }
  return 0;
}

void DetectedConnects::enqueue(uint64_t connect, const Connect& entry) {
  std::deque<uint64_t>& queue = entry.afterFailure ? m_afterFailure : m_fresh;
  queue.push_back(connect);
  // Connects that ended while they waited stay in the order until they come
  // up; a server connected and disconnected without end would grow it.
  if (queue.size() <= 2 * m_waiting + kAtOnce)
    return;
  std::deque<uint64_t> kept;
  for (const uint64_t waiting : queue) {
    const auto found = m_connects.find(waiting);
    if (found != m_connects.end() && !found->second.underWay)
      kept.push_back(waiting);
  }
  queue.swap(kept);
}

void DetectedConnects::watch() {
  setThreadName(kDetectedConnectsThreadName);
  std::unique_lock lock(m_mutex);
  while (!m_closed) {
    Clock::time_point next = Clock::time_point::max();
    std::vector<GiveUp> due = chooseGiveUps(Clock::now(), next);
    if (due.empty()) {
      if (next == Clock::time_point::max())
        m_wake.wait(lock);
      else
        m_wake.wait_until(lock, next);
      continue;
    }
    lock.unlock();
    for (const GiveUp& each : due)
      giveUp(each);
    // Let go of outside the lock: an attempt may be the last of its kind.
    due.clear();
    lock.lock();
  }
}

std::vector<DetectedConnects::GiveUp> DetectedConnects::chooseGiveUps(Clock::time_point now,
                                                                      Clock::time_point& next) {
  const Clock::duration bound = onSteadyClock(Network::connectTimeout());
  const Clock::duration turn = onSteadyClock(Network::detectedConnectTurn());
  std::vector<GiveUp> due;
  std::vector<std::pair<uint64_t, Connect*>> holders;
  size_t waiting = 0;
  for (auto& [connect, entry] : m_connects) {
    if (entry.givenUp)
      continue;
    if (entry.underWay) {
      if (now - entry.startedAt >= bound)
        due.push_back(markGivenUp(connect, entry));
      else {
        next = std::min(next, entry.startedAt + bound);
        holders.emplace_back(connect, &entry);
      }
    } else if (entry.admitted) {
      ++waiting;
    }
  }
  if (waiting == 0)
    return due;
  // A waiting server whose replies stopped gives way to the others that
  // wait; alone it keeps its place.
  for (auto& [connect, entry] : m_connects) {
    if (waiting < 2)
      break;
    if (entry.admitted && !entry.underWay && !entry.givenUp && entry.repliesStopped) {
      due.push_back(markGivenUp(connect, entry));
      --waiting;
    }
  }
  // As many places as servers wait: first those whose replies stopped, then
  // those longest under way, once their turn is over.
  std::sort(holders.begin(), holders.end(), [](const auto& left, const auto& right) {
    if (left.second->repliesStopped != right.second->repliesStopped)
      return left.second->repliesStopped;
    return left.second->startedAt < right.second->startedAt;
  });
  for (auto& [connect, entry] : holders) {
    if (waiting == 0)
      break;
    if (entry->repliesStopped || now - entry->startedAt >= turn) {
      due.push_back(markGivenUp(connect, *entry));
      --waiting;
    } else {
      next = std::min(next, entry->startedAt + turn);
    }
  }
  return due;
}

DetectedConnects::GiveUp DetectedConnects::markGivenUp(uint64_t connect, Connect& entry) {
  entry.givenUp = true;
  return GiveUp{connect, entry.server, entry.reservation, std::move(entry.attempt)};
}

void DetectedConnects::giveUp(const GiveUp& giveUp) {
  // Told of it, the attempt fails its server itself (unless this has
  // forgotten the connect, closed). One that made its connection meanwhile,
  // or long before, is ended as a disconnect ends it: its set-up may be
  // running on another thread.
  if (giveUp.attempt)
    giveUp.attempt->cancel();
  if (const std::shared_ptr<AbstractZVIPServer> server = giveUp.server.lock())
    server->abandonReservedConnect(giveUp.reservation);
  // Whatever the server did, the place is free.
  ended(giveUp.connect);
}

}  // namespace Zorvan
