#pragma once

#include "core/event_object.h"
#include "core/version.h"
#include "network/legacy_connect.h"
#include "shared_slot.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Zorvan {

namespace Network {
class Connection;
class ConnectJob;
class ConnectScope;
class LegacyConnects;
}  // namespace Network

// An instrument server on the network, nameable by a handle: its URL, its
// connection state with event 8 on every change, connecting in the
// foreground or background, disconnecting and removal. The derived class
// speaks the protocol.
//
// The state is one atomic word; the transitions that start an operation
// (0 to 1, 2 to 3, 1 to 3) are compare-and-exchanges, so two connects or two
// disconnects never both run. Each connect attempt has a canceller of its
// own, made with its 0 to 1 in one locked step: a disconnect gives up exactly
// the attempt it took the state from, at whatever stage that attempt is, and
// never a later one. Every change from 1 ends the attempt that held it in
// the same step. The server connection sits in a slot that readers copy a
// reference out of. The server connects in the scope of the library context
// it was made in (or for).
class AbstractZVIPServer : public EventObject {
public:
  enum : uint32_t { Disconnected = 0, Connecting = 1, Connected = 2, Disconnecting = 3 };
  enum : uint32_t { NoError = 0, ConnectFailed = 1, InstrumentLimitReached = 2 };

  // One connect attempt: it holds state 1 from the 0 to 1 that began it
  // until the state leaves 1; a disconnect in between gives it up.
  using ConnectAttempt = std::shared_ptr<Network::LegacyConnectCanceller>;

  // The server connects in scope, or in the current one when empty.
  AbstractZVIPServer(std::string url, bool removeOnDisconnect,
                     std::shared_ptr<Network::ConnectScope> scope = nullptr);
  // The most derived destructor calls stopConnectThread first; this one does
  // it again for a derived class that did not.
  ~AbstractZVIPServer() override;

  // Starts connecting; false when the state was not 0. Without async it
  // blocks until the server is connected (true) or the attempt ended, at
  // most the connect bound, after which the attempt is abandoned; a failed
  // connect returns once the server is back in state 0 (a disconnect on
  // another thread may still be on its way there). Inside the server's own
  // event callback the attempt runs on a connect thread, and the call
  // returns as soon as the attempt has ended and waits for no other
  // connect: the events of a disconnect or connect on another thread wait
  // for that callback, so the state reaches 0 after it returns.
  bool connect(bool async);
  // Without force refused while an instrument of the server is open. A
  // connect under way is given up, whatever its stage.
  bool disconnect(bool force);

  // The connect of a detected server, which waits for its turn already in
  // state 1 and makes its connection without a thread of its own (see
  // DetectedConnects). reserveConnect takes the state from 0 to 1, with its
  // event, and starts nothing; empty when the state was not 0. The caller
  // makes the connection, given up by the attempt as a canceller. ended runs
  // once when the state leaves 1, whatever the cause, on the thread that
  // changes it (which may be this one, before the call returns).
  ConnectAttempt reserveConnect(std::function<void()> ended);
  // The reserved connect's connection has been made: it is set up as a
  // blocking connect sets up its own. False when the connect ended
  // meanwhile or its set-up failed.
  bool adoptConnection(const ConnectAttempt& attempt,
                       const std::shared_ptr<Network::Connection>& connection);
  // The reserved connect made no connection: it failed (state 0, last
  // error 1), unless it ended meanwhile.
  void failReservedConnect(const ConnectAttempt& attempt);
  // The reserved connect is given up during its set-up: it failed, and its
  // connection is closed, unless it ended meanwhile.
  void abandonReservedConnect(const ConnectAttempt& attempt);
  bool remove(bool force);

  uint32_t getStatus() const { return m_status.load(); }
  // Whether the server was ever connected.
  bool hasConnected() const { return m_hasConnected.load(); }
  uint32_t getLastError() const { return m_lastError.load(); }
  const std::string& getUrl() const { return m_url; }
  std::string getName() const;
  // The remote end of the current connection, as the network library
  // reports it; empty and 0 without one. The connection is held for the call,
  // so a disconnect on another thread meanwhile cannot free it.
  std::string getRemoteAddress() const;
  uint16_t getRemotePort() const;

  virtual bool hasOpenDevice() const = 0;
  virtual const std::string& getId() const = 0;
  // Copies: the derived class fills them on an I/O thread at any time.
  virtual Version getVersion() const = 0;
  virtual std::string getDescription() const = 0;
  // 0 done, 1 failed, 2 unsupported code, 4 bad input, 5 bad output.
  virtual uint32_t io(uint32_t code, const void* input, uint32_t inputLength, void* output,
                      uint32_t* outputLength);

  // Waits until every background connect of the process, also one let go
  // because it destroyed its own server, has finished its work.
  static void waitForConnectThreads() noexcept;

protected:
  // Right after the connection has been made, state still 1; the base sets
  // state 2. A disconnect may have emptied the slot meanwhile: the set-up
  // uses the connection it is given, and only while the slot still holds it.
  virtual void afterConnect(const std::shared_ptr<Network::Connection>& connection);
  // Runs in state 3; drops the connection and what depends on it. May run
  // twice at once (a disconnect and an abandoned connect): it must be
  // idempotent. It empties the slot before it ends the session, so a set-up
  // that finds its connection still in the slot is ended by it.
  virtual void onDisconnect() {}

  void setStatus(uint32_t newStatus);
  void setLastError(uint32_t error) { m_lastError.store(error); }
  // The 1 to 2 step of a finished set-up; false when the attempt has been
  // given up meanwhile.
  bool completeConnect();
  // Ends a set-up that cannot finish: lastError 1 while still connecting,
  // then a forced disconnect.
  void abandonConnect();
  void setName(std::string name);
  void setRemoveOnDisconnect(bool remove) { m_removeOnDisconnect.store(remove); }

  std::shared_ptr<Network::Connection> getConnection() const { return m_connection.load(); }
  bool holdsConnection(const std::shared_ptr<Network::Connection>& connection) const {
    return m_connection.load() == connection;
  }
  std::shared_ptr<Network::Connection> takeConnection() { return m_connection.exchange({}); }
  // The plain connects of the server's context, for further connections to
  // the server.
  Network::LegacyConnects& connectAttempts() const;

  // Waits for a background connect still running, or lets it go when called
  // on its very thread (it held the last reference).
  void stopConnectThread();

private:
  bool exchangeStatus(uint32_t expected, uint32_t desired);
  void announceStatus();
  // After the state word has changed to newStatus: event 8, and the removal
  // a return to 0 may bring.
  void statusChanged(uint32_t newStatus);
  // The 0 to 1 of a new attempt, with the end hook of a reserved one: the
  // one place where both are made. Empty when the state was not 0.
  ConnectAttempt beginAttempt(std::function<void()> ended = {});
  // Under the attempt mutex, as the state leaves 1: the attempt that held it
  // has ended; its end hook, to be run once the change has been announced.
  std::function<void()> endAttemptLocked();
  // Whether the attempt still holds state 1.
  bool holdsAttempt(const ConnectAttempt& attempt);
  // Runs the attempt's blocking connect on a connect thread.
  bool connectInBackground(const ConnectAttempt& attempt);
  // The blocking connect of the attempt; only connect(bool) and the
  // background connect call it.
  bool connect(const ConnectAttempt& attempt);
  // Sets up a connection the attempt has made; false when the attempt was
  // given up meanwhile or the set-up failed, which fails the attempt.
  bool setUpConnection(std::unique_lock<std::mutex>& serialised, const ConnectAttempt& attempt,
                       const std::shared_ptr<Network::Connection>& connection);
  // Back to 0 while the attempt holds state 1; true when it did.
  bool endAttempt(const ConnectAttempt& attempt);
  // The attempt failed: last error 1 and state 0, the state 1 it holds or a
  // 2 it reached, unless a disconnect gave it up (and takes the state to 0
  // itself; the state may belong to a newer attempt by then).
  void failConnect(const ConnectAttempt& attempt);
  bool waitWhileConnecting();
  void waitWhileDisconnecting();
  // Wakes a wait for the state to change.
  void wakeWaiters(std::condition_variable& waiters);
  // What a wait on this thread for the state to change is woken by.
  std::condition_variable& statusChangeSignal();

  const std::string m_url;
  std::atomic<uint32_t> m_status{Disconnected};
  std::atomic<uint32_t> m_lastError{NoError};
  mutable std::mutex m_nameMutex;
  std::string m_name;
  std::atomic<bool> m_hasConnected{false};
  SharedSlot<Network::Connection> m_connection;
  const std::shared_ptr<Network::ConnectScope> m_connects;
  // The attempt that holds state 1, empty in every other state, and the end
  // hook of a reserved one. Under the mutex a 0 to 1 and its attempt are one
  // step, and so is each change from 1 and the end of the attempt (a
  // disconnect's 1 to 3 and the attempt it gives up).
  std::mutex m_attemptMutex;
  ConnectAttempt m_attempt;
  std::function<void()> m_attemptEnded;
  // One blocking connect at a time, including the tidying of one whose
  // attempt was given up.
  std::mutex m_connectMutex;
  std::mutex m_threadMutex;
  std::shared_ptr<Network::ConnectJob> m_connectJob;
  std::atomic<bool> m_removeOnDisconnect;
  // Wake a synchronous connect as the state changes: once the change has
  // been announced to the callback, or at once for a connect inside it.
  std::mutex m_statusMutex;
  std::condition_variable m_statusChanged;
  std::condition_variable m_statusWordChanged;
};

}  // namespace Zorvan
