#include "connection.h"

#include "connection_limits.h"

#include "internal_command.h"
#include "message_compression.h"
#include "message_stream.h"
#include "peer_intake.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <sys/socket.h>

namespace Zorvan::Nw {

bool Connection::send(std::shared_ptr<Message> message) {
  return queueWithin(std::move(message), ConnectionLimits::sendQueueBytes());
}

void Connection::sendInternal(std::shared_ptr<Message> message) {
  // Nothing more is written once writing has ended: what the strand still
  // takes in before it finds the end is not answered.
  if (m_writesEnded.load())
    return;
  queueWithin(std::move(message), std::numeric_limits<uint64_t>::max());
}

bool Connection::queueWithin(std::shared_ptr<Message> message, uint64_t limit) {
  const uint64_t admitted = SendQueue::costOf(*message);
  if (!m_sendQueue.admit(*message, limit))
    return false;
  if (m_sendQueue.isIdle()) {
    std::shared_ptr<Message> wire = forTheWire(message);
    if (m_sendQueue.pushIfIdle(wire, admitted)) {
      writeFirst();
      return true;
    }
    // Another thread got there first: this message queues behind whatever
    // that thread handed to the send strand.
    m_sendQueue.addOnTheWay();
    boost::asio::post(m_sendStrand, [self = shared_from_this(), wire = std::move(wire), admitted] {
      self->queueForSending(wire, admitted);
    });
    return true;
  }
  m_sendQueue.addOnTheWay();
  boost::asio::post(m_sendStrand,
                    [self = shared_from_this(), message = std::move(message), admitted] {
                      self->queueForSending(self->forTheWire(message), admitted);
                    });
  return true;
}

std::shared_ptr<Message> Connection::forTheWire(const std::shared_ptr<Message>& message) {
  if (m_legacy)
    return message;
  try {
    return compressMessage(message);
  } catch (const std::exception&) {
    // Without memory for the compressed copy the message goes out as it is.
    return message;
  }
}

void Connection::queueForSending(std::shared_ptr<Message> wire, uint64_t admitted) {
  if (m_sendQueue.pushOnTheWay(std::move(wire), admitted) == 1)
    boost::asio::post(m_ioStrand, [self = shared_from_this()] { self->doWrite(); });
}

void Connection::writeFirst() {
  // What the socket takes at once goes now, from this thread, without
  // waking an I/O thread; the socket itself is used by the I/O strand, so
  // the bytes go through its descriptor (or its TLS stream, under the
  // stream's mutex) without blocking.
  const std::shared_ptr<Message> current = m_sendQueue.front();
  switch (writeCurrentNow(*current)) {
  case WriteNow::whole:
    // Messages queued behind it meanwhile go on from the I/O strand.
    if (finishWrite() && isWriting())
      boost::asio::post(m_ioStrand, [self = shared_from_this()] { self->doWrite(); });
    return;
  case WriteNow::rest:
    // The rest follows from the I/O strand, still ahead of every later message.
    boost::asio::post(m_ioStrand, [self = shared_from_this()] { self->doWrite(); });
    return;
  case WriteNow::failed:
    writeFailed();  // as a failed write from the I/O strand
    return;
  }
}

Connection::WriteNow Connection::writeCurrentNow(const Message& current) {
  if (m_tls != nullptr) {
    // A TLS stream that must wait has taken some of the message's records
    // and wants the whole message offered again: the offset stays 0.
    const TlsStep step = m_tls->writeAll(current.buffer(), current.bufferSize());
    if (step.error)
      return WriteNow::failed;
    return step.wait == TlsStep::none ? WriteNow::whole : WriteNow::rest;
  }
  ssize_t written;
  do {
    written = ::send(m_tcp->native_handle(), current.buffer(), current.bufferSize(),
                     MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (written < 0 && errno == EINTR);
  if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
    return WriteNow::failed;
  if (static_cast<size_t>(std::max<ssize_t>(written, 0)) == current.bufferSize())
    return WriteNow::whole;
  m_writeOffset = static_cast<size_t>(std::max<ssize_t>(written, 0));
  return WriteNow::rest;
}

void Connection::doWrite() {
  const std::shared_ptr<Message> current = m_sendQueue.front();
  withStream(m_socket, [&](auto& stream) {
    asyncWriteAll(stream, current->buffer() + m_writeOffset, current->bufferSize() - m_writeOffset,
                  boost::asio::bind_executor(
                      m_ioStrand, [this, self = shared_from_this()](
                                      const boost::system::error_code& error, size_t) {
                        onWritten(error);
                      }));
  });
}

void Connection::onWritten(const boost::system::error_code& error) {
  // A failed write ends the chain without a word: the read side notices the
  // broken connection and reports it.
  if (error) {
    writeFailed();
    return;
  }
  if (finishWrite() && isWriting())
    doWrite();
}

bool Connection::isWriting() const {
  const int32_t state = m_state.load();
  return state != stateStopping && state != stateStopped;
}

bool Connection::finishWrite() {
  const std::shared_ptr<Message> written = m_sendQueue.front();
  m_writeOffset = 0;
  // Bytes before messages: statistics() reads them the other way round, so
  // its data-byte count never sees a message without its bytes.
  m_txBytes.fetch_add(written->bufferSize());
  m_txMessages.fetch_add(1);
  const uint32_t ping = m_pingAwaitingWrite.load();
  if (ping != 0 && written->requestId() == ping && written->command() == InternalCommand::ping &&
      written->type() == static_cast<uint8_t>(MessageType::request))
    notePingWritten();
  const bool more = m_sendQueue.pop() > 0;
  if (m_readPause.isPausedFor(ReadPause::answersQueued) && !answersHoldTooMuch())
    liftReadPause(ReadPause::answersQueued);
  return more;
}

void Connection::notePingWritten() {
  m_pingAwaitingWrite.store(0);
  std::optional<uint64_t> handed;
  if (const std::optional<PeerIntake> intake = readPeerIntake(m_tcp->native_handle()))
    handed = intake->handed;
  boost::asio::post(m_ioStrand, [self = shared_from_this(), at = std::chrono::steady_clock::now(),
                                 handed] { self->onPingWritten(at, handed); });
}

void Connection::writeFailed() {
  m_writesEnded.store(true);
  liftReadPause(ReadPause::answersQueued);
}

ConnectionStatistics Connection::statistics() {
  constexpr uint64_t headerSize = sizeof(MessageHeader);
  ConnectionStatistics statistics{};
  const uint64_t txMessages = m_txMessages.load();
  const uint64_t txBytes = m_txBytes.load();
  statistics.txMessageCount = txMessages;
  statistics.txHeaderBytes = headerSize * txMessages;
  statistics.txDataBytes = txBytes > headerSize * txMessages ? txBytes - headerSize * txMessages : 0;
  statistics.txTotalBytes = txBytes;
  statistics.queueMessageCount = m_sendQueue.getCount();
  statistics.queueBytes = m_sendQueue.getBytes();
  const uint64_t rxMessages = m_rxMessages.load();
  const uint64_t rxBytes = m_rxBytes.load();
  statistics.rxMessageCount = rxMessages;
  statistics.rxHeaderBytes = headerSize * rxMessages;
  statistics.rxDataBytes = rxBytes > headerSize * rxMessages ? rxBytes - headerSize * rxMessages : 0;
  statistics.rxTotalBytes = rxBytes;
  return statistics;
}

}  // namespace Zorvan::Nw
