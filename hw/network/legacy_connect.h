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
struct PendingAttempt;

// Lets another thread give up one connect attempt at any moment: an
// attempt given up before it reaches the network never starts, one waiting
// for the network stops waiting at once, as at the connect bound, and frees
// its thread instead of holding it for the rest of the bound. One per
// attempt, so that giving one up never touches another.
class LegacyConnectCanceller {
public:
  void cancel();
  bool cancelled();

private:
  friend class LegacyConnects;
  // While the attempt waits: how to wake it. Runs at once when cancelled
  // already.
  void watch(std::function<void()> wake);
  void unwatch();

  std::mutex m_mutex;
  bool m_cancelled = false;
  std::function<void()> m_wake;
};

// The plain legacy connects of one library context. Closing them gives up
// every attempt still waiting and makes later ones fail at once: the
// context's teardown does so before the network library may stop, which
// drops pending reports. The connects of other contexts go on.
class LegacyConnects {
public:
  LegacyConnects() = default;
  LegacyConnects(const LegacyConnects&) = delete;
  LegacyConnects& operator=(const LegacyConnects&) = delete;

  // Opens a connection to url ("host" or "host:port") and blocks until the
  // network library reports the outcome, the connect bound passes, or the
  // attempt is given up (closed, or by canceller). Gives the connection, or
  // empty with the failure status in status; throws the exception of a
  // status the attempt could not even start with.
  std::shared_ptr<Connection> connect(const std::string& url, int32_t& status,
                                      LegacyConnectCanceller* canceller = nullptr);
  void close();

private:
  // Guarded by the mutex of every legacy connect.
  bool m_closed = false;
  std::set<PendingAttempt*> m_pending;
};

// The status callback of every legacy connect: for status 0 wraps the
// handle stored in the record into the record's slot, then completes the
// record and frees it. Runs once per record, on an I/O thread.
void connectStatusTrampoline(void* record, int32_t status);

}  // namespace Zorvan::Network
