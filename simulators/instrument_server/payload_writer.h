#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Zorvan::Simulators {

// Appends the protocol's fields, little-endian, to a payload. The server's
// own writer: it shares nothing with the client's readers, so a mistake on
// one side shows against the other.
class PayloadWriter {
public:
  PayloadWriter& u8(uint8_t value) { return raw(&value, 1); }
  PayloadWriter& u16(uint16_t value) { return raw(&value, 2); }
  PayloadWriter& u32(uint32_t value) { return raw(&value, 4); }
  PayloadWriter& u64(uint64_t value) { return raw(&value, 8); }
  PayloadWriter& f32(float value) { return raw(&value, 4); }
  PayloadWriter& f64(double value) { return raw(&value, 8); }
  // A u32 count and the values.
  template <typename T>
  PayloadWriter& list(const std::vector<T>& values) {
    u32(static_cast<uint32_t>(values.size()));
    return raw(values.data(), values.size() * sizeof(T));
  }
  // A u32 count, then the flags most significant bit first.
  PayloadWriter& flagSet(const std::vector<bool>& flags) {
    u32(static_cast<uint32_t>(flags.size()));
    std::vector<uint8_t> bytes((flags.size() + 7) / 8, 0);
    for (size_t i = 0; i < flags.size(); ++i)
      if (flags[i])
        bytes[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
    return raw(bytes.data(), bytes.size());
  }
  PayloadWriter& text(const std::string& value) {
    u32(static_cast<uint32_t>(value.size()));
    return raw(value.data(), value.size());
  }
  // Build, release, minor, major as u16s, then the suffix when asked.
  PayloadWriter& version(uint16_t major, uint16_t minor, uint16_t release, uint16_t build) {
    return u16(build).u16(release).u16(minor).u16(major);
  }
  PayloadWriter& block(const PayloadWriter& inner) {
    u32(static_cast<uint32_t>(inner.m_bytes.size()));
    return raw(inner.m_bytes.data(), inner.m_bytes.size());
  }
  PayloadWriter& raw(const void* data, size_t size) {
    if (size == 0)
      return *this;
    const size_t end = m_bytes.size();
    if (size > m_bytes.max_size() - end)
      throw std::length_error("payload too large");
    m_bytes.resize(end + size);
    std::memcpy(m_bytes.data() + end, data, size);
    return *this;
  }

  // Room for size more bytes, so that a large payload is not moved while
  // it grows.
  PayloadWriter& reserve(size_t size) {
    m_bytes.reserve(m_bytes.size() + size);
    return *this;
  }

  const std::vector<uint8_t>& bytes() const { return m_bytes; }
  // The payload itself, without a copy; the writer is empty afterwards.
  std::vector<uint8_t> take() { return std::move(m_bytes); }

private:
  std::vector<uint8_t> m_bytes;
};

}  // namespace Zorvan::Simulators
