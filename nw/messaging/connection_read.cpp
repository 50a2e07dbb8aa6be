// How a connection takes in what its peer sends: the I/O strand's reads and
// a caller's reading of its own response, which share one read turn.
#include "connection.h"

#include "connection_limits.h"

#include "io_context.h"
#include "message_compression.h"
#include "message_stream.h"
#include "wait_info.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/socket.h>

namespace Zorvan::Nw {
namespace {

// Socket reads in one turn of the strand: a peer that keeps the socket full
// then takes turns with the other connections on the same thread. A turn
// whose callbacks take long ends sooner (Connection::readTurnBudget).
constexpr int readsPerTurn = 16;

// Milliseconds for poll until deadline, rounded up so that a wait never
// ends early; -1 for none.
int pollMilliseconds(std::chrono::steady_clock::time_point deadline) {
  if (deadline == std::chrono::steady_clock::time_point::max())
    return -1;
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero())
    return 0;
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<int64_t>(milliseconds, INT_MAX));
}

// poll without blocking, again and again for up to spin (never past
// deadline); what poll answered, 0 when nothing came.
int pollWithoutBlocking(pollfd& ready, SpinBudget::Duration spin,
                        std::chrono::steady_clock::time_point deadline) {
  if (spin == SpinBudget::Duration::zero())
    return 0;
  const auto until = std::min(deadline, std::chrono::steady_clock::now() + spin);
  for (;;) {
    const int count = ::poll(&ready, 1, 0);
    if (count != 0 || std::chrono::steady_clock::now() >= until)
      return count;
  }
}

}  // namespace

void Connection::doReadMessage() {
  // After the closed notice nothing more is taken in, even when the read
  // ended while a caller held the turn.
  if (!isWriting() || m_readEnded)
    return;
  // A caller holding the turn restarts this when it gives it back.
  if (!m_readTurn.takeForStrand())
    return;
  const auto turnEnds = std::chrono::steady_clock::now() + readTurnBudget;
  for (int reads = 0; reads < readsPerTurn; ++reads) {
    const Kept kept = receiveKept(turnEnds);
    if (kept == Kept::stopped)
      return;
    if (kept == Kept::turnOver)
      break;
    if (needsMessageReader(m_readAhead)) {
      startMessageRead();
      return;
    }
    const ReadNow outcome = readIntoAhead();
    if (outcome == ReadNow::data)
      continue;
    if (outcome == ReadNow::ended) {
      readFailed();
      return;
    }
    // Asio re-arms the descriptor as the wait starts, which reports bytes
    // that came since the read, so none can be missed in between.
    waitUntilReady(outcome);
    if (m_readTurn.release())
      boost::asio::post(m_ioStrand, [self = shared_from_this()] { self->doReadMessage(); });
    return;
  }
  yieldReadTurn();
}

void Connection::yieldReadTurn() {
  // Behind the keep-alive's look, a write's completion or a task of a
  // caller's that came meanwhile.
  m_readTurn.release();
  boost::asio::post(m_ioStrand, [self = shared_from_this()] { self->doReadMessage(); });
}

Connection::Kept Connection::receiveKept(std::chrono::steady_clock::time_point turnEnds) {
  // What a caller read and handed over came before anything still kept.
  if (m_handedOver && !receive(std::move(m_handedOver)))
    return Kept::stopped;
  for (;;) {
    if (std::chrono::steady_clock::now() >= turnEnds)
      return Kept::turnOver;
    std::shared_ptr<Message> message;
    try {
      message = takeKeptMessage(m_readAhead);
    } catch (const std::bad_alloc&) {
      readFailed();
      return Kept::stopped;
    }
    if (!message)
      return Kept::taken;
    m_rxBytes.fetch_add(message->bufferSize());
    m_rxMessages.fetch_add(1);
    if (!receive(std::move(message)))
      return Kept::stopped;
  }
}

void Connection::noteReceipt() { m_lastReceipt.store(std::chrono::steady_clock::now()); }

Connection::ReadNow Connection::readIntoAhead() {
  const auto room = m_readAhead.room();
  if (m_tls != nullptr) {
    const TlsStep step = m_tls->readSome(room.data(), room.size());
    if (step.bytes > 0) {
      m_readAhead.commit(step.bytes);
      noteReceipt();
      return ReadNow::data;
    }
    if (step.wait == TlsStep::readable)
      return ReadNow::waitReadable;
    return step.wait == TlsStep::writable ? ReadNow::waitWritable : ReadNow::ended;
  }
  ssize_t received;
  do {
    received = ::recv(m_tcp->native_handle(), room.data(), room.size(), MSG_DONTWAIT);
  } while (received < 0 && errno == EINTR);
  if (received > 0) {
    m_readAhead.commit(static_cast<size_t>(received));
    noteReceipt();
    return ReadNow::data;
  }
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    return ReadNow::waitReadable;
  return ReadNow::ended;
}

bool Connection::holdsReadBytes() { return m_tls != nullptr && m_tls->hasBuffered(); }

void Connection::waitUntilReady(ReadNow wait) {
  // One wait for a readable socket is enough; a wait for room to write,
  // which only a TLS stream may need before it reads on, is rare.
  if (wait == ReadNow::waitReadable) {
    if (m_readTurn.startWatching())
      watchReadable();
    return;
  }
  m_tcp->async_wait(TcpSocket::wait_write,
                    boost::asio::bind_executor(m_ioStrand, [this, self = shared_from_this()](
                                                               const boost::system::error_code& error) {
                      if (error)
                        readFailed();
                      else
                        doReadMessage();
                    }));
}

void Connection::watchReadable() {
  m_tcp->async_wait(TcpSocket::wait_read,
                    boost::asio::bind_executor(m_ioStrand, [this, self = shared_from_this()](
                                                               const boost::system::error_code& error) {
                      m_readTurn.watchingEnded();
                      if (error)
                        readFailed();
                      else
                        doReadMessage();
                    }));
}

void Connection::startMessageRead() {
  auto self = shared_from_this();
  withStream(m_socket, [&](auto& stream) {
    asyncReadMessage(
        stream, &m_readAhead, [this](uint32_t, uint64_t, uint64_t) { noteReceipt(); },
        self,
        boost::asio::bind_executor(
            m_ioStrand, [this, self](const boost::system::error_code& error,
                                     std::shared_ptr<Message> message) {
              onMessageRead(error, std::move(message));
            }));
  });
}

void Connection::onMessageRead(const boost::system::error_code& error,
                               std::shared_ptr<Message> message) {
  if (error) {
    readFailed();
    return;
  }
  m_rxBytes.fetch_add(message->bufferSize());
  m_rxMessages.fetch_add(1);
  if (receive(std::move(message)))
    continueReading();
}

void Connection::continueReading() {
  m_readTurn.release();
  doReadMessage();
}

bool Connection::receive(std::shared_ptr<Message> message) {
  if ((message->flags() & MessageFlags::compressed) == 0)
    return takeIn(message);
  std::shared_ptr<MessageInflation> inflation;
  try {
    inflation = std::make_shared<MessageInflation>(message);
  } catch (const std::exception&) {
    // A message that cannot be taken in ends the stream: what follows it
    // cannot be found any more.
    readFailed();
    return false;
  }
  if (message->bufferSize() + uint64_t{inflation->inflatedLength()} >
      ConnectionLimits::undeliveredBytes()) {
    endForPeer();
    readFailed();
    return false;
  }
  message.reset();  // the inflation holds it while it needs it
  // A message that fits one slice costs less than the hand-over.
  if (inflation->inflatedLength() <= inflationSlice) {
    try {
      inflation->step(inflationSlice);
    } catch (const std::exception&) {
      readFailed();
      return false;
    }
    return takeIn(inflation->message());
  }
  boost::asio::post(libraryWorkContext(), [self = shared_from_this(), inflation] {
    self->inflateOnWorkThread(inflation);
  });
  return false;
}

void Connection::inflateOnWorkThread(const std::shared_ptr<MessageInflation>& inflation) {
  if (!isWriting())
    return;
  bool done = false;
  bool failed = false;
  try {
    done = inflation->step(inflationSlice);
  } catch (const std::exception&) {
    failed = true;
  }
  if (!done && !failed) {
    // The rest waits behind the slices of other messages queued meanwhile;
    // this connection reads nothing more until it is done.
    boost::asio::post(libraryWorkContext(), [self = shared_from_this(), inflation] {
      self->inflateOnWorkThread(inflation);
    });
    return;
  }
  boost::asio::post(m_ioStrand, [self = shared_from_this(), inflation, failed] {
    if (failed)
      self->readFailed();
    else if (self->takeIn(inflation->message()))
      self->continueReading();
  });
}

bool Connection::takeIn(const std::shared_ptr<Message>& message) {
  try {
    if (handleMessage(message))
      return !pauseForAnswers();
    return !pauseForCallback();
  } catch (const std::exception&) {
  }
  readFailed();
  return false;
}

void Connection::readFailed() {
  // The strand keeps the read turn for good: nobody reads any more.
  if (m_readEnded)
    return;
  m_readEnded = true;
  wakeWaiters();
  deliverEvent(connectionClosed, nullptr);
}

void Connection::readOwnResponse(WaitInfo& waiter, std::chrono::steady_clock::time_point deadline) {
  const int descriptor = m_tcp->native_handle();
  // What the socket must become before the next read: a TLS stream that
  // holds records it read ahead is read at once.
  short awaited = holdsReadBytes() ? 0 : POLLIN;
  // Set once the strand is to take in what comes next: a message this
  // caller does not take (an event, an internal command, one to inflate on
  // the strand, one the strand must refuse), a message too large for the
  // read-ahead, or the end of the stream. The caller then reads no further:
  // the strand dispatches that message at once and everything after it in
  // order, while this caller waits for its response like any other. A
  // message left by an earlier caller is the strand's to take in first.
  bool leftToStrand = m_handedOver != nullptr;
  while (!leftToStrand) {
    for (;;) {
      std::shared_ptr<Message> message;
      try {
        message = takeKeptMessage(m_readAhead);
        if (!message)
          break;
        m_rxBytes.fetch_add(message->bufferSize());
        m_rxMessages.fetch_add(1);
        message = inflatedByCaller(message);
      } catch (const std::exception&) {
        // The strand ends the connection as for any message it cannot take
        // in, or finds again what could not be taken out here.
        m_handedOver = std::move(message);
        leftToStrand = true;
        break;
      }
      // A response any caller waits for is answered here; a late one that
      // nobody waits for is the strand's like every other message.
      if ((message->flags() & MessageFlags::compressed) != 0 || !takeResponse(message)) {
        m_handedOver = std::move(message);
        leftToStrand = true;
        break;
      }
    }
    if (waiter.isDone() || leftToStrand)
      break;
    if (needsMessageReader(m_readAhead)) {
      leftToStrand = true;
      break;
    }
    if (pollMilliseconds(deadline) == 0)
      break;
    if (awaited != 0) {
      // A stop shuts the socket's receive side down, which ends this poll.
      pollfd ready{descriptor, awaited, 0};
      // The response mostly comes sooner than a blocked thread wakes up:
      // the socket is polled for a while first.
      const SpinBudget::Duration spin = awaited == POLLIN ? m_responseSpin.next()
                                                          : SpinBudget::Duration::zero();
      int count = pollWithoutBlocking(ready, spin, deadline);
      if (count == 0) {
        const int milliseconds = pollMilliseconds(deadline);
        if (milliseconds == 0)
          break;
        const auto blocked = std::chrono::steady_clock::now();
        count = ::poll(&ready, 1, milliseconds);
        if (count > 0 && awaited == POLLIN)
          m_responseSpin.wokeAfter(std::chrono::steady_clock::now() - blocked);
      }
      if (count < 0 && errno != EINTR)
        break;
      if (count <= 0)
        continue;
    }
    const ReadNow outcome = readIntoAhead();
    if (outcome == ReadNow::data) {
      awaited = holdsReadBytes() ? 0 : POLLIN;
      continue;
    }
    if (outcome != ReadNow::ended) {
      awaited = outcome == ReadNow::waitReadable ? POLLIN : POLLOUT;
      continue;
    }
    // The end of the stream or an error: the strand reads again and reports it.
    leftToStrand = true;
  }
  // The strand's wait for a readable socket usually ends with the response
  // this caller has read, and wants the turn meanwhile. Left nothing but the
  // socket, the strand would only look at it and wait again: the caller
  // starts that wait itself and wakes no I/O thread for it.
  const bool leftOnlyTheSocket = !leftToStrand && m_tls == nullptr;
  const ReadTurn::Next next = m_readTurn.releaseByCaller(leftOnlyTheSocket);
  if (next == ReadTurn::Next::watchReadable)
    watchReadable();
  else if (next == ReadTurn::Next::restartStrand || leftToStrand)
    boost::asio::post(m_ioStrand, [self = shared_from_this()] { self->doReadMessage(); });
}

std::shared_ptr<Message> Connection::inflatedByCaller(const std::shared_ptr<Message>& message) {
  if ((message->flags() & MessageFlags::compressed) == 0)
    return message;
  MessageInflation inflation(message);
  // Larger ones, and ones past the limit, go the strand's way.
  if (inflation.inflatedLength() > inflationSlice ||
      message->bufferSize() + uint64_t{inflation.inflatedLength()} >
          ConnectionLimits::undeliveredBytes())
    return message;
  inflation.step(inflationSlice);
  return inflation.message();
}

}  // namespace Zorvan::Nw
