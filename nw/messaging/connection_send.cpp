#include "connection.h"

#include "message_compression.h"
#include "message_stream.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

namespace Zorvan::Nw {

void Connection::send(std::shared_ptr<Message> message) {
  boost::asio::post(m_sendStrand, [self = shared_from_this(), message = std::move(message)] {
    self->queueForSending(message);
  });
}

void Connection::queueForSending(std::shared_ptr<Message> message) {
  std::shared_ptr<Message> wire = message;
  if (!m_legacy) {
    try {
      wire = compressMessage(message);
    } catch (const std::exception&) {
      // Without memory for the compressed copy the message goes out as it is.
    }
  }
  if (m_sendQueue.push(std::move(wire)) == 1)
    boost::asio::post(m_ioStrand, [self = shared_from_this()] { self->doWrite(); });
}

void Connection::doWrite() {
  const std::shared_ptr<Message> current = m_sendQueue.front();
  withStream(m_socket, [&](auto& stream) {
    asyncWriteAll(stream, current->buffer(), current->bufferSize(),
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
  if (error)
    return;
  const uint64_t size = m_sendQueue.front()->bufferSize();
  // Bytes before messages: statistics() reads them the other way round, so
  // its data-byte count never sees a message without its bytes.
  m_txBytes.fetch_add(size);
  m_txMessages.fetch_add(1);
  const int32_t state = m_state.load();
  if (m_sendQueue.pop() > 0 && state != stateStopping && state != stateStopped)
    doWrite();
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
