#pragma once
// Small helpers the USB instrument tests share.

#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace Zorvan::Test {

// True once the condition holds, false when it did not within the limit.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The bytes as a zlib stream, as the embedded images are kept.
inline std::vector<uint8_t> zlibStream(const std::vector<uint8_t>& bytes) {
  uLongf length = compressBound(bytes.size());
  std::vector<uint8_t> stream(length);
  compress2(stream.data(), &length, bytes.data(), bytes.size(), 9);
  stream.resize(length);
  return stream;
}

}  // namespace Zorvan::Test
