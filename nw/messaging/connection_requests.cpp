#include "connection.h"

#include "internal_command.h"
#include "peer_intake.h"
#include "wait_info.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace Zorvan::Nw {

int64_t waitMilliseconds(double seconds) {
  const double milliseconds = std::round(seconds * 1000.0);
  if (std::isnan(milliseconds))
    return 0;
  // 2^63 is the first double above the range; the lowest value is exact.
  if (milliseconds >= 0x1p63)
    return std::numeric_limits<int64_t>::max();
  if (milliseconds <= -0x1p63)
    return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(milliseconds);
}

std::chrono::steady_clock::time_point waitDeadline(std::chrono::steady_clock::time_point now,
                                                   int64_t milliseconds) {
  using Clock = std::chrono::steady_clock;
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  if (milliseconds >= room.count())
    return Clock::time_point::max();
  return now + std::chrono::milliseconds(std::max<int64_t>(milliseconds, 0));
}

bool Connection::WaitInfo::waitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (m_done)
      return true;
    m_condition.wait_until(lock, deadline);
    if (std::chrono::steady_clock::now() >= deadline)
      return m_done;
  }
}

void Connection::WaitInfo::finish(std::shared_ptr<Message> response) {
  {
    std::lock_guard lock(m_mutex);
    m_response = std::move(response);
    m_done = true;
  }
  // Told after the mutex is free, so that the woken caller does not run
  // straight into it; whoever calls finish keeps this object alive.
  m_condition.notify_one();
}

bool Connection::WaitInfo::isDone() {
  std::lock_guard lock(m_mutex);
  return m_done;
}

std::shared_ptr<Message> Connection::WaitInfo::response() {
  std::lock_guard lock(m_mutex);
  return m_response;
}

std::shared_ptr<Message> Connection::sendAndWait(std::shared_ptr<Message> request,
                                                 double timeoutSeconds, bool* refused) {
  if (m_state.load() != stateRunning)
    return nullptr;
  // A caller may be reading this connection's socket when its handle is
  // deleted on another thread: the connection stays until the call returns.
  const auto self = shared_from_this();
  const auto deadline =
      waitDeadline(std::chrono::steady_clock::now(), waitMilliseconds(timeoutSeconds));
  auto waiter = std::make_shared<WaitInfo>(request->requestId());
  // Registered before the request is even queued, so that its response
  // cannot arrive before anyone waits for it.
  if (!registerWaiter(waiter))
    return nullptr;
  if (!send(std::move(request))) {
    removeWaiter(waiter);
    if (refused != nullptr)
      *refused = true;
    return nullptr;
  }
  std::shared_ptr<Message> response;
  {
    // Reading the response here saves waking an I/O thread and then this
    // one; while someone else reads, it is handed over as before.
    if (takeReadTurn())
      readOwnResponse(*waiter, deadline);
    if (waiter->waitUntil(deadline))
      response = waiter->response();
  }
  removeWaiter(waiter);
  return response;
}

bool Connection::takeReadTurn() {
  if (m_readTurn.takeForCaller())
    return true;
  // The strand holds the turn mostly for a moment, to look at a socket the
  // previous caller left; a second try after it has had the processor
  // spares this caller the hand-over.
  std::this_thread::yield();
  return m_readTurn.takeForCaller();
}

bool Connection::registerWaiter(const std::shared_ptr<WaitInfo>& waiter) {
  std::lock_guard lock(m_waitersMutex);
  if (m_waitersClosed)
    return false;
  m_waiters.push_back(waiter);
  return true;
}

void Connection::removeWaiter(const std::shared_ptr<WaitInfo>& waiter) {
  std::lock_guard lock(m_waitersMutex);
  const auto entry = std::find(m_waiters.begin(), m_waiters.end(), waiter);
  if (entry != m_waiters.end())
    m_waiters.erase(entry);
}

bool Connection::takeResponse(const std::shared_ptr<Message>& message) {
  std::lock_guard lock(m_waitersMutex);
  for (const auto& waiter : m_waiters) {
    if (waiter->requestId() == message->requestId() && !waiter->isDone()) {
      waiter->finish(message);
      return true;
    }
  }
  return false;
}

void Connection::wakeWaiters() {
  std::lock_guard lock(m_waitersMutex);
  m_waitersClosed = true;
  for (const auto& waiter : m_waiters) {
    if (!waiter->isDone())
      waiter->finish(nullptr);
  }
}

void Connection::startKeepAlive() {
  m_lastReceipt.store(std::chrono::steady_clock::now());
  m_keepAlive.emplace(sightOfPeer(), m_keepAlivePeriod.load());
  armKeepAlive();
}

void Connection::armKeepAlive() {
  // Setting the expiry cancels the wait pending; its handler finds the
  // cancellation and leaves it to this one.
  m_keepAliveTimer.expires_at(m_keepAlive->nextLook());
  m_keepAliveTimer.async_wait(boost::asio::bind_executor(
      m_ioStrand, [this, self = shared_from_this()](const boost::system::error_code& error) {
        onKeepAlive(error);
      }));
}

void Connection::onKeepAlive(const boost::system::error_code& error) {
  const int32_t state = m_state.load();
  if (error || state == stateStopping || state == stateStopped)
    return;
  m_keepAlive->setPeriod(m_keepAlivePeriod.load());
  switch (m_keepAlive->look(sightOfPeer())) {
  case KeepAlive::Verdict::giveUp:
    // The read fails and the connection goes the closed way. Shutting the
    // socket down also ends a caller's read of its own response.
    endForPeer();
    return;
  case KeepAlive::Verdict::sendPing:
    sendPing();
    break;
  case KeepAlive::Verdict::keep:
    break;
  }
  armKeepAlive();
}

KeepAlive::Sight Connection::sightOfPeer() {
  const int descriptor = m_tcp->native_handle();
  KeepAlive::Sight sight;
  sight.now = std::chrono::steady_clock::now();
  sight.lastReceipt = m_lastReceipt.load();
  // Not while this end has stopped reading for the answers its peer leaves
  // unread: the peer's own requests must not keep it.
  sight.unreadBytes = !m_readPause.isPausedFor(ReadPause::answersQueued) &&
                      (holdsReadBytes() || hasUnreadBytes(descriptor));
  if (const std::optional<PeerIntake> intake = readPeerIntake(descriptor))
    sight.acknowledged = intake->acknowledged;
  return sight;
}

void Connection::sendPing() {
  auto ping = Message::createRequest(InternalCommand::ping, 0, nullptr);
  m_keepAlive->pingQueued(std::chrono::steady_clock::now());
  m_pingAwaitingWrite.store(ping->requestId());
  // Past the application's limit: behind a full queue it waits its turn.
  sendInternal(std::move(ping));
}

void Connection::onPingWritten(std::chrono::steady_clock::time_point at,
                               std::optional<uint64_t> handed) {
  const int32_t state = m_state.load();
  if (!m_keepAlive || state == stateStopping || state == stateStopped || m_writesEnded.load())
    return;
  m_keepAlive->pingWritten(at, handed);
  // The first look whether the kernel holds it comes sooner than the one
  // the timer waits for.
  if (m_keepAlive->nextLook() < m_keepAliveTimer.expiry())
    armKeepAlive();
}

}  // namespace Zorvan::Nw
