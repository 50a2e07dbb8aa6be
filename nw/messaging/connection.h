#pragma once

#include "asio.h"
#include "keep_alive.h"
#include "message.h"
#include "message_compression.h"
#include "read_ahead.h"
#include "read_pause.h"
#include "read_turn.h"
#include "replaceable_callback.h"
#include "send_queue.h"
#include "socket_variant.h"
#include "spin_budget.h"

#include <zorvan/nw.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Zorvan::Nw {

// The traffic of one connection as zorvan_nw_connection_get_statistics
// copies it out: ten native 64-bit values.
struct ConnectionStatistics {
  uint64_t txMessageCount;
  uint64_t txHeaderBytes;
  uint64_t txDataBytes;
  uint64_t txTotalBytes;
  uint64_t queueMessageCount;
  uint64_t queueBytes;
  uint64_t rxMessageCount;
  uint64_t rxHeaderBytes;
  uint64_t rxDataBytes;
  uint64_t rxTotalBytes;
};
static_assert(sizeof(ConnectionStatistics) == 80);

// One established message connection, plain or TLS. It announces the local
// host name, keeps one message read pending, hands every received message to
// a waiting request, the event callback or its own internal commands, writes
// its send queue one message at a time and keeps the peer alive with pings.
//
// Reads, write completions, the keep-alive and the dispatch run on the I/O
// strand; the waiter list has a mutex of its own. A caller of sendAndWait
// reads its own response itself while the strand does not read; the first
// message it reads that is not a response hands reading back to the strand,
// which dispatches it at once and reads on, so that no message waits for a
// caller's response and the caller holds none. When the response also
// ended the strand's wait for a readable socket, the caller starts the next
// one itself rather than wake an I/O thread. An outgoing
// message is compressed and written on the sending thread when nothing is
// queued before it, else compressed on the send strand and written from the
// I/O strand. Plain and TLS connections move their bytes the same way: a
// TLS stream runs OpenSSL on the socket without blocking, under a mutex of
// its own. Every pending operation holds a shared
// reference, so the connection lives until the last of them has finished;
// the destructor closes the socket.
class Connection : public std::enable_shared_from_this<Connection> {
public:
  enum State : int32_t { stateNew, stateStarting, stateRunning, stateStopping, stateStopped };
  // Kinds given to the event callback.
  static constexpr int32_t messageReceived = 0;
  static constexpr int32_t connectionClosed = 1;

  using EventCallback = ReplaceableCallback<int32_t, zorvan_nw_message*>::Function;
  // What one connection holds for a callback not yet set: past either
  // bound it reads nothing more until one is set, so that nothing is lost
  // and the peer's own queue holds the rest.
  static constexpr size_t heldMessageLimit = 4096;
  static constexpr uint64_t heldByteLimit = 64ull << 20;
  // How long one turn of the I/O strand may hand messages to the callback
  // before it gives the strand back: the connection's keep-alive, its
  // writes and the answers to its peer run between callbacks, however slow
  // they are.
  static constexpr std::chrono::milliseconds readTurnBudget{2};
  class WaitInfo;

  // Needs the library initialised; throws boost::system::system_error when
  // an endpoint cannot be read or a socket option cannot be set.
  Connection(SocketVariant socket, bool legacy);
  virtual ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // 0, or -13 when the connection is not new. A connection that was stopped
  // before it was started starts nothing.
  int32_t start();
  // 0, -14 when it is not running, -15 when it is stopped already. Closes
  // nothing; the destructor does.
  int32_t stop();
  int32_t state() const { return m_state.load(); }

  // Queues an application message for sending, compressed unless the
  // connection is legacy; never blocks. The message must not change until
  // it has been written. False, and nothing queued, when the send queue
  // holds its limit (ConnectionLimits::sendQueueBytes) already: the peer
  // reads slower than it is sent to, or not at all. A refusal never ends
  // the connection; only a peer that takes nothing and sends nothing for a
  // whole keep-alive period is given up.
  bool send(std::shared_ptr<Message> message);
  // Sends request and waits for the message with its request id; empty on
  // time-out, when the connection is not running or when it goes down, and
  // at once, with refused set, when the send queue refuses the request.
  std::shared_ptr<Message> sendAndWait(std::shared_ptr<Message> request, double timeoutSeconds,
                                       bool* refused = nullptr);

  // An empty callback removes it. Replacing waits while a callback of this
  // connection runs on another thread; the callback may replace itself.
  // Events held while none was set go to a new one, in order, from the I/O
  // strand.
  void setEventCallback(EventCallback callback);
  bool hasEventCallback();
  // For a connection that no handle will ever reach, so that no callback
  // can be set: application messages and the closed notice are dropped at
  // once instead of waiting for a callback; internal commands are answered.
  void discardApplicationMessages();

  const std::string& localAddress() const { return m_localAddress; }
  uint16_t localPort() const { return m_localPort; }
  const std::string& remoteAddress() const { return m_remoteAddress; }
  uint16_t remotePort() const { return m_remotePort; }
  std::string remoteHostName();
  bool isLegacy() const { return m_legacy; }

  SendQueue& sendQueue() { return m_sendQueue; }
  ConnectionStatistics statistics();

  // Shortens the keep-alive period; takes effect from the next tick.
  void setKeepAlivePeriod(std::chrono::steady_clock::duration period) { m_keepAlivePeriod = period; }

protected:
  // The answer to an internal command, empty for none; may throw, which
  // answers a request with error code 1 and the exception's text.
  virtual std::shared_ptr<Message> handleInternalCommand(const std::shared_ptr<Message>& message);

private:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  // The library's own messages (the host-name announcement, pings, answers
  // to the peer's requests) pass the application's limit: refusing them
  // would end or stall a connection whose peer is reading. What the peer's
  // requests can make the queue hold is bounded by reading: see
  // pauseForAnswers.
  void sendInternal(std::shared_ptr<Message> message);
  bool queueWithin(std::shared_ptr<Message> message, uint64_t limit);
  // The message as it goes on the wire: compressed unless legacy.
  std::shared_ptr<Message> forTheWire(const std::shared_ptr<Message>& message);
  // On the send strand, for a message announced with addOnTheWay.
  void queueForSending(std::shared_ptr<Message> wire, uint64_t admitted);
  // Writes the message that has just become current on an idle queue.
  void writeFirst();
  // What one write without blocking of the current message did.
  enum class WriteNow { whole, rest, failed };
  WriteNow writeCurrentNow(const Message& current);
  void doWrite();
  void onWritten(const boost::system::error_code& error);
  // Counts the current message as written and drops it; true when another
  // is current now.
  bool finishWrite();
  // The keep-alive's ping has left for the kernel: where it ends in the
  // byte stream is noted now, before any later write.
  void notePingWritten();
  // A write failed: the read side finds the broken connection and reports
  // it, so reading must not wait for the queue any more.
  void writeFailed();
  // False once stopping: queued messages are no longer written and nothing
  // more is read.
  bool isWriting() const;

  // Bytes inflated in one go: well under a millisecond. A message that
  // inflates to more is inflated slice by slice on the library's work
  // thread, where the messages of several connections take turns, and never
  // on the I/O threads that every other connection needs.
  static constexpr uint32_t inflationSlice = 256u << 10;

  // On the I/O strand: takes the read turn unless a caller has it, then
  // takes in what callers handed over and what the read-ahead holds, and
  // reads on without blocking; an idle socket is waited for without holding
  // the turn.
  void doReadMessage();
  // What taking in the messages kept came to: all taken, reading goes on
  // elsewhere or has ended, or the turn is over and the strand must be
  // given back before more.
  enum class Kept { taken, stopped, turnOver };
  // The message a caller handed over, then those kept whole in the
  // read-ahead, until the turn ends.
  Kept receiveKept(std::chrono::steady_clock::time_point turnEnds);
  // Gives the strand back and reads on after whatever waits on it.
  void yieldReadTurn();
  // What one read without blocking into the read-ahead's room did; a TLS
  // stream may have to write before it can read on.
  enum class ReadNow { data, waitReadable, waitWritable, ended };
  ReadNow readIntoAhead();
  // Bytes from the peer were read now; whoever reads, a caller or the strand.
  void noteReceipt();
  // True when a read may find bytes although the socket is quiet: a TLS
  // stream holds records it has read ahead.
  bool holdsReadBytes();
  void waitUntilReady(ReadNow wait);
  // Starts the one wait for a readable socket, marked pending in the read
  // turn, whose end reads on from the I/O strand. From the strand, or from
  // a caller giving the turn back: the socket's reactor entry has a lock of
  // its own, and the socket object is not changed by it (its mode was set
  // once, before anything ran).
  void watchReadable();
  // Reads a message too large for the read-ahead with the turn held
  // throughout.
  void startMessageRead();
  void onMessageRead(const boost::system::error_code& error, std::shared_ptr<Message> message);
  // Gives up the turn and reads on.
  void continueReading();
  // Takes in one message that has been counted; false when it is inflated
  // on the work thread (which reads on afterwards), when reading pauses
  // (the lift reads on) or the read has ended.
  bool receive(std::shared_ptr<Message> message);
  void inflateOnWorkThread(const std::shared_ptr<MessageInflation>& inflation);
  // Hands a whole message on; false when reading pauses or the read has
  // ended.
  bool takeIn(const std::shared_ptr<Message>& message);
  void readFailed();
  // A caller's claim of the read turn, tried twice.
  bool takeReadTurn();
  // A caller holding the read turn reads until waiter is done, the deadline
  // passes or a message comes that is not a response anyone waits for; it
  // answers every waiter whose response it reads, leaves that other message
  // and all after it to the strand and gives the turn back before returning.
  void readOwnResponse(WaitInfo& waiter, std::chrono::steady_clock::time_point deadline);
  // A small compressed message inflated on the caller's thread; any other
  // message as it is.
  std::shared_ptr<Message> inflatedByCaller(const std::shared_ptr<Message>& message);
  // True when it queued an answer for the peer.
  bool handleMessage(const std::shared_ptr<Message>& message);
  bool answer(const std::shared_ptr<Message>& message);
  // A peer that asks faster than it reads its answers would make the queue
  // grow without end; instead, once the answers waiting in the queue pass
  // ConnectionLimits::queuedAnswerBytes, the strand reads nothing more
  // (keeping the read turn) until the writes bring them back, as TCP itself
  // holds back a sender. What else the queue holds (a stream to the peer)
  // is the application's, bounded by its own limit. True when reading now
  // waits. On the I/O strand.
  bool pauseForAnswers();
  bool answersHoldTooMuch();
  // Messages held for a callback not yet set past their bound: reading
  // waits until a callback takes them. True when reading now waits. On the
  // I/O strand.
  bool pauseForCallback();
  // Reads on once the cause is lifted; from any thread.
  void liftReadPause(ReadPause::Cause cause);
  // Ends a connection whose peer went past a limit or was given up by the
  // keep-alive: the socket closes both ways, so the pending read fails and
  // reports the close. On the I/O strand.
  void endForPeer();
  // Hands the event to the callback, or holds it until one is set; false,
  // with the handle still the caller's, once the connection is stopping.
  bool deliverEvent(int32_t kind, zorvan_nw_message* handle);
  // The rest hold the callback's mutex.
  bool callEventCallback(int32_t kind, zorvan_nw_message* handle);
  void holdEvent(int32_t kind, zorvan_nw_message* handle);
  bool holdIsFull() const;
  // On the I/O strand once a callback is set.
  void deliverHeldEvents();

  void cancelOnStrand();
  // False once the waiters have been woken for good.
  bool registerWaiter(const std::shared_ptr<WaitInfo>& waiter);
  void removeWaiter(const std::shared_ptr<WaitInfo>& waiter);
  bool takeResponse(const std::shared_ptr<Message>& message);
  void wakeWaiters();
  // On the I/O strand, as the connection starts: the keep-alive begins.
  void startKeepAlive();
  void onKeepAlive(const boost::system::error_code& error);
  // What the keep-alive can see of the peer now.
  KeepAlive::Sight sightOfPeer();
  void sendPing();
  // Sets the timer for the keep-alive's next look; false when it has ended.
  void armKeepAlive();
  // On the I/O strand, once the ping has left for the kernel.
  void onPingWritten(std::chrono::steady_clock::time_point at, std::optional<uint64_t> handed);

  Strand m_ioStrand;
  Strand m_sendStrand;
  SocketVariant m_socket;
  TcpSocket* m_tcp;
  // The TLS stream over m_tcp; nullptr on a plain connection.
  TlsStream* const m_tls;
  // Bytes of the current message already written by the sending thread;
  // handed to the I/O strand with the post that writes the rest. Always 0
  // on TLS, whose stream takes the same message again after a wait.
  size_t m_writeOffset = 0;
  // When bytes from the peer were last read, by a caller or the strand.
  std::atomic<std::chrono::steady_clock::time_point> m_lastReceipt{};
  // Nothing but this connection reads its socket once it runs, so the bytes
  // read past one message are kept for the next. It, and the one message a
  // caller read but left to the strand, belong to whoever holds the read
  // turn.
  ReadTurn m_readTurn;
  ReadAhead m_readAhead;
  std::shared_ptr<Message> m_handedOver;
  // How long a caller polls the socket for its response before it blocks,
  // learnt from the responses before; the read turn's holder's alone.
  SpinBudget m_responseSpin;
  ReplaceableCallback<int32_t, zorvan_nw_message*> m_eventCallback;
  // Events that came while no callback was set, oldest first, under the
  // callback's mutex; a message handle is nullptr for the closed notice.
  struct HeldEvent {
    int32_t kind;
    zorvan_nw_message* message;
  };
  std::deque<HeldEvent> m_heldEvents;
  size_t m_heldMessages = 0;
  uint64_t m_heldBytes = 0;
  // Set while the messages held are past their bound, under the callback's
  // mutex; read without it by the strand.
  std::atomic<bool> m_holdFull{false};
  SendQueue m_sendQueue;
  // The requests waiting for their responses, under a mutex of their own:
  // a request registers and leaves without a trip through the I/O strand.
  std::mutex m_waitersMutex;
  std::list<std::shared_ptr<WaitInfo>> m_waiters;
  // Set once the waiters have been woken for good: a request registered
  // later would otherwise sleep out its whole time-out.
  bool m_waitersClosed = false;
  bool m_readEnded = false;
  std::string m_localAddress;
  uint16_t m_localPort = 0;
  std::string m_remoteAddress;
  uint16_t m_remotePort = 0;
  const bool m_legacy;
  boost::asio::steady_timer m_keepAliveTimer;
  // Built as the connection starts; the I/O strand's alone, like the timer.
  std::optional<KeepAlive> m_keepAlive;
  // The request id of the keep-alive's ping until it has left for the
  // kernel, 0 otherwise: finishWrite, on whichever thread, recognises it.
  std::atomic<uint32_t> m_pingAwaitingWrite{0};
  ReadPause m_readPause;
  // Set once writing has ended for good (a failed write, a peer given up):
  // reading then never waits for the queue.
  std::atomic<bool> m_writesEnded{false};
  std::atomic<std::chrono::steady_clock::duration> m_keepAlivePeriod{std::chrono::seconds(10)};
  std::atomic<int32_t> m_state{stateNew};
  // A stop that came before the connection ran, remembered for start.
  std::atomic<bool> m_stopRequested{false};
  std::atomic<bool> m_discardApplicationMessages{false};
  std::atomic<uint64_t> m_txMessages{0};
  std::atomic<uint64_t> m_txBytes{0};
  std::atomic<uint64_t> m_rxMessages{0};
  std::atomic<uint64_t> m_rxBytes{0};
  std::mutex m_remoteHostNameMutex;
  std::string m_remoteHostName;
};

}  // namespace Zorvan::Nw
