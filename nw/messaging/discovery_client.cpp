#include "discovery_client.h"

#include "close_on_exec.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <time.h>

namespace Zorvan::Nw {
namespace {

using boost::asio::ip::udp;

constexpr int64_t staleAfter = 3'000'000'000;
constexpr int64_t lostAfter = 15'000'000'000;
constexpr int64_t ageBy = 10'000'000'000;
constexpr int stopChecks = 200;
constexpr long stopCheckInterval = 10'000'000;  // ns

std::atomic<std::chrono::steady_clock::duration> g_probePeriod{std::chrono::seconds(2)};
std::atomic<size_t> g_serverLimit{DiscoveryClient::defaultServerLimit};

int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void sleepUninterrupted(long nanoseconds) {
  timespec left{0, nanoseconds};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

void DiscoveryClient::setProbePeriod(std::chrono::steady_clock::duration period) {
  g_probePeriod = period;
}

std::chrono::steady_clock::duration DiscoveryClient::probePeriod() { return g_probePeriod.load(); }

void DiscoveryClient::setServerLimit(size_t limit) { g_serverLimit = std::max<size_t>(limit, 1); }

size_t DiscoveryClient::serverLimit() { return g_serverLimit.load(); }

void DiscoveryClient::ServerInfo::touch() { lastSeen.exchange(steadyNow()); }

void DiscoveryClient::ServerInfo::age() { lastSeen.exchange(steadyNow() - ageBy); }

bool DiscoveryClient::ServerInfo::isStale() const {
  return steadyNow() - lastSeen.load() > staleAfter;
}

std::pair<int32_t, bool> DiscoveryClient::ServerInfo::updateState() {
  int32_t state = ZORVAN_NW_DISCOVERY_STATE_NEW;
  if (reportedState != notReported) {
    const int64_t elapsed = steadyNow() - lastSeen.load();
    state = elapsed > lostAfter    ? ZORVAN_NW_DISCOVERY_STATE_LOST
            : elapsed > staleAfter ? ZORVAN_NW_DISCOVERY_STATE_STALE
                                   : ZORVAN_NW_DISCOVERY_STATE_ALIVE;
  }
  const bool changed = state != reportedState;
  reportedState = state;
  return {state, changed};
}

std::shared_ptr<DiscoveryClient> DiscoveryClient::create(boost::asio::io_context& context,
                                                         std::vector<std::string> ids,
                                                         uint16_t port,
                                                         InterfaceLister interfaces) {
  if (ids.empty())
    throw std::invalid_argument("m_ids empty");
  return std::shared_ptr<DiscoveryClient>(
      new DiscoveryClient(context, std::move(ids), port, std::move(interfaces)));
}

DiscoveryClient::DiscoveryClient(boost::asio::io_context& context, std::vector<std::string> ids,
                                 uint16_t port, InterfaceLister interfaces)
    : m_context(context),
      m_ids(std::move(ids)),
      m_port(port),
      m_interfaces(std::move(interfaces)),
      m_strand(boost::asio::make_strand(context)),
      m_timer(context) {}

void DiscoveryClient::setCallback(Callback callback) {
  std::unique_lock lock(m_mutex);
  const bool installs = static_cast<bool>(callback);
  // The replaced callback is destroyed under the lock: a call of it that is
  // running on an I/O thread has finished, and none begins after this.
  Callback previous = std::exchange(m_callback, std::move(callback));
  previous = nullptr;
  m_wanted.store(installs);
  if (installs) {
    {
      std::lock_guard resultsLock(m_resultsMutex);
      for (auto& [endpoint, server] : m_results)
        server.age();
    }
    start();
    return;
  }
  lock.unlock();
  stop();
  boost::asio::post(m_strand, [self = shared_from_this()] { self->closeSockets(); });
}

void DiscoveryClient::start() {
  // A cycle that is stopping starts again itself once it has stopped (see
  // cycle), as it finds a callback wanted.
  int32_t expected = stopped;
  if (!m_state.compare_exchange_strong(expected, running))
    return;
  boost::asio::post(m_strand, [self = shared_from_this()] { self->cycle({}); });
}

void DiscoveryClient::stop() {
  int32_t expected = running;
  if (!m_state.compare_exchange_strong(expected, stopping))
    return;
  // The timer belongs to the strand. Cancelling it there, after a step that
  // may be running now and is about to arm it, makes the next step run at
  // once and acknowledge, instead of one period later.
  boost::asio::post(m_strand, [self = shared_from_this()] { self->m_timer.cancel(); });
  // On the strand (a callback removing itself) the cycle cannot acknowledge
  // before this returns: no callback runs after it anyway, since the
  // callback went under the lock.
  if (m_strand.running_in_this_thread())
    return;
  for (int check = 0; check < stopChecks; ++check) {
    if (m_state.load() != stopping)
      return;
    sleepUninterrupted(stopCheckInterval);
  }
}

void DiscoveryClient::cycle(const boost::system::error_code& error) {
  int32_t expected = stopping;
  if (m_state.compare_exchange_strong(expected, stopped)) {
    // A callback installed while the stop was on its way.
    if (m_wanted.load())
      start();
    return;
  }
  if (error) {
    m_state.exchange(stopped);
    if (m_wanted.load())
      start();
    return;
  }
  probe();
  lookAtAll();
  m_timer.expires_after(probePeriod());
  m_timer.async_wait(boost::asio::bind_executor(
      m_strand, [self = shared_from_this()](const boost::system::error_code& waitError) {
        self->cycle(waitError);
      }));
}

void DiscoveryClient::probe() {
  std::vector<InterfaceAddress> interfaces;
  try {
    interfaces = m_interfaces();
  } catch (const std::exception&) {
    // A list that cannot be read is an empty one: the known networks are
    // still probed.
  }
  for (const InterfaceAddress& entry : interfaces) {
    // An interface that cannot be prepared now (a netmask that is not
    // contiguous, an address that vanished before the bind, broadcast
    // refused) is left out of this step only; the others are still probed
    // and the cycle goes on.
    try {
      openSocket(entry);
    } catch (const std::exception&) {
    }
  }
  // One copy of the probe for every send of this step, alive until the last
  // of them has completed.
  auto datagram = std::make_shared<const std::string>(discoveryProbe);
  for (const std::shared_ptr<UDPSocketInfo>& info : m_sockets) {
    const udp::endpoint destination(info->network.broadcast(), m_port);
    info->socket.async_send_to(
        boost::asio::buffer(*datagram), destination,
        boost::asio::bind_executor(
            m_strand, [self = shared_from_this(), info, datagram](
                          const boost::system::error_code& error, size_t) {
              self->onProbeSent(info, error);
            }));
  }
}

void DiscoveryClient::openSocket(const InterfaceAddress& entry) {
  const boost::asio::ip::network_v4 network = interfaceNetwork(entry);
  const bool known = std::any_of(m_sockets.begin(), m_sockets.end(),
                                 [&](const auto& info) { return info->network == network; });
  if (known)
    return;
  auto info = std::make_shared<UDPSocketInfo>(m_context, network);
  info->socket.open(udp::v4());
  setCloseOnExec(info->socket);
  info->socket.bind(udp::endpoint(network.address(), 0));
  info->socket.set_option(boost::asio::socket_base::broadcast(true));
  m_sockets.push_back(info);
  startReceive(info);
}

void DiscoveryClient::startReceive(const std::shared_ptr<UDPSocketInfo>& info) {
  // A longer datagram is cut to the buffer, which is longer than any id, so
  // it never matches.
  info->socket.async_receive_from(
      boost::asio::buffer(info->buffer), info->sender,
      boost::asio::bind_executor(m_strand, [self = shared_from_this(), info](
                                               const boost::system::error_code& error,
                                               size_t size) { self->onReceive(info, error, size); }));
}

void DiscoveryClient::onReceive(const std::shared_ptr<UDPSocketInfo>& info,
                                const boost::system::error_code& error, size_t size) {
  if (error) {
    removeSocket(info);
    return;
  }
  if (size > 0) {
    const std::string_view text(reinterpret_cast<const char*>(info->buffer.data()), size);
    if (!handleReply(text, info->sender))
      return;
  }
  startReceive(info);
}

bool DiscoveryClient::handleReply(std::string_view text, const udp::endpoint& sender) {
  if (std::find(m_ids.begin(), m_ids.end(), text) == m_ids.end())
    return true;
  std::scoped_lock lock(m_resultsMutex, m_mutex);
  if (!m_callback)
    return false;
  const Endpoint endpoint(sender.address(), sender.port());
  auto known = m_results.find(endpoint);
  if (known != m_results.end() && reportStaleBeforeReply(known))
    known = m_results.end();
  if (known != m_results.end()) {
    ServerInfo& server = known->second;
    server.touch();
    m_byAge.splice(m_byAge.end(), m_byAge, server.place);
    // A server reported alive stays alive: nothing to report.
    if (server.reportedState == ZORVAN_NW_DISCOVERY_STATE_ALIVE)
      return true;
  } else {
    if (m_results.size() >= serverLimit() && !makeRoom())
      return true;
    const auto place = m_byAge.insert(m_byAge.end(), endpoint);
    m_results.emplace(std::piecewise_construct, std::forward_as_tuple(endpoint),
                      std::forward_as_tuple(std::string(text), steadyNow(), place));
  }
  m_toLookAt.push_back(endpoint);
  postNotifyLocked();
  return true;
}

// A server last reported alive that has been silent (or was aged for a
// callback installed since) is reported stale, or lost, before its reply
// counts: the reply may be handled before the next look at the server,
// and the callback would then never hear of it. True when it was lost and
// forgotten, so that the reply finds it new.
bool DiscoveryClient::reportStaleBeforeReply(std::map<Endpoint, ServerInfo>::iterator server) {
  if (server->second.reportedState != ZORVAN_NW_DISCOVERY_STATE_ALIVE || !server->second.isStale())
    return false;
  const int32_t state = server->second.updateState().first;
  m_dueReports.push_back({server->second.name, server->first, state});
  if (state != ZORVAN_NW_DISCOVERY_STATE_LOST)
    return false;
  forget(server);
  return true;
}

bool DiscoveryClient::makeRoom() {
  const auto oldest = m_results.find(m_byAge.front());
  if (!oldest->second.isStale())
    return false;
  if (oldest->second.reportedState != notReported)
    m_dueReports.push_back(
        {oldest->second.name, oldest->first, ZORVAN_NW_DISCOVERY_STATE_LOST});
  forget(oldest);
  return true;
}

void DiscoveryClient::forget(std::map<Endpoint, ServerInfo>::iterator server) {
  m_byAge.erase(server->second.place);
  m_results.erase(server);
}

void DiscoveryClient::lookAtAll() {
  std::lock_guard lock(m_resultsMutex);
  m_toLookAt.insert(m_toLookAt.end(), m_byAge.begin(), m_byAge.end());
  postNotifyLocked();
}

std::optional<DiscoveryClient::Report> DiscoveryClient::nextReport() {
  if (!m_dueReports.empty()) {
    Report report = std::move(m_dueReports.front());
    m_dueReports.pop_front();
    return report;
  }
  while (!m_toLookAt.empty()) {
    const Endpoint endpoint = m_toLookAt.front();
    m_toLookAt.pop_front();
    const auto server = m_results.find(endpoint);
    if (server == m_results.end())
      continue;
    const auto [state, changed] = server->second.updateState();
    if (!changed)
      continue;
    Report report{server->second.name, endpoint, state};
    if (state == ZORVAN_NW_DISCOVERY_STATE_LOST)
      forget(server);
    return report;
  }
  return std::nullopt;
}

void DiscoveryClient::notify() {
  {
    std::lock_guard resultsLock(m_resultsMutex);
    m_notifyPosted = false;
  }
  for (;;) {
    std::lock_guard callbackLock(m_mutex);
    if (!m_callback)
      return;
    std::unique_lock resultsLock(m_resultsMutex);
    const std::optional<Report> report = nextReport();
    resultsLock.unlock();
    if (!report)
      return;
    const std::string name = removeDiscoveryPrefix(report->name);
    const std::string address = report->endpoint.first.to_string();
    const zorvan_nw_discovery_record record{name.c_str(), address.c_str(), report->endpoint.second,
                                            static_cast<uint32_t>(report->state)};
    // A copy, because the callback may replace m_callback, which must not
    // destroy the function object that is running.
    const Callback callback = m_callback;
    callback(&record);
  }
}

void DiscoveryClient::onProbeSent(const std::shared_ptr<UDPSocketInfo>& info,
                                  const boost::system::error_code& error) {
  if (!error)
    return;
  // The network gets a fresh socket at the next step if it is still there;
  // cancelling this one lets its receive end now instead of holding the
  // socket and the client.
  removeSocket(info);
  boost::system::error_code ignored;
  info->socket.cancel(ignored);
}

void DiscoveryClient::removeSocket(const std::shared_ptr<UDPSocketInfo>& info) {
  std::erase(m_sockets, info);
}

void DiscoveryClient::closeSockets() {
  for (const std::shared_ptr<UDPSocketInfo>& info : m_sockets) {
    boost::system::error_code ignored;
    info->socket.cancel(ignored);
  }
  m_sockets.clear();
}

void DiscoveryClient::postNotifyLocked() {
  // One notify on its way serves every change made before it runs.
  if (std::exchange(m_notifyPosted, true))
    return;
  boost::asio::post(m_strand, [self = shared_from_this()] { self->notify(); });
}

}  // namespace Zorvan::Nw
