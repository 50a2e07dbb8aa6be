/*
 * Computes a checksum over a byte range by table lookup. The table, built at compile time, holds
 * the result of eight shifts for each leading byte, so the loop folds in whole bytes, two per
 * pass.
 */
#include "core/crc32_mpeg2.h"

#include <array>

namespace Zorvan {
namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7;

// Built by the compiler, so every thread sees it complete.
constexpr std::array<uint32_t, 256> kTable = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t index = 0; index < table.size(); ++index) {
    uint32_t crc = index << 24;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ kPolynomial : crc << 1;
    table[index] = crc;
  }
  return table;
}();

uint32_t update(uint32_t crc, uint8_t byte) { return crc << 8 ^ kTable[(crc >> 24) ^ byte]; }

}  // namespace

uint32_t crc32Mpeg2(const uint8_t* bytes, uint32_t length) {
  uint32_t crc = 0xFFFFFFFF;
  uint32_t index = 0;
  // The test adds to index because length - 1 would wrap for length 0. With length 5 the pairs
  // start at 0 and 2, and byte 4 is left for the step below.
  for (; index + 1 < length; index += 2)
    crc = update(update(crc, bytes[index]), bytes[index + 1]);
  if (index < length)
    crc = update(crc, bytes[index]);
  return crc;
}

}  // namespace Zorvan
