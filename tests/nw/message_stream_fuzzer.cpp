// Feeds arbitrary bytes, cut into arbitrary pieces, to the message reader,
// with and without a read-ahead, and checks that the messages it returns are
// exactly the stream cut at each header's end of data: nothing lost, nothing
// added, nothing read past a message where no read-ahead may keep it. With a
// read-ahead, messages are also taken whole out of it as a connection does,
// the reader left only the ones that do not fit.
#include "messaging/message_stream.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace Zorvan::Nw;

namespace {

// A stream that hands out the input in pieces whose sizes the input chooses.
class PieceStream {
public:
  using executor_type = boost::asio::io_context::executor_type;

  PieceStream(boost::asio::io_context& context, const uint8_t* data, size_t size, uint8_t pieces)
      : m_context(context), m_data(data), m_size(size), m_pieces(pieces) {}

  executor_type get_executor() { return m_context.get_executor(); }
  size_t consumed() const { return m_offset; }

  template <typename Buffers, typename Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    const size_t piece = 1 + (m_pieces = static_cast<uint8_t>(m_pieces * 37 + 11)) % 97 * 191;
    size_t n = std::min({piece, m_size - m_offset, boost::asio::buffer_size(buffers)});
    n = boost::asio::buffer_copy(buffers, boost::asio::buffer(m_data + m_offset, n));
    m_offset += n;
    const boost::system::error_code error =
        n == 0 ? boost::system::error_code(boost::asio::error::eof) : boost::system::error_code();
    boost::asio::post(m_context, [handler = std::move(handler), error, n]() mutable {
      handler(error, n);
    });
  }

private:
  boost::asio::io_context& m_context;
  const uint8_t* m_data;
  size_t m_size;
  size_t m_offset = 0;
  uint8_t m_pieces;
};

struct Reader {
  PieceStream& stream;
  ReadAhead* ahead;
  bool takeKept;
  std::vector<uint8_t> taken;

  void take(const Message& message) {
    if (message.bufferSize() != 16 + size_t{message.dataSize()})
      __builtin_trap();
    taken.insert(taken.end(), message.buffer(), message.buffer() + message.bufferSize());
  }

  void readNext() {
    if (takeKept) {
      while (const auto message = takeKeptMessage(*ahead))
        take(*message);
      if (!needsMessageReader(*ahead)) {
        stream.async_read_some(ahead->room(), [this](const boost::system::error_code& error, size_t n) {
          if (error)
            return;
          ahead->commit(n);
          readNext();
        });
        return;
      }
    }
    asyncReadMessage(stream, ahead, nullptr, nullptr,
                     [this](const boost::system::error_code& error, std::shared_ptr<Message> message) {
                       if (error)
                         return;
                       if (!message)
                         __builtin_trap();
                       take(*message);
                       // Without a read-ahead nothing past the message may
                       // have left the stream.
                       if (ahead == nullptr && stream.consumed() != taken.size())
                         __builtin_trap();
                       readNext();
                     });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  const bool readAhead = (data[0] & 1) != 0;
  boost::asio::io_context context;
  PieceStream stream(context, data + 1, size - 1, data[0]);
  ReadAhead ahead;
  Reader reader{stream, readAhead ? &ahead : nullptr, readAhead && (data[0] & 2) != 0, {}};
  reader.readNext();
  context.run();
  // Every message returned is the input from where the last one ended.
  if (reader.taken.size() > size - 1 ||
      (!reader.taken.empty() && std::memcmp(reader.taken.data(), data + 1, reader.taken.size()) != 0))
    __builtin_trap();
  return 0;
}
