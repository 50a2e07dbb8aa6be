#include "network/legacy_connect.h"

#include "network/network_connection.h"
#include "network/network_exceptions.h"
#include "network/request_timeouts.h"

#include <zorvan/nw.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace Zorvan::Network {

namespace {

struct ConnectStatusRecord;

// One legacy connect in flight: the thread waiting for it (or the function
// told of it), the status callback and the list of pending attempts share
// it, so none outlives another's use of it.
struct LegacyAttempt : PendingLegacyConnect, std::enable_shared_from_this<LegacyAttempt> {
  std::mutex mutex;
  std::condition_variable completed;
  bool done = false;
  // Given up by its canceller: the waiter stops waiting.
  bool cancelled = false;
  // Refused by the network library before it began.
  bool refusedAtStart = false;
  int32_t result = ZORVAN_NW_STATUS_UNSUCCESSFUL;
  // Kept for a waiting thread; handed to whenDone otherwise.
  std::shared_ptr<Connection> connection;
  LegacyConnectDone whenDone;
  // The network library's handle, released by whoever takes the attempt
  // off the pending list (or by the start, when it finished before that).
  zorvan_nw_client* client = nullptr;
  ConnectStatusRecord* record = nullptr;

  // The first call stores the outcome; a connection of a later one closes.
  void complete(int32_t status, std::shared_ptr<Connection> made = nullptr);
  bool isDone() {
    std::lock_guard lock(mutex);
    return done;
  }
  void cancel() override;
};

struct ConnectStatusRecord {
  zorvan_nw_connection* handle = nullptr;
  std::shared_ptr<LegacyAttempt> attempt;
};

// The network library drops pending reports when it stops, so before this
// library lets it stop, every attempt still pending is cancelled and told;
// attempts that begin after that fail at once until connects are opened
// again. The status records stay here until their callback takes them, or
// until a cancel succeeds, after which no callback comes: a refused cancel
// races with a report already under way, which still stores the connection
// handle into its record. A pending attempt's record is alive, and holds the
// attempt, until the attempt has left the list.
std::mutex g_pendingMutex;
std::set<LegacyAttempt*> g_pending;
std::map<ConnectStatusRecord*, std::unique_ptr<ConnectStatusRecord>> g_records;
bool g_closed = false;
// Records whose cancel was refused: their report, with a connection to
// close, is on its way and must arrive while the network library still runs.
std::set<ConnectStatusRecord*> g_reportsDue;
std::condition_variable g_reportTaken;

std::unique_ptr<ConnectStatusRecord> takeRecord(void* user) {
  std::lock_guard lock(g_pendingMutex);
  const auto found = g_records.find(static_cast<ConnectStatusRecord*>(user));
  if (found == g_records.end())
    return nullptr;
  std::unique_ptr<ConnectStatusRecord> record = std::move(found->second);
  g_records.erase(found);
  return record;
}

// After the trampoline has closed what it was handed.
void reportDone(ConnectStatusRecord* record) {
  std::lock_guard lock(g_pendingMutex);
  if (g_reportsDue.erase(record) != 0)
    g_reportTaken.notify_all();
}

// Under g_pendingMutex, for an attempt on the pending list: whether its
// report is still to come, with a connection to close.
bool cancelClientLocked(LegacyAttempt& attempt) {
  if (zorvan_nw_client_cancel(attempt.client) == ZORVAN_NW_STATUS_SUCCESS) {
    // Cancelled attempts would otherwise pile up their records for good.
    g_records.erase(attempt.record);
    return false;
  }
  return g_records.count(attempt.record) != 0;
}

// Once an attempt is complete: nobody cancels it through its handle any more.
void leavePending(LegacyAttempt& attempt) {
  std::lock_guard lock(g_pendingMutex);
  if (g_pending.erase(&attempt) != 0)
    zorvan_nw_client_release(attempt.client);
}

void LegacyAttempt::complete(int32_t status, std::shared_ptr<Connection> made) {
  LegacyConnectDone tell;
  {
    std::lock_guard lock(mutex);
    if (done)
      return;
    result = status;
    done = true;
    if (whenDone)
      tell = std::exchange(whenDone, nullptr);
    else
      connection = std::move(made);
    completed.notify_all();
  }
  leavePending(*this);
  if (tell)
    tell(status == ZORVAN_NW_STATUS_SUCCESS ? std::move(made) : nullptr, status);
}

void LegacyAttempt::cancel() {
  // Held for the call: the record may hold the last other reference.
  const std::shared_ptr<LegacyAttempt> self = shared_from_this();
  {
    std::lock_guard lock(g_pendingMutex);
    // A report still to come closes its connection, this attempt being
    // done by then.
    if (g_pending.count(this) != 0)
      cancelClientLocked(*this);
  }
  complete(ZORVAN_NW_STATUS_UNSUCCESSFUL);
}

// Starts the attempt; its outcome may be complete before this returns.
std::shared_ptr<LegacyAttempt> beginLegacyConnect(const std::string& url, LegacyConnectDone done) {
  auto attempt = std::make_shared<LegacyAttempt>();
  attempt->whenDone = std::move(done);
  auto record = std::make_unique<ConnectStatusRecord>();
  record->attempt = attempt;
  ConnectStatusRecord* const key = record.get();
  attempt->record = key;
  {
    std::unique_lock lock(g_pendingMutex);
    if (g_closed) {
      lock.unlock();
      attempt->complete(ZORVAN_NW_STATUS_UNSUCCESSFUL);
      return attempt;
    }
    g_records.emplace(key, std::move(record));
  }
  // Outside the lock: a failure to start may be reported on this thread.
  zorvan_nw_client* client = nullptr;
  const int32_t started = zorvan_nw_client_connect_legacy(url.c_str(), connectStatusTrampoline,
                                                          key, &key->handle, &client);
  if (started != ZORVAN_NW_STATUS_SUCCESS) {
    // A call refused at once never calls back.
    takeRecord(key);
    {
      std::lock_guard lock(attempt->mutex);
      attempt->refusedAtStart = true;
    }
    attempt->complete(started);
    return attempt;
  }
  bool closed = false;
  {
    std::lock_guard lock(g_pendingMutex);
    attempt->client = client;
    if (attempt->isDone()) {
      zorvan_nw_client_release(client);
    } else {
      g_pending.insert(attempt.get());
      // Closed while this attempt started: closing did not see it.
      closed = g_closed;
      if (closed)
        cancelClientLocked(*attempt);
    }
  }
  if (closed)
    attempt->complete(ZORVAN_NW_STATUS_UNSUCCESSFUL);
  return attempt;
}

}  // namespace

void LegacyConnectCanceller::arm() {
  std::lock_guard lock(m_mutex);
  m_cancelled = false;
}

void LegacyConnectCanceller::cancel() {
  std::lock_guard lock(m_mutex);
  m_cancelled = true;
  if (m_wake)
    m_wake();
}

bool LegacyConnectCanceller::cancelled() {
  std::lock_guard lock(m_mutex);
  return m_cancelled;
}

void LegacyConnectCanceller::watch(std::function<void()> wake) {
  std::lock_guard lock(m_mutex);
  if (m_cancelled)
    wake();
  m_wake = std::move(wake);
}

void LegacyConnectCanceller::unwatch() {
  std::lock_guard lock(m_mutex);
  m_wake = nullptr;
}

void connectStatusTrampoline(void* user, int32_t status) {
  const std::unique_ptr<ConnectStatusRecord> record = takeRecord(user);
  if (!record)
    return;
  std::shared_ptr<Connection> connection;
  if (status == ZORVAN_NW_STATUS_SUCCESS) {
    try {
      connection = Connection::create(record->handle);
    } catch (const std::exception&) {
      // Nobody could ever delete the handle otherwise.
      zorvan_nw_connection_delete(record->handle);
      status = ZORVAN_NW_STATUS_UNSUCCESSFUL;
    }
  }
  // A cancelled attempt is done already: the connection closes here.
  record->attempt->complete(status, std::move(connection));
  reportDone(record.get());
}

std::shared_ptr<Connection> connectLegacy(const std::string& url, int32_t& status,
                                          LegacyConnectCanceller* canceller) {
  const std::shared_ptr<LegacyAttempt> pending = beginLegacyConnect(url, {});
  LegacyAttempt& attempt = *pending;
  {
    std::unique_lock lock(attempt.mutex);
    if (attempt.refusedAtStart) {
      status = attempt.result;
      lock.unlock();
      checkStatus(status);
      return nullptr;
    }
  }
  if (canceller) {
    canceller->watch([weak = std::weak_ptr<LegacyAttempt>(pending)] {
      if (const std::shared_ptr<LegacyAttempt> waiting = weak.lock()) {
        std::lock_guard lock(waiting->mutex);
        waiting->cancelled = true;
        waiting->completed.notify_all();
      }
    });
  }
  {
    // A peer that drops the connect's packets would keep this thread for
    // as long as the system retries: the attempt is given up after the
    // connect bound, or when its canceller says so, like a cancelled one.
    std::unique_lock lock(attempt.mutex);
    if (!attempt.completed.wait_for(lock, connectTimeout(),
                                    [&] { return attempt.done || attempt.cancelled; }) ||
        !attempt.done) {
      lock.unlock();
      attempt.cancel();
    }
  }
  if (canceller)
    canceller->unwatch();
  std::lock_guard lock(attempt.mutex);
  status = attempt.result;
  return status == ZORVAN_NW_STATUS_SUCCESS ? std::move(attempt.connection) : nullptr;
}

std::shared_ptr<PendingLegacyConnect> startLegacyConnect(const std::string& url,
                                                         LegacyConnectDone done) {
  return beginLegacyConnect(url, std::move(done));
}

void closeLegacyConnects() {
  std::vector<std::shared_ptr<LegacyAttempt>> cancelled;
  std::unique_lock lock(g_pendingMutex);
  g_closed = true;
  for (LegacyAttempt* attempt : g_pending) {
    cancelled.push_back(attempt->shared_from_this());
    // Either way nobody need wait for it any more.
    if (cancelClientLocked(*attempt))
      g_reportsDue.insert(attempt->record);
  }
  // Told outside the lock: the one told may start or cancel attempts.
  lock.unlock();
  for (const std::shared_ptr<LegacyAttempt>& attempt : cancelled)
    attempt->complete(ZORVAN_NW_STATUS_UNSUCCESSFUL);
  cancelled.clear();
  lock.lock();
  // The near reports close their connections only while the network library
  // runs; after its fini a connection can no longer be deleted and would be
  // left open. Bounded: a report that never comes must not hang the fini.
  g_reportTaken.wait_for(lock, std::chrono::seconds(10), [] { return g_reportsDue.empty(); });
  g_reportsDue.clear();
}

void openLegacyConnects() {
  std::lock_guard lock(g_pendingMutex);
  g_closed = false;
}

}  // namespace Zorvan::Network
