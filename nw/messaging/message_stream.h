#pragma once

#include "asio.h"
#include "message.h"
#include "read_ahead.h"
#include "tls_stream.h"

#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

namespace Zorvan::Nw {

// Told after a message's header and after every piece of its data:
// (command, data length, data bytes received so far).
using ReadProgressFunction =
    std::function<void(uint32_t command, uint64_t dataLength, uint64_t received)>;

// Reads one message from a stream (a TCP socket or a TLS stream). Without a
// read-ahead it never reads a byte beyond the message, so that what follows
// stays in the stream for the next reader; with one, the header and whatever
// follows it are read together and the excess is kept there for the next
// message. The data is read in pieces of at least readChunk bytes into a
// buffer of at most firstPiece bytes; only once that much has arrived is it
// grown, in one step, to the whole data length: a header alone costs its
// sender a few bytes and must not cost the receiver the 256 MiB it may
// announce, while a sender that has delivered the first piece is sending in
// earnest. A header above Message::maxDataSize ends the read with
// boost::asio::error::message_size before anything is allocated for it.
template <typename Stream>
class ReadMessageOp {
public:
  static constexpr uint64_t readChunk = 0xFFFF;
  static constexpr uint64_t firstPiece = 0x10000;

  ReadMessageOp(Stream& stream, ReadAhead* ahead, ReadProgressFunction progress,
                std::shared_ptr<const void> owner)
      : m_stream(stream),
        m_ahead(ahead),
        m_progress(std::move(progress)),
        m_owner(std::move(owner)) {}

  template <typename Self>
  void operator()(Self& self, boost::system::error_code error = {}, size_t bytes = 0) {
    if (error) {
      self.complete(error, nullptr);
      return;
    }
    switch (m_step) {
    case readHeader:
      m_step = takeHeader;
      if (m_ahead == nullptr) {
        m_wire.resize(sizeof(MessageHeader));
        boost::asio::async_read(m_stream,
                                boost::asio::buffer(m_wire.data(), sizeof(MessageHeader)),
                                boost::asio::transfer_all(), std::move(self));
      } else if (m_ahead->size() >= sizeof(MessageHeader)) {
        // Posted, not called: the handler of the last message may be
        // running still, and a burst must not nest one call per message.
        boost::asio::post(std::move(self));
      } else {
        boost::asio::async_read(m_stream, m_ahead->room(),
                                boost::asio::transfer_at_least(sizeof(MessageHeader) -
                                                               m_ahead->size()),
                                std::move(self));
      }
      return;
    case takeHeader:
      takeHeaderAndAhead(self, bytes);
      return;
    case readData:
      m_step = dataRead;
      readNextChunk(std::move(self));
      return;
    default:
      m_received += bytes;
      reportProgress();
      if (m_received < m_header.dataLength) {
        readNextChunk(std::move(self));
        return;
      }
      finish(self);
      return;
    }
  }

private:
  void reportProgress() {
    if (m_progress)
      m_progress(m_header.command, m_header.dataLength, m_received);
  }

  template <typename Self>
  void takeHeaderAndAhead(Self& self, size_t bytes) {
    if (m_ahead != nullptr) {
      m_ahead->commit(bytes);
      std::memcpy(&m_header, m_ahead->data(), sizeof m_header);
    } else {
      std::memcpy(&m_header, m_wire.data(), sizeof m_header);
    }
    if (m_header.dataLength > Message::maxDataSize) {
      self.complete(boost::asio::error::message_size, nullptr);
      return;
    }
    reportProgress();
    if (!allocate(self, std::min<uint64_t>(m_header.dataLength, firstPiece)))
      return;
    if (m_ahead != nullptr) {
      std::memcpy(m_wire.data(), m_ahead->data(), sizeof(MessageHeader));
      const size_t kept = std::min<uint64_t>(m_ahead->size() - sizeof(MessageHeader),
                                             m_wire.size() - sizeof(MessageHeader));
      std::memcpy(m_wire.data() + sizeof(MessageHeader),
                  m_ahead->data() + sizeof(MessageHeader), kept);
      m_ahead->consume(sizeof(MessageHeader) + kept);
      m_received = kept;
      if (kept > 0)
        reportProgress();
    }
    if (m_received == m_header.dataLength) {
      finish(self);
      return;
    }
    m_step = readData;
    // Posted, not called: work already queued on the handler's executor
    // (a write completion, a keep-alive tick) runs before the data read.
    boost::asio::post(std::move(self));
  }

  // Sets the buffer to the header and dataSize bytes of data; false, with
  // the read completed, when there is no memory for it.
  template <typename Self>
  bool allocate(Self& self, uint64_t dataSize) {
    try {
      m_wire.reserve(sizeof(MessageHeader) + dataSize);
    } catch (const std::bad_alloc&) {
      self.complete(boost::asio::error::no_memory, nullptr);
      return false;
    }
    m_wire.resize(sizeof(MessageHeader) + dataSize);
    return true;
  }

  template <typename Self>
  void readNextChunk(Self&& self) {
    if (m_received == m_wire.size() - sizeof(MessageHeader) &&
        !allocate(self, m_header.dataLength))
      return;
    const uint64_t area = m_wire.size() - sizeof(MessageHeader) - m_received;
    boost::asio::async_read(
        m_stream,
        boost::asio::buffer(m_wire.data() + sizeof(MessageHeader) + m_received, area),
        boost::asio::transfer_at_least(std::min(area, readChunk)), std::forward<Self>(self));
  }

  template <typename Self>
  void finish(Self& self) {
    std::shared_ptr<Message> message;
    try {
      message = std::make_shared<Message>(std::move(m_wire));
    } catch (const std::bad_alloc&) {
      self.complete(boost::asio::error::no_memory, nullptr);
      return;
    }
    self.complete(boost::system::error_code(), std::move(message));
  }

  enum Step { readHeader, takeHeader, readData, dataRead };

  Stream& m_stream;
  ReadAhead* m_ahead;
  ReadProgressFunction m_progress;
  // What the stream, the read-ahead and the progress function belong to.
  // Held by the operation itself, in every step and every move of it, so
  // that no completion can run on them once their owner has let go: the
  // completion handler alone is not enough, since it may be taken out and
  // dropped before the last step has run.
  std::shared_ptr<const void> m_owner;
  Message::WireImage m_wire;
  MessageHeader m_header{};
  uint64_t m_received = 0;
  Step m_step = readHeader;
};

// The next message when the read-ahead holds all of it, taken out of it;
// nullptr when it holds less. Throws std::bad_alloc.
inline std::shared_ptr<Message> takeKeptMessage(ReadAhead& ahead) {
  if (ahead.size() < sizeof(MessageHeader))
    return nullptr;
  MessageHeader header;
  std::memcpy(&header, ahead.data(), sizeof header);
  const uint64_t size = sizeof(MessageHeader) + uint64_t{header.dataLength};
  if (size > ahead.size())
    return nullptr;
  Message::WireImage wire;
  wire.resize(size);
  std::memcpy(wire.data(), ahead.data(), size);
  auto message = std::make_shared<Message>(std::move(wire));
  ahead.consume(size);
  return message;
}

// True when the read-ahead starts with a header whose message cannot fit in
// it (or may not be taken at all): ReadMessageOp reads that one.
inline bool needsMessageReader(const ReadAhead& ahead) {
  if (ahead.size() < sizeof(MessageHeader))
    return false;
  MessageHeader header;
  std::memcpy(&header, ahead.data(), sizeof header);
  return sizeof(MessageHeader) + uint64_t{header.dataLength} > ReadAhead::capacity;
}

// Starts reading one message; the header read has been issued when this
// returns. ahead, which may be nullptr for reads that must stop at the
// message's end, is used by no one else until the handler runs. owner, which
// stream, ahead and progress belong to, is kept alive by the read until it
// has finished. The handler, called once with (error, message) and an empty
// message on failure, runs on its associated executor, as do the later
// steps.
template <typename Stream, typename Handler>
auto asyncReadMessage(Stream& stream, ReadAhead* ahead, ReadProgressFunction progress,
                      std::shared_ptr<const void> owner, Handler&& handler) {
  return boost::asio::async_compose<Handler,
                                    void(boost::system::error_code, std::shared_ptr<Message>)>(
      ReadMessageOp<Stream>(stream, ahead, std::move(progress), std::move(owner)), handler,
      stream);
}

// Writes size bytes from bytes in full; the handler gets (error, bytes
// written). The caller keeps the bytes alive until then.
template <typename Stream, typename Handler>
auto asyncWriteAll(Stream& stream, const uint8_t* bytes, size_t size, Handler&& handler) {
  return boost::asio::async_write(stream, boost::asio::buffer(bytes, size),
                                  boost::asio::transfer_all(), std::forward<Handler>(handler));
}

// A TLS stream writes all the bytes in one step, and after a wait wants the
// same bytes offered again: Asio's write loop, which offers them in pieces
// of 64 KiB, would break the message's records off in the middle.
template <typename Handler>
auto asyncWriteAll(TlsStream& stream, const uint8_t* bytes, size_t size, Handler&& handler) {
  return stream.async_write_some(boost::asio::buffer(bytes, size), std::forward<Handler>(handler));
}

}  // namespace Zorvan::Nw
