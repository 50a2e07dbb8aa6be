/*
 * Computes a 32-byte RIPEMD-256 digest. ripemd256 feeds each whole 64-byte block to compress, then
 * one or two padded blocks built from the remaining bytes and the bit length. compress works on
 * two lines of four words taken from the eight-word state and adds the results back, so blocks
 * must go through in message order.
 */
#include "usb/device_data/ripemd256.h"

#include <cstring>
#include <utility>

namespace Zorvan {

namespace {

// Indexed by step, 16 entries a round: which message word the left line adds. The other 64-entry
// tables are indexed the same way.
constexpr uint8_t kWordLeft[64] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8,
    3, 10, 14, 4, 9, 15, 8, 1, 2, 7, 0, 6, 13, 11, 5, 12,
    1, 9, 11, 10, 0, 8, 12, 4, 13, 3, 7, 15, 14, 5, 6, 2};
constexpr uint8_t kWordRight[64] = {
    5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12,
    6, 11, 3, 7, 0, 13, 5, 10, 14, 15, 8, 12, 4, 9, 1, 2,
    15, 5, 1, 3, 7, 14, 6, 9, 11, 8, 12, 2, 10, 0, 4, 13,
    8, 6, 4, 1, 3, 11, 15, 0, 5, 12, 2, 13, 9, 7, 10, 14};
constexpr uint8_t kShiftLeft[64] = {
    11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8,
    7, 6, 8, 13, 11, 9, 7, 15, 7, 12, 15, 9, 11, 7, 13, 12,
    11, 13, 6, 7, 14, 9, 13, 15, 14, 8, 13, 6, 5, 12, 7, 5,
    11, 12, 14, 15, 14, 15, 9, 8, 9, 14, 5, 6, 8, 6, 5, 12};
constexpr uint8_t kShiftRight[64] = {
    8, 9, 9, 11, 13, 15, 15, 5, 7, 7, 8, 11, 14, 14, 12, 6,
    9, 13, 15, 7, 12, 8, 9, 11, 7, 7, 12, 7, 6, 15, 13, 11,
    9, 7, 15, 11, 8, 6, 6, 14, 12, 13, 5, 14, 13, 13, 7, 5,
    15, 5, 8, 11, 14, 14, 6, 14, 6, 9, 12, 9, 12, 5, 15, 8};
constexpr uint32_t kConstLeft[4] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};
constexpr uint32_t kConstRight[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};

// n must be 1 to 31, as a shift by 32 is undefined; the shift tables hold 5 to 15.
uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

uint32_t boolean(int round, uint32_t x, uint32_t y, uint32_t z) {
  switch (round) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    default: return (x & z) | (y & ~z);
  }
}

void compress(uint32_t h[8], const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
           uint32_t(block[4 * i + 3]) << 24;
  uint32_t left[4] = {h[0], h[1], h[2], h[3]};
  uint32_t right[4] = {h[4], h[5], h[6], h[7]};
  for (int round = 0; round < 4; ++round) {
    for (int step = 16 * round; step < 16 * (round + 1); ++step) {
      uint32_t t = rotl(left[0] + boolean(round, left[1], left[2], left[3]) + x[kWordLeft[step]] +
                            kConstLeft[round], kShiftLeft[step]);
      // The four words move round by one place, and the new value lands in slot 1.
      left[0] = left[3]; left[3] = left[2]; left[2] = left[1]; left[1] = t;
      // The right line uses the boolean functions in reverse order, so round 0 here takes the
      // default case.
      t = rotl(right[0] + boolean(3 - round, right[1], right[2], right[3]) + x[kWordRight[step]] +
                   kConstRight[round], kShiftRight[step]);
      right[0] = right[3]; right[3] = right[2]; right[2] = right[1]; right[1] = t;
    }
    // The two lines trade one word after each round.
    std::swap(left[round], right[round]);
  }
  for (int i = 0; i < 4; ++i) {
    // Adding to the old state chains this block to those before it.
    h[i] += left[i];
    h[4 + i] += right[i];
  }
}

}  // namespace

Ripemd256Digest ripemd256(const uint8_t* message, uint32_t length) {
  uint32_t h[8] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                   0x76543210, 0xFEDCBA98, 0x89ABCDEF, 0x01234567};
  uint32_t whole = length & ~63u;
  for (uint32_t i = 0; i < whole; i += 64) compress(h, message + i);
  uint8_t tail[128] = {};
  uint32_t rest = length - whole;
  // Skipped at 0, so an empty message may come with a null pointer.
  if (rest) std::memcpy(tail, message + whole, rest);
  tail[rest] = 0x80;
  // The 0x80 byte and the length need 9 bytes: a rest of 55 fills one block exactly, while 56
  // takes a second.
  uint32_t tailLength = rest < 56 ? 64 : 128;
  // Widened before multiplying, since the bit count of 512 MiB or more exceeds 32 bits.
  uint64_t bits = uint64_t(length) * 8;
  for (int i = 0; i < 8; ++i) tail[tailLength - 8 + i] = uint8_t(bits >> (8 * i));
  compress(h, tail);
  if (tailLength == 128) compress(h, tail + 64);
  Ripemd256Digest digest;
  for (int i = 0; i < 8; ++i)
    for (int b = 0; b < 4; ++b) digest[4 * i + b] = uint8_t(h[i] >> (8 * b));
  return digest;
}

bool ripemd256Digest(const uint8_t* message, uint32_t length, Ripemd256Digest* digest, uint32_t* digestLength) {
  if (!digest || !digestLength) return false;
  *digest = ripemd256(message, length);
  *digestLength = static_cast<uint32_t>(digest->size());
  return true;
}

}  // namespace Zorvan
