#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace Zorvan::Simulators {

// Reads the protocol's little-endian fields of a request, the server's own
// reader beside its own writer; a short payload throws std::out_of_range.
class PayloadReader {
public:
  PayloadReader(const uint8_t* data, uint32_t size) : m_data(data), m_size(size) {}

  uint8_t u8() { return value<uint8_t>(); }
  uint16_t u16() { return value<uint16_t>(); }
  uint32_t u32() { return value<uint32_t>(); }
  uint64_t u64() { return value<uint64_t>(); }
  double f64() { return value<double>(); }
  // A u32 count, then the flags most significant bit first.
  std::vector<bool> flagSet() {
    const uint32_t count = u32();
    const uint8_t* bytes = take((uint64_t{count} + 7) / 8);
    std::vector<bool> flags(count);
    for (uint32_t i = 0; i < count; ++i)
      flags[i] = (bytes[i / 8] >> (7 - i % 8) & 1) != 0;
    return flags;
  }
  const uint8_t* take(uint64_t count) {
    if (count > m_size - m_at)
      throw std::out_of_range("short request");
    const uint8_t* at = m_data + m_at;
    m_at += count;
    return at;
  }

private:
  template <typename T>
  T value() {
    T result;
    std::memcpy(&result, take(sizeof result), sizeof result);
    return result;
  }

  const uint8_t* m_data;
  uint64_t m_size;
  uint64_t m_at = 0;
};

}  // namespace Zorvan::Simulators
