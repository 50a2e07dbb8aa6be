#include "network/abstract_zvip_server.h"

#include "network/connect_scope.h"
#include "network/connect_stage_hook.h"
#include "network/connect_workers.h"
#include "network/legacy_connect.h"
#include "network/network_connection.h"
#include "network/request_timeouts.h"

#include <utility>

namespace Zorvan {

namespace {

constexpr uint32_t kReadRemoveOnDisconnect = 0x9000A;
constexpr uint32_t kWriteRemoveOnDisconnect = 0x9000B;

}  // namespace

void AbstractZVIPServer::waitForConnectThreads() noexcept { Network::waitForConnectJobs(); }

AbstractZVIPServer::AbstractZVIPServer(std::string url, bool removeOnDisconnect)
    : m_url(std::move(url)),
      m_connects(Network::ConnectScope::current()),
      m_removeOnDisconnect(removeOnDisconnect) {}

AbstractZVIPServer::~AbstractZVIPServer() { stopConnectThread(); }

Network::LegacyConnects& AbstractZVIPServer::connectAttempts() const {
  return m_connects->attempts();
}

std::string AbstractZVIPServer::getName() const {
  std::lock_guard lock(m_nameMutex);
  return m_name;
}

std::string AbstractZVIPServer::getRemoteAddress() const {
  const std::shared_ptr<Network::Connection> connection = getConnection();
  return connection ? connection->getRemoteAddress() : std::string();
}

uint16_t AbstractZVIPServer::getRemotePort() const {
  const std::shared_ptr<Network::Connection> connection = getConnection();
  return connection ? connection->getRemotePort() : 0;
}

void AbstractZVIPServer::setName(std::string name) {
  std::lock_guard lock(m_nameMutex);
  m_name = std::move(name);
}

bool AbstractZVIPServer::exchangeStatus(uint32_t expected, uint32_t desired) {
  return m_status.compare_exchange_strong(expected, desired);
}

void AbstractZVIPServer::announceStatus() {
  if (!isRemoved())
    fireEvent(Event::ServerStatusChanged, 0);
  { std::lock_guard lock(m_statusMutex); }
  m_statusChanged.notify_all();
}

void AbstractZVIPServer::setStatus(uint32_t newStatus) {
  if (newStatus == Connected)
    m_hasConnected.store(true);
  if (m_status.exchange(newStatus) == newStatus)
    return;
  announceStatus();
  if (newStatus == Disconnected && m_removeOnDisconnect.load())
    setRemoved();
}

bool AbstractZVIPServer::completeConnect() {
  if (!exchangeStatus(Connecting, Connected))
    return false;
  m_hasConnected.store(true);
  announceStatus();
  return true;
}

void AbstractZVIPServer::abandonConnect() {
  if (getStatus() == Connecting)
    m_lastError.store(ConnectFailed);
  disconnect(true);
}

void AbstractZVIPServer::failConnect() {
  m_lastError.store(ConnectFailed);
  if (getStatus() != Disconnected)
    setStatus(Disconnected);
}

void AbstractZVIPServer::afterConnect(const std::shared_ptr<Network::Connection>&) {
  setStatus(Connected);
}

bool AbstractZVIPServer::connect(bool async) {
  if (async)
    return connectInBackground({});
  if (!exchangeStatus(Disconnected, Connecting))
    return false;
  announceStatus();
  if (!connect())
    return false;
  if (!waitWhileConnecting()) {
    abandonConnect();
    return false;
  }
  return getStatus() == Connected;
}

bool AbstractZVIPServer::connectInBackground(std::function<void()> whenFinished) {
  if (!exchangeStatus(Disconnected, Connecting))
    return false;
  announceStatus();
  std::shared_ptr<Network::ConnectJob> previous;
  try {
    // The job owns the server while it runs: the server must not finish
    // destruction under it.
    auto self = std::static_pointer_cast<AbstractZVIPServer>(shared_from_this());
    auto job = std::make_shared<Network::ConnectJob>();
    std::lock_guard lock(m_threadMutex);
    m_connects->workers().run([self = std::move(self), job,
                               whenFinished = std::move(whenFinished)]() mutable {
      job->begin();
      self->connect();
      self.reset();
      job->finish();
      if (whenFinished)
        Network::runAfterConnectJob(std::move(whenFinished));
    });
    previous = std::exchange(m_connectJob, std::move(job));
  } catch (const std::exception&) {
    if (getStatus() != Disconnected)
      setStatus(Disconnected);
    return false;
  }
  // An earlier attempt may run on this very thread (a status callback that
  // connects again): it cannot wait for itself.
  if (previous)
    previous->waitUnlessOwnThread();
  return true;
}

bool AbstractZVIPServer::waitWhileConnecting() {
  std::unique_lock lock(m_statusMutex);
  return m_statusChanged.wait_for(lock, Network::connectTimeout(),
                                  [this] { return getStatus() != Connecting; });
}

bool AbstractZVIPServer::connect() {
  Network::runConnectStageHook(Network::ConnectStage::Begun);
  std::unique_lock serialised(m_connectMutex);
  // A disconnect from now on ends the wait for the network; one that came
  // before is found once the connection is made.
  m_connectCanceller.arm();
  m_lastError.store(NoError);
  try {
    int32_t status = 0;
    std::shared_ptr<Network::Connection> connection =
        m_connects->attempts().connect(m_url, status, &m_connectCanceller);
    if (!connection) {
      // A disconnect gave this attempt up and did what failing does; the
      // state may belong to a newer attempt by now.
      const bool givenUp = m_connectCanceller.cancelled();
      serialised.unlock();
      if (!givenUp)
        failConnect();
      return false;
    }
    // Stored before the state is looked at: a disconnect that comes later
    // finds the connection in the slot and ends it; one that came earlier is
    // seen here. This thread keeps its own reference either way, so the
    // connection it made is the one it sets up or gives back.
    m_connection.store(connection);
    if (getStatus() != Connecting) {
      onDisconnect();
      m_lastError.store(ConnectFailed);
      return false;
    }
    Network::runConnectStageHook(Network::ConnectStage::Made);
    afterConnect(connection);
    const uint32_t state = getStatus();
    if (state != Connecting && state != Connected) {
      onDisconnect();
      m_lastError.store(ConnectFailed);
      return false;
    }
    return true;
  } catch (const std::exception&) {
    onDisconnect();
    serialised.unlock();
    failConnect();
    return false;
  }
}

bool AbstractZVIPServer::disconnect(bool force) {
  if (!force && hasOpenDevice())
    return false;
  if (!exchangeStatus(Connected, Disconnecting)) {
    if (!exchangeStatus(Connecting, Disconnecting))
      return false;
    // The attempt under way is given up, so it failed, however far its
    // thread gets: it may have finished its part already, while the set-up
    // exchange still ran. A thread still waiting for the network is freed.
    m_lastError.store(ConnectFailed);
    m_connectCanceller.cancel();
  }
  announceStatus();
  onDisconnect();
  if (getStatus() != Disconnected)
    setStatus(Disconnected);
  return true;
}

bool AbstractZVIPServer::remove(bool force) {
  if (!force && hasOpenDevice())
    return false;
  setRemoved();
  // A removed server that stayed connected would keep its instruments
  // listed under a server that no list or handle reaches any more.
  disconnect(true);
  return true;
}

void AbstractZVIPServer::stopConnectThread() {
  std::shared_ptr<Network::ConnectJob> job;
  {
    std::lock_guard lock(m_threadMutex);
    job = std::move(m_connectJob);
  }
  if (job)
    job->waitUnlessOwnThread();
}

uint32_t AbstractZVIPServer::io(uint32_t code, const void* input, uint32_t inputLength,
                                void* output, uint32_t* outputLength) {
  if (code == kReadRemoveOnDisconnect) {
    if (input != nullptr || inputLength != 0 || output == nullptr || outputLength == nullptr ||
        *outputLength == 0)
      return 4;
    *static_cast<uint8_t*>(output) = m_removeOnDisconnect.load() ? 1 : 0;
    *outputLength = 1;
    return 0;
  }
  if (code == kWriteRemoveOnDisconnect) {
    if (input == nullptr || inputLength != 1)
      return 4;
    if (output != nullptr || outputLength != nullptr)
      return 5;
    m_removeOnDisconnect.store(*static_cast<const uint8_t*>(input) != 0);
    return 0;
  }
  return 2;
}

}  // namespace Zorvan
