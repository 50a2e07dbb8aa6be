#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Zorvan::Network {

class Connection;

// Lets another thread give up a connectLegacy attempt under way: the waiting
// thread then stops waiting at once, as at the connect bound, and frees its
// thread instead of holding it for the rest of the bound.
class LegacyConnectCanceller {
public:
  // Before an attempt: forgets a cancel of an earlier one.
  void arm();
  // Ends the armed attempt now, or the next one watched before a new arm.
  void cancel();
  // Whether the armed attempt was cancelled.
  bool cancelled();

private:
  friend std::shared_ptr<Connection> connectLegacy(const std::string&, int32_t&,
                                                   LegacyConnectCanceller*);
  // While an attempt waits: how to wake it. Runs at once when cancelled
  // already.
  void watch(std::function<void()> wake);
  void unwatch();

  std::mutex m_mutex;
  bool m_cancelled = false;
  std::function<void()> m_wake;
};

// Opens a plain legacy connection to url ("host" or "host:port") and blocks
// until the network library reports the outcome, or until the attempt is
// cancelled by closeLegacyConnects or by canceller. Gives the connection, or
// empty with the failure status in status; throws the exception of a status
// the attempt could not even start with.
std::shared_ptr<Connection> connectLegacy(const std::string& url, int32_t& status,
                                          LegacyConnectCanceller* canceller = nullptr);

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

// Starts a legacy connect to url and returns at once, holding no thread
// while the network makes the connection. done is told the outcome once: on
// an I/O thread of the network library, or on the thread that cancels the
// attempt, or on this one before the call returns when the attempt cannot
// start. Nothing bounds how long the network takes: the caller gives up.
std::shared_ptr<PendingLegacyConnect> startLegacyConnect(const std::string& url,
                                                         LegacyConnectDone done);

// Cancels every attempt still pending and makes later ones fail at once:
// called before the network library stops, which drops pending reports.
void closeLegacyConnects();
// Lets attempts start again (a new library context).
void openLegacyConnects();

// The status callback of every legacy connect: for status 0 wraps the
// handle stored in the record into the record's slot, then completes the
// record and frees it. Runs once per record, on an I/O thread.
void connectStatusTrampoline(void* record, int32_t status);

}  // namespace Zorvan::Network
