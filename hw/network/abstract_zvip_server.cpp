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

AbstractZVIPServer::AbstractZVIPServer(std::string url, bool removeOnDisconnect,
                                       std::shared_ptr<Network::ConnectScope> scope)
    : m_url(std::move(url)),
      m_connects(scope ? std::move(scope) : Network::ConnectScope::current()),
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
  // A connect inside the server's callback on another thread is woken by
  // the change itself: the event waits for that very callback to return.
  wakeWaiters(m_statusWordChanged);
  if (!isRemoved())
    fireEvent(Event::ServerStatusChanged, 0);
  wakeWaiters(m_statusChanged);
}

void AbstractZVIPServer::wakeWaiters(std::condition_variable& waiters) {
  { std::lock_guard lock(m_statusMutex); }
  waiters.notify_all();
}

void AbstractZVIPServer::setStatus(uint32_t newStatus) {
  if (newStatus == Connected)
    m_hasConnected.store(true);
  std::function<void()> ended;
  {
    std::lock_guard lock(m_attemptMutex);
    const uint32_t previous = m_status.exchange(newStatus);
    if (previous == newStatus)
      return;
    if (previous == Connecting)
      ended = endAttemptLocked();
  }
  statusChanged(newStatus);
  if (ended)
    ended();
}

void AbstractZVIPServer::statusChanged(uint32_t newStatus) {
  announceStatus();
  if (newStatus == Disconnected && m_removeOnDisconnect.load())
    setRemoved();
}

bool AbstractZVIPServer::completeConnect() {
  std::function<void()> ended;
  {
    std::lock_guard lock(m_attemptMutex);
    if (!exchangeStatus(Connecting, Connected))
      return false;
    ended = endAttemptLocked();
  }
  m_hasConnected.store(true);
  announceStatus();
  if (ended)
    ended();
  return true;
}

AbstractZVIPServer::ConnectAttempt AbstractZVIPServer::beginAttempt(std::function<void()> ended) {
  auto attempt = std::make_shared<Network::LegacyConnectCanceller>();
  std::lock_guard lock(m_attemptMutex);
  if (!exchangeStatus(Disconnected, Connecting))
    return nullptr;
  m_lastError.store(NoError);
  m_attempt = attempt;
  m_attemptEnded = std::move(ended);
  return attempt;
}

std::function<void()> AbstractZVIPServer::endAttemptLocked() {
  m_attempt = nullptr;
  return std::exchange(m_attemptEnded, nullptr);
}

bool AbstractZVIPServer::holdsAttempt(const ConnectAttempt& attempt) {
  std::lock_guard lock(m_attemptMutex);
  return attempt && m_attempt == attempt;
}

AbstractZVIPServer::ConnectAttempt AbstractZVIPServer::reserveConnect(std::function<void()> ended) {
  ConnectAttempt attempt = beginAttempt(std::move(ended));
  if (attempt)
    announceStatus();
  return attempt;
}

bool AbstractZVIPServer::adoptConnection(const ConnectAttempt& attempt,
                                         const std::shared_ptr<Network::Connection>& connection) {
  std::unique_lock serialised(m_connectMutex);
  if (!holdsAttempt(attempt))
    return false;
  return setUpConnection(serialised, attempt, connection);
}

void AbstractZVIPServer::failReservedConnect(const ConnectAttempt& attempt) {
  if (holdsAttempt(attempt))
    failConnect(attempt);
}

void AbstractZVIPServer::abandonReservedConnect(const ConnectAttempt& attempt) {
  if (holdsAttempt(attempt))
    abandonConnect();
}

void AbstractZVIPServer::abandonConnect() {
  if (getStatus() == Connecting)
    m_lastError.store(ConnectFailed);
  disconnect(true);
}

bool AbstractZVIPServer::endAttempt(const ConnectAttempt& attempt) {
  std::function<void()> ended;
  {
    std::lock_guard lock(m_attemptMutex);
    if (m_attempt != attempt || !exchangeStatus(Connecting, Disconnected))
      return false;
    ended = endAttemptLocked();
  }
  statusChanged(Disconnected);
  if (ended)
    ended();
  return true;
}

void AbstractZVIPServer::failConnect(const ConnectAttempt& attempt) {
  {
    // A newer attempt begins only after the disconnect that gave this one
    // up, and clears the last error under the same lock.
    std::lock_guard lock(m_attemptMutex);
    if (attempt->cancelled())
      return;
    m_lastError.store(ConnectFailed);
  }
  // A 3 belongs to a disconnect under way, which takes the state to 0.
  if (!endAttempt(attempt) && exchangeStatus(Connected, Disconnected))
    statusChanged(Disconnected);
}

void AbstractZVIPServer::afterConnect(const std::shared_ptr<Network::Connection>&) {
  setStatus(Connected);
}

bool AbstractZVIPServer::connect(bool async) {
  const ConnectAttempt attempt = beginAttempt();
  if (!attempt)
    return false;
  announceStatus();
  if (async)
    return connectInBackground(attempt);
  // Inside the server's callback this thread may hold what the attempt's
  // way passes through (the delivery of a connection's event, which the
  // tidying of a given-up attempt waits for while it holds the server's
  // connect): the attempt runs on a connect thread, and the caller waits
  // for its outcome alone. A disconnect on another thread gets no further
  // than the event of its state 3 until the callback returns, so the
  // connect returns on its own failure, and the disconnect reaches 0 after.
  const bool insideCallback = isDeliveringEventHere();
  if (insideCallback ? connectInBackground(attempt) : connect(attempt)) {
    if (!waitWhileConnecting())
      abandonConnect();
    else if (getStatus() == Connected)
      return true;
  }
  if (!insideCallback)
    waitWhileDisconnecting();
  return false;
}

bool AbstractZVIPServer::connectInBackground(const ConnectAttempt& attempt) {
  // The job before ends first: it has ended or been given up, so it is done
  // with the server soon, whereas a new job that took the server's connect
  // ahead of it would keep it, and this caller, waiting for the whole
  // connect bound. One on this very thread (a status callback that connects
  // again) cannot be waited for, nor any while the server's callback runs
  // here: the job may be telling its end, which waits for that callback.
  std::shared_ptr<Network::ConnectJob> previous;
  {
    std::lock_guard lock(m_threadMutex);
    previous = m_connectJob;
  }
  if (previous && !isDeliveringEventHere())
    previous->waitUnlessOwnThread();
  try {
    // The job owns the server while it runs: the server must not finish
    // destruction under it.
    auto self = std::static_pointer_cast<AbstractZVIPServer>(shared_from_this());
    auto job = std::make_shared<Network::ConnectJob>();
    std::lock_guard lock(m_threadMutex);
    m_connects->workers().run([self = std::move(self), job, attempt]() mutable {
      job->begin();
      self->connect(attempt);
      self.reset();
      job->finish();
    });
    m_connectJob = std::move(job);
  } catch (const std::exception&) {
    endAttempt(attempt);
    return false;
  }
  return true;
}

bool AbstractZVIPServer::waitWhileConnecting() {
  std::unique_lock lock(m_statusMutex);
  return statusChangeSignal().wait_for(lock, Network::connectTimeout(),
                                     [this] { return getStatus() != Connecting; });
}

void AbstractZVIPServer::waitWhileDisconnecting() {
  // A disconnect is on its way to 0 and says so; bounded all the same, as it
  // runs a caller's callback.
  std::unique_lock lock(m_statusMutex);
  m_statusChanged.wait_for(lock, Network::connectTimeout(),
                           [this] { return getStatus() != Disconnecting; });
}

std::condition_variable& AbstractZVIPServer::statusChangeSignal() {
  // Outside the callback a change wakes its waiters once its event has been
  // delivered, so a connect returns after the events of its outcome.
  return isDeliveringEventHere() ? m_statusWordChanged : m_statusChanged;
}

bool AbstractZVIPServer::connect(const ConnectAttempt& attempt) {
  Network::runConnectStageHook(Network::ConnectStage::Begun);
  std::unique_lock serialised(m_connectMutex);
  // Whatever the stage, a disconnect that gave this attempt up did what
  // failing does, and the state may belong to a newer attempt by now: from
  // here on the attempt changes neither state nor last error.
  try {
    int32_t status = 0;
    std::shared_ptr<Network::Connection> connection =
        m_connects->attempts().connect(m_url, status, attempt.get());
    if (!connection) {
      serialised.unlock();
      failConnect(attempt);
      return false;
    }
    return setUpConnection(serialised, attempt, connection);
  } catch (const std::exception&) {
    onDisconnect();
    serialised.unlock();
    failConnect(attempt);
    return false;
  }
}

bool AbstractZVIPServer::setUpConnection(std::unique_lock<std::mutex>& serialised,
                                         const ConnectAttempt& attempt,
                                         const std::shared_ptr<Network::Connection>& connection) {
  try {
    // Stored before the attempt is looked at: a disconnect that comes later
    // finds the connection in the slot and ends it; one that came earlier is
    // seen here. The caller keeps its own reference either way, so the
    // connection it made is the one it sets up or gives back.
    m_connection.store(connection);
    if (attempt->cancelled()) {
      onDisconnect();
      return false;
    }
    Network::runConnectStageHook(Network::ConnectStage::Made);
    afterConnect(connection);
    Network::runConnectStageHook(Network::ConnectStage::SetUp);
    // Given up from here on, the attempt leaves its connection to the
    // disconnect that gave it up, which found the connection in the slot
    // and ends it. Ending it here would wait, under the server's connect,
    // for the delivery of the connection's event that may be running that
    // very disconnect, whose callback may be connecting again and waiting
    // for the server's connect.
    return !attempt->cancelled();
  } catch (const std::exception&) {
    onDisconnect();
    serialised.unlock();
    failConnect(attempt);
    return false;
  }
}

bool AbstractZVIPServer::disconnect(bool force) {
  if (!force && hasOpenDevice())
    return false;
  std::function<void()> ended;
  if (!exchangeStatus(Connected, Disconnecting)) {
    ConnectAttempt givenUp;
    {
      std::lock_guard lock(m_attemptMutex);
      if (!exchangeStatus(Connecting, Disconnecting))
        return false;
      // The attempt under way is given up, so it failed, however far its
      // thread gets: it may have finished its part already, while the set-up
      // exchange still ran.
      m_lastError.store(ConnectFailed);
      givenUp = m_attempt;
      ended = endAttemptLocked();
    }
    // An attempt still waiting for the network is freed; one that has not
    // reached it yet never does.
    if (givenUp)
      givenUp->cancel();
  }
  announceStatus();
  onDisconnect();
  if (getStatus() != Disconnected)
    setStatus(Disconnected);
  if (ended)
    ended();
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
