#pragma once

// Argument shapes of object input and output, shared by every io table.

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Zorvan::Io {

inline bool noInput(const uint8_t* in, uint32_t inLength) {
  return in == nullptr && inLength == 0;
}

inline bool inputOf(const uint8_t* in, uint32_t inLength, uint32_t size) {
  return in != nullptr && inLength == size;
}

inline bool noOutput(const uint8_t* out, const uint32_t* outLength) {
  return out == nullptr && outLength == nullptr;
}

inline bool outputOfExactly(const uint8_t* out, const uint32_t* outLength, uint64_t size) {
  return out != nullptr && outLength != nullptr && *outLength == size;
}

inline bool outputOfAtLeast(const uint8_t* out, const uint32_t* outLength, uint64_t size) {
  return out != nullptr && outLength != nullptr && *outLength >= size;
}

template <typename T>
T read(const uint8_t* in) {
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  std::memcpy(&value, in, sizeof value);
  return value;
}

// Writes one value and sets the count to its size.
template <typename T>
void write(uint8_t* out, uint32_t* outLength, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(out, &value, sizeof value);
  *outLength = sizeof value;
}

}  // namespace Zorvan::Io
