#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace Zorvan::Network {

class Connection;
class LegacyConnects;
struct LegacyAttempt;

// Lets another thread give up one connect attempt at any moment: an
// attempt given up before it reaches the network never starts, one that
// the network is still making ends at once, as a failure, and frees what
// waits for it instead of holding it for the rest of the connect bound.
// One per attempt, so that giving one up never touches another.
class LegacyConnectCanceller {
public:
  void cancel();
  bool cancelled();

private:
  friend class LegacyConnects;
  // While the attempt is under way: how to end it. Runs at once when
  // cancelled already.
  void watch(std::function<void()> end);

  std::mutex m_mutex;
  bool m_cancelled = false;
  std::function<void()> m_end;
};

// The outcome of a legacy connect: the connection, or empty with the status
// of the failure.
using LegacyConnectDone =
    std::function<void(std::shared_ptr<Connection> connection, int32_t status)>;

// A legacy connect that no thread waits for.
class PendingLegacyConnect {
public:
  virtual ~PendingLegacyConnect() = default;
  // Gives the attempt up: its outcome is told now, as a failure, unless it
  // has been told already. A connection made meanwhile is closed.
  virtual void cancel() = 0;
};

// The plain legacy connects of one library context. Closing them gives up
// every attempt still under way and makes later ones fail at once: the
// context's teardown does so before the network library may stop, which
// drops pending reports. An attempt given up after the network library made
// its connection (now or earlier) is still reported, and only that report
// can close the connection: closing waits for such reports, ten seconds at
// the most. The connects of other contexts go on.
class LegacyConnects {
public:
  LegacyConnects() = default;
  // Closes them.
  ~LegacyConnects();
  LegacyConnects(const LegacyConnects&) = delete;
  LegacyConnects& operator=(const LegacyConnects&) = delete;

  // Opens a connection to url ("host" or "host:port") and blocks until the
  // network library reports the outcome, the connect bound passes, or the
  // attempt is given up (closed, or by canceller). Gives the connection, or
  // empty with the failure status in status; throws the exception of a
  // status the attempt could not even start with.
  std::shared_ptr<Connection> connect(const std::string& url, int32_t& status,
                                      LegacyConnectCanceller* canceller = nullptr);
  // Starts a connect to url and returns at once, holding no thread while
  // the network makes the connection. done is told the outcome once: on an
  // I/O thread of the network library, on the thread that gives the attempt
  // up, or on this one before the call returns when the attempt cannot
  // start. Nothing bounds how long the network takes: the caller gives up.
  std::shared_ptr<PendingLegacyConnect> start(const std::string& url, LegacyConnectDone done,
                                              LegacyConnectCanceller* canceller = nullptr);
  void close();

private:
  friend struct LegacyAttempt;

  // Starts the attempt; its outcome may be complete before this returns.
  std::shared_ptr<LegacyAttempt> begin(const std::string& url, LegacyConnectDone done,
                                       LegacyConnectCanceller* canceller);
  // Under the mutex of every legacy connect, once closed: waits, within a
  // bound, for the reports still on their way of the attempts given up here
  // after their connection was made.
  void awaitReportsLocked(std::unique_lock<std::mutex>& lock);

  // Guarded by the mutex of every legacy connect.
  bool m_closed = false;
  std::set<LegacyAttempt*> m_pending;
};

// The status callback of every legacy connect: for status 0 wraps the
// handle stored in the record into a connection, then completes the
// record's attempt and frees the record. Runs once per record, on an I/O
// thread.
void connectStatusTrampoline(void* record, int32_t status);

}  // namespace Zorvan::Network
