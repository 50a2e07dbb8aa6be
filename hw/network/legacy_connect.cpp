#include "network/legacy_connect.h"

#include "network/connect_stage_hook.h"
#include "network/network_connection.h"
#include "network/network_exceptions.h"
#include "network/request_timeouts.h"

#include <zorvan/nw.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace Zorvan::Network {

struct ConnectStatusRecord;

// One legacy connect in flight: the thread waiting for it (or the function
// told of it), the status callback and its context's list of pending
// attempts share it, so none outlives another's use of it.
struct LegacyAttempt : PendingLegacyConnect, std::enable_shared_from_this<LegacyAttempt> {
  std::mutex mutex;
  std::condition_variable completed;
  bool done = false;
  // Refused by the network library before it began.
  bool refusedAtStart = false;
  int32_t result = ZORVAN_NW_STATUS_UNSUCCESSFUL;
  // Kept for a waiting thread; handed to whenDone otherwise.
  std::shared_ptr<Connection> connection;
  LegacyConnectDone whenDone;
  // Guarded by g_pendingMutex: the network library's handle, released by
  // whoever takes the attempt off its context's pending list (or by the
  // start, when it finished before that), and that list while the attempt
  // is on it. The context is never looked at once the attempt is off it:
  // it may be gone.
  zorvan_nw_client* client = nullptr;
  ConnectStatusRecord* record = nullptr;
  LegacyConnects* pendingIn = nullptr;

  // The first call stores the outcome; a connection of a later one closes.
  void complete(int32_t status, std::shared_ptr<Connection> made = nullptr);
  // Under g_pendingMutex: nobody cancels the attempt through its handle any
  // more.
  void leavePendingLocked();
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

namespace {

// The network library drops pending reports when it stops, so before this
// library lets it stop, every attempt of the context still pending is
// cancelled and told. The status records of every context stay here until
// their callback takes them, or until a cancel succeeds, after which no
// callback comes: a refused cancel races with a report already under way,
// which still stores the connection handle into its record. A pending
// attempt's record is alive, and holds the attempt, until the attempt has
// left its list. The mutex also guards what each LegacyConnects holds.
// Never destroyed: a context's teardown may still cancel its attempts while
// the process's exit destroys its statics.
std::mutex g_pendingMutex;
auto& g_records = *new std::map<ConnectStatusRecord*, std::unique_ptr<ConnectStatusRecord>>;
// Records whose cancel was refused, with the connects their attempt was
// made in: their report, with a connection to close, is on its way and must
// arrive while the network library still runs, which closing those connects
// waits for. An attempt given up long before its context's teardown (by the
// connect bound, a disconnect, a detected connect's turn) counts as much as
// one still pending then.
auto& g_reportsDue = *new std::map<ConnectStatusRecord*, const LegacyConnects*>;
auto& g_reportTaken = *new std::condition_variable;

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

// Under g_pendingMutex, for an attempt on the pending list of owner: a
// refused cancel means its connection is made and its report still to come,
// which owner's close then waits for.
void cancelClientLocked(LegacyAttempt& attempt, const LegacyConnects& owner) {
  if (zorvan_nw_client_cancel(attempt.client) == ZORVAN_NW_STATUS_SUCCESS) {
    // Cancelled attempts would otherwise pile up their records for good.
    g_records.erase(attempt.record);
    return;
  }
  if (g_records.count(attempt.record) != 0)
    g_reportsDue.emplace(attempt.record, &owner);
}

}  // namespace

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
  {
    std::lock_guard lock(g_pendingMutex);
    leavePendingLocked();
  }
  if (tell)
    tell(status == ZORVAN_NW_STATUS_SUCCESS ? std::move(made) : nullptr, status);
}

void LegacyAttempt::leavePendingLocked() {
  if (pendingIn == nullptr)
    return;
  pendingIn->m_pending.erase(this);
  pendingIn = nullptr;
  zorvan_nw_client_release(client);
}

void LegacyAttempt::cancel() {
  // Held for the call: the record may hold the last other reference.
  const std::shared_ptr<LegacyAttempt> self = shared_from_this();
  {
    std::lock_guard lock(g_pendingMutex);
    // A report still to come closes its connection, this attempt being
    // done by then.
    if (pendingIn != nullptr)
      cancelClientLocked(*this, *pendingIn);
  }
  complete(ZORVAN_NW_STATUS_UNSUCCESSFUL);
}

void LegacyConnectCanceller::cancel() {
  std::function<void()> end;
  {
    std::lock_guard lock(m_mutex);
    if (m_cancelled)
      return;
    m_cancelled = true;
    end = m_end;
  }
  // Outside the lock: ending the attempt tells its outcome.
  if (end)
    end();
}

bool LegacyConnectCanceller::cancelled() {
  std::lock_guard lock(m_mutex);
  return m_cancelled;
}

void LegacyConnectCanceller::watch(std::function<void()> end) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_cancelled) {
      m_end = std::move(end);
      return;
    }
  }
  end();
}

void connectStatusTrampoline(void* user, int32_t status) {
  runConnectStageHook(ConnectStage::Reported);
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

LegacyConnects::~LegacyConnects() { close(); }

std::shared_ptr<LegacyAttempt> LegacyConnects::begin(const std::string& url,
                                                     LegacyConnectDone done,
                                                     LegacyConnectCanceller* canceller) {
  auto attempt = std::make_shared<LegacyAttempt>();
  attempt->whenDone = std::move(done);
  // Given up before it began: nothing reaches the network.
  if (canceller != nullptr && canceller->cancelled()) {
    attempt->complete(ZORVAN_NW_STATUS_UNSUCCESSFUL);
    return attempt;
  }
  auto record = std::make_unique<ConnectStatusRecord>();
  record->attempt = attempt;
  ConnectStatusRecord* const key = record.get();
  attempt->record = key;
  {
    std::unique_lock lock(g_pendingMutex);
    if (m_closed) {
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
      // Closed while this attempt started: closing did not see it.
      closed = m_closed;
      if (closed) {
        cancelClientLocked(*attempt, *this);
        zorvan_nw_client_release(client);
      } else {
        m_pending.insert(attempt.get());
        attempt->pendingIn = this;
      }
    }
  }
  if (closed) {
    attempt->complete(ZORVAN_NW_STATUS_UNSUCCESSFUL);
    // The close may have returned already.
    std::unique_lock lock(g_pendingMutex);
    awaitReportsLocked(lock);
  } else if (canceller != nullptr)
    canceller->watch([weak = std::weak_ptr<LegacyAttempt>(attempt)] {
      if (const std::shared_ptr<LegacyAttempt> underWay = weak.lock())
        underWay->cancel();
    });
  return attempt;
}

std::shared_ptr<Connection> LegacyConnects::connect(const std::string& url, int32_t& status,
                                                    LegacyConnectCanceller* canceller) {
  const std::shared_ptr<LegacyAttempt> pending = begin(url, {}, canceller);
  LegacyAttempt& attempt = *pending;
  std::unique_lock lock(attempt.mutex);
  if (attempt.refusedAtStart) {
    status = attempt.result;
    lock.unlock();
    checkStatus(status);
    return nullptr;
  }
  // A peer that drops the connect's packets would keep this thread for as
  // long as the system retries: the attempt is given up after the connect
  // bound, as its canceller gives it up.
  if (!attempt.completed.wait_for(lock, connectTimeout(), [&] { return attempt.done; })) {
    lock.unlock();
    attempt.cancel();
    lock.lock();
  }
  status = attempt.result;
  return status == ZORVAN_NW_STATUS_SUCCESS ? std::move(attempt.connection) : nullptr;
}

std::shared_ptr<PendingLegacyConnect> LegacyConnects::start(const std::string& url,
                                                            LegacyConnectDone done,
                                                            LegacyConnectCanceller* canceller) {
  return begin(url, std::move(done), canceller);
}

void LegacyConnects::close() {
  std::vector<std::shared_ptr<LegacyAttempt>> cancelled;
  std::unique_lock lock(g_pendingMutex);
  m_closed = true;
  const std::set<LegacyAttempt*> pending = m_pending;
  for (LegacyAttempt* attempt : pending) {
    cancelled.push_back(attempt->shared_from_this());
    // Either way nobody need wait for the attempt any more.
    cancelClientLocked(*attempt, *this);
    attempt->leavePendingLocked();
  }
  // Told outside the lock: the one told may start or cancel attempts.
  lock.unlock();
  for (const std::shared_ptr<LegacyAttempt>& attempt : cancelled)
    attempt->complete(ZORVAN_NW_STATUS_UNSUCCESSFUL);
  cancelled.clear();
  lock.lock();
  awaitReportsLocked(lock);
}

void LegacyConnects::awaitReportsLocked(std::unique_lock<std::mutex>& lock) {
  const auto ours = [this](const auto& due) { return due.second == this; };
  const auto taken = [&] { return std::none_of(g_reportsDue.begin(), g_reportsDue.end(), ours); };
  if (taken())
    return;
  lock.unlock();
  runConnectStageHook(ConnectStage::ReportsAwaited);
  lock.lock();
  // The reports due close their connections only while the network library
  // runs; after its fini a connection can no longer be deleted and would be
  // left open. Bounded: a report that never comes must not hang the fini.
  g_reportTaken.wait_for(lock, std::chrono::seconds(10), taken);
  std::erase_if(g_reportsDue, ours);
}

}  // namespace Zorvan::Network
