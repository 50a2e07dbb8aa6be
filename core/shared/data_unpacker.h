#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Zorvan {

static_assert(std::endian::native == std::endian::little, "payloads are read in place");

// Reads little-endian values one after another from a payload it does not
// own. Every read first checks that its bytes lie inside the payload and
// throws std::out_of_range otherwise, leaving the offset where it was; a
// successful read moves the offset past its bytes.
class DataUnpacker {
public:
  DataUnpacker(const void* data, uint64_t size)
      : m_data(static_cast<const uint8_t*>(data)), m_size(size) {}

  const uint8_t* data() const { return m_data; }
  uint64_t size() const { return m_size; }
  uint64_t offset() const { return m_offset; }

  // A u32 byte count and that many bytes, which may include NULs. When the
  // bytes are missing, text keeps its contents and the offset stays behind
  // the count.
  void readString(std::string& text) {
    const uint32_t length = readU32();
    const uint8_t* bytes = take(length);
    text.assign(reinterpret_cast<const char*>(bytes), length);
  }

private:
  uint32_t readU32() {
    uint32_t value;
    std::memcpy(&value, take(sizeof value), sizeof value);
    return value;
  }

  // The next width bytes, and the offset moved past them.
  const uint8_t* take(uint64_t width) {
    if (width > m_size - m_offset)
      throw std::out_of_range("DataUnpacker: Out of range");
    const uint8_t* bytes = m_data + m_offset;
    m_offset += width;
    return bytes;
  }

  const uint8_t* m_data;
  uint64_t m_size;
  uint64_t m_offset = 0;
};

}  // namespace Zorvan
