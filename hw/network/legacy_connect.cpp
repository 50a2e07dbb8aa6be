#include "network/legacy_connect.h"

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

namespace Zorvan::Network {

// One legacy connect in flight: the waiting thread and the status callback
// share it, so neither outlives the other's use of it.
struct LegacyAttempt {
  std::mutex mutex;
  std::condition_variable completed;
  bool done = false;
  // Given up by its canceller: the waiter stops waiting.
  bool cancelled = false;
  int32_t result = ZORVAN_NW_STATUS_UNSUCCESSFUL;
  std::shared_ptr<Connection> connection;

  void complete(int32_t status) {
    std::lock_guard lock(mutex);
    if (done)
      return;
    result = status;
    done = true;
    completed.notify_all();
  }
};

struct ConnectStatusRecord {
  zorvan_nw_connection* handle = nullptr;
  std::shared_ptr<LegacyAttempt> attempt;
};

// An attempt its context may give up: the waiting thread holds it.
struct PendingAttempt {
  zorvan_nw_client* client = nullptr;
  std::shared_ptr<LegacyAttempt> attempt;
  ConnectStatusRecord* record = nullptr;
};

namespace {

// The network library drops pending reports when it stops, so before this
// library lets it stop, every attempt of the context still pending is
// cancelled and its waiter told. The status records of every context stay
// here until their callback takes them: a cancel can race with a report
// already under way, so a record is never freed on the cancelling side (the
// few a successful cancel leaves are kept, not freed under a late callback).
// The mutex also guards what each LegacyConnects holds.
std::mutex g_pendingMutex;
std::map<ConnectStatusRecord*, std::unique_ptr<ConnectStatusRecord>> g_records;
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

}  // namespace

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
  LegacyAttempt& attempt = *record->attempt;
  {
    std::lock_guard lock(attempt.mutex);
    // A cancelled attempt's waiter has gone: the connection closes here.
    if (!attempt.done)
      attempt.connection = std::move(connection);
  }
  attempt.complete(status);
  connection.reset();
  reportDone(record.get());
}

std::shared_ptr<Connection> LegacyConnects::connect(const std::string& url, int32_t& status,
                                                    LegacyConnectCanceller* canceller) {
  // Given up before it began: nothing reaches the network.
  if (canceller != nullptr && canceller->cancelled()) {
    status = ZORVAN_NW_STATUS_UNSUCCESSFUL;
    return nullptr;
  }
  PendingAttempt pending;
  pending.attempt = std::make_shared<LegacyAttempt>();
  LegacyAttempt& attempt = *pending.attempt;
  auto record = std::make_unique<ConnectStatusRecord>();
  record->attempt = pending.attempt;
  ConnectStatusRecord* const key = record.get();
  pending.record = key;
  {
    std::lock_guard lock(g_pendingMutex);
    if (m_closed) {
      status = ZORVAN_NW_STATUS_UNSUCCESSFUL;
      return nullptr;
    }
    g_records.emplace(key, std::move(record));
  }
  // Outside the lock: a failure to start may be reported on this thread.
  const int32_t started = zorvan_nw_client_connect_legacy(
      url.c_str(), connectStatusTrampoline, key, &key->handle, &pending.client);
  if (started != ZORVAN_NW_STATUS_SUCCESS) {
    // A call refused at once never calls back.
    takeRecord(key);
    checkStatus(started);
    status = started;
    return nullptr;
  }
  {
    std::lock_guard lock(g_pendingMutex);
    m_pending.insert(&pending);
    // Closed while this attempt started: closing did not see it.
    if (m_closed) {
      zorvan_nw_client_cancel(pending.client);
      attempt.complete(ZORVAN_NW_STATUS_UNSUCCESSFUL);
    }
  }
  if (canceller) {
    canceller->watch([weak = std::weak_ptr<LegacyAttempt>(pending.attempt)] {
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
      {
        std::lock_guard pendingLock(g_pendingMutex);
        zorvan_nw_client_cancel(pending.client);
      }
      attempt.complete(ZORVAN_NW_STATUS_UNSUCCESSFUL);
    }
  }
  if (canceller)
    canceller->unwatch();
  {
    std::lock_guard lock(g_pendingMutex);
    m_pending.erase(&pending);
  }
  zorvan_nw_client_release(pending.client);
  std::lock_guard lock(attempt.mutex);
  status = attempt.result;
  return status == ZORVAN_NW_STATUS_SUCCESS ? std::move(attempt.connection) : nullptr;
}

void LegacyConnects::close() {
  std::unique_lock lock(g_pendingMutex);
  m_closed = true;
  std::set<ConnectStatusRecord*> due;
  for (PendingAttempt* pending : m_pending) {
    // A refused cancel means the connection is made and its report near;
    // either way the waiter need not wait for it any more.
    if (zorvan_nw_client_cancel(pending->client) != ZORVAN_NW_STATUS_SUCCESS &&
        g_records.count(pending->record) != 0) {
      g_reportsDue.insert(pending->record);
      due.insert(pending->record);
    }
    pending->attempt->complete(ZORVAN_NW_STATUS_UNSUCCESSFUL);
  }
  // The near reports close their connections only while the network library
  // runs; after its fini a connection can no longer be deleted and would be
  // left open. Bounded: a report that never comes must not hang the fini.
  const auto taken = [&] {
    return std::none_of(due.begin(), due.end(),
                        [](ConnectStatusRecord* record) { return g_reportsDue.count(record) != 0; });
  };
  g_reportTaken.wait_for(lock, std::chrono::seconds(10), taken);
  for (ConnectStatusRecord* record : due)
    g_reportsDue.erase(record);
}

}  // namespace Zorvan::Network
