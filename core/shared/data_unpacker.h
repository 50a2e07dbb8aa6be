#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Zorvan {

static_assert(std::endian::native == std::endian::little, "payloads are read in place");

// Reads little-endian values one after another from a payload it does not
// own. Every read first checks that its bytes lie inside the payload and
// throws std::out_of_range otherwise, leaving the offset where it was; a
// successful read moves the offset past its bytes. A read made of a length
// and the bytes it counts moves past the length before it checks the bytes.
class DataUnpacker {
public:
  DataUnpacker(const void* data, uint64_t size)
      : m_data(static_cast<const uint8_t*>(data)), m_size(size) {}

  const uint8_t* data() const { return m_data; }
  uint64_t size() const { return m_size; }
  uint64_t offset() const { return m_offset; }
  uint64_t remaining() const { return m_size - m_offset; }

  uint8_t readU8() { return readValue<uint8_t>(); }
  uint16_t readU16() { return readValue<uint16_t>(); }
  uint32_t readU32() { return readValue<uint32_t>(); }
  uint64_t readU64() { return readValue<uint64_t>(); }
  int32_t readI32() { return readValue<int32_t>(); }
  float readF32() { return readValue<float>(); }
  double readF64() { return readValue<double>(); }
  bool readBool() { return readU8() != 0; }

  // Moves past count bytes without reading them.
  void skip(uint64_t count) { take(count); }

  // A u32 byte count and that many bytes, which may include NULs. When the
  // bytes are missing, text keeps its contents and the offset stays behind
  // the count.
  void readString(std::string& text) {
    const auto [bytes, length] = readBytes();
    text.assign(reinterpret_cast<const char*>(bytes), length);
  }

  // A u32 byte count and the bytes after it, left in the payload: null for
  // none.
  std::pair<const uint8_t*, uint32_t> readBytes() {
    const uint32_t length = readU32();
    const uint8_t* bytes = take(length);
    return {length == 0 ? nullptr : bytes, length};
  }

  // A u32 byte count and a reader of its own over the bytes after it.
  DataUnpacker readBlock() {
    const auto [bytes, length] = readBytes();
    return DataUnpacker(bytes, length);
  }

  // A u32 count and that many values. The count is weighed against the
  // bytes left before anything is allocated, so a few bytes cannot ask for
  // gigabytes.
  template <typename T>
  void readList(std::vector<T>& values) {
    static_assert(std::is_arithmetic_v<T>);
    const uint32_t count = readU32();
    const uint8_t* bytes = take(uint64_t{count} * sizeof(T));
    values.resize(count);
    if (count != 0)
      std::memcpy(values.data(), bytes, uint64_t{count} * sizeof(T));
  }

  // A u32 flag count n, then ceil(n / 8) bytes, the first flag in the most
  // significant bit of the first byte. flags keeps its contents when the
  // bytes are missing.
  void readFlagSet(std::vector<bool>& flags) {
    const uint32_t count = readU32();
    const uint8_t* bytes = take(flagSetBytes(count));
    flags.assign(count, false);
    for (uint32_t i = 0; i < count; ++i)
      flags[i] = (bytes[i / 8] >> (7 - i % 8) & 1) != 0;
  }

  static uint64_t flagSetBytes(uint32_t count) { return (uint64_t{count} + 7) / 8; }

private:
  template <typename T>
  T readValue() {
    T value;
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

// The writing counterpart of DataUnpacker::readFlagSet: the u32 count and
// ceil(n / 8) bytes, clear bits for false flags. More flags than a u32 can
// count are refused with std::length_error, as a short count would make
// the receiver misread everything after them.
inline void appendFlagSet(std::vector<uint8_t>& out, const std::vector<bool>& flags) {
  if (flags.size() > std::numeric_limits<uint32_t>::max())
    throw std::length_error("appendFlagSet: too many flags");
  const auto count = static_cast<uint32_t>(flags.size());
  const size_t start = out.size();
  out.resize(start + 4 + DataUnpacker::flagSetBytes(count), 0);
  std::memcpy(out.data() + start, &count, 4);
  for (uint32_t i = 0; i < count; ++i) {
    if (flags[i])
      out[start + 4 + i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
  }
}

}  // namespace Zorvan
