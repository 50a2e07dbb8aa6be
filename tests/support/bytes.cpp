/*
 * Converts bytes to hex text and back, and makes repeatable test data.
 */
#include "support/bytes.h"

#include <random>
#include <string>
#include <vector>

namespace Zorvan::Test {

std::string hex(const uint8_t* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

std::vector<uint8_t> fromHex(const std::string& text) {
  std::vector<uint8_t> bytes;
  // An odd last digit is dropped: "0a1" gives the single byte 0x0a. A pair such as "zz" makes
  // stoul throw.
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::vector<uint8_t> randomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(size);
  // One draw per byte, so a shorter result is a prefix of a longer one with the same seed.
  for (auto& byte : bytes)
    byte = static_cast<uint8_t>(generator());
  return bytes;
}

}  // namespace Zorvan::Test
