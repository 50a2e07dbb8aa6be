#pragma once

#include <boost/asio/buffer.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Zorvan::Nw {

// Bytes read from a stream beyond the message being taken in, kept for the
// next one: a small message and its header then cost one read together,
// and a burst of them one read for several. Owned by the one reader of the
// stream; large data goes straight into its message and never through here.
class ReadAhead {
public:
  static constexpr size_t capacity = 8192;

  const uint8_t* data() const { return m_bytes.data() + m_begin; }
  size_t size() const { return m_end - m_begin; }

  // The free room behind the kept bytes, which first move to the front.
  boost::asio::mutable_buffer room() {
    if (m_begin != 0) {
      std::memmove(m_bytes.data(), m_bytes.data() + m_begin, size());
      m_end -= m_begin;
      m_begin = 0;
    }
    return boost::asio::buffer(m_bytes.data() + m_end, capacity - m_end);
  }
  // n bytes were read into room().
  void commit(size_t n) { m_end += n; }
  // Drops the first n kept bytes.
  void consume(size_t n) {
    m_begin += n;
    if (m_begin == m_end)
      m_begin = m_end = 0;
  }

private:
  std::array<uint8_t, capacity> m_bytes;
  size_t m_begin = 0;
  size_t m_end = 0;
};

}  // namespace Zorvan::Nw
