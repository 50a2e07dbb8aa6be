/*
 * Implements the Blowfish block cipher, its key schedule and CBC on top of it. blowfishSetKey must
 * run first, since a new context leaves its boxes and subkeys unset. The CBC functions update the
 * chaining value, so successive calls continue one stream.
 */
#include "usb/device_data/blowfish.h"

#include "usb/device_data/blowfish_tables.h"
#include "core/byte_order.h"

#include <cstring>
#include <utility>

namespace Zorvan {

namespace {

uint32_t feistel(const BlowfishContext& c, uint32_t x) {
  // Each byte of x, highest first, indexes its own box: 0x01020304 picks entries 1, 2, 3 and 4.
  // Sums wrap at 32 bits.
  return ((c.s[0][x >> 24] + c.s[1][(x >> 16) & 0xFF]) ^ c.s[2][(x >> 8) & 0xFF]) + c.s[3][x & 0xFF];
}

}  // namespace

// A plain memset of a dying object could be optimized away.
BlowfishContext::~BlowfishContext() { explicit_bzero(this, sizeof *this); }

void blowfishEncryptBlock(const BlowfishContext& c, uint32_t left, uint32_t right, uint32_t out[2]) {
  for (int round = 0; round < 16; ++round) {
    left ^= c.p[round];
    right ^= feistel(c, left);
    std::swap(left, right);
  }
  // Undoes the last round's swap before the two remaining subkeys are applied.
  std::swap(left, right);
  out[0] = left ^ c.p[17];
  out[1] = right ^ c.p[16];
}

void blowfishDecryptBlock(const BlowfishContext& c, uint32_t left, uint32_t right, uint32_t out[2]) {
  // The same network with the subkeys in reverse: 17 down to 2 here, then 1 and 0.
  for (int round = 17; round > 1; --round) {
    left ^= c.p[round];
    right ^= feistel(c, left);
    std::swap(left, right);
  }
  std::swap(left, right);
  out[0] = left ^ c.p[0];
  out[1] = right ^ c.p[1];
}

void blowfishSetKey(BlowfishContext& c, const uint8_t* key, uint32_t length) {
  std::memcpy(c.s, kBlowfishInitialS, sizeof c.s);
  std::memcpy(c.p, kBlowfishInitialP, sizeof c.p);
  c.chain[0] = c.chain[1] = 0;
  // Also keeps the modulo below from dividing by zero.
  if (!key || length == 0) return;
  uint32_t position = 0;
  for (uint32_t& word : c.p) {
    uint32_t keyWord = 0;
    for (int i = 0; i < 4; ++i) {
      // The key repeats to fill 18 words: bytes A B C give ABCA, then BCAB. Bytes after the 72nd
      // are not used.
      keyWord = keyWord << 8 | key[position];
      position = (position + 1) % length;
    }
    word ^= keyWord;
  }
  uint32_t block[2] = {0, 0};
  for (int i = 0; i < 18; i += 2) {
    // Each result feeds the next call, which already uses the subkeys just replaced, so the order
    // is fixed. Halves are passed by value, so block can be input and output.
    blowfishEncryptBlock(c, block[0], block[1], block);
    c.p[i] = block[0];
    c.p[i + 1] = block[1];
  }
  for (auto& box : c.s) {
    for (int i = 0; i < 256; i += 2) {
      blowfishEncryptBlock(c, block[0], block[1], block);
      box[i] = block[0];
      box[i + 1] = block[1];
    }
  }
}

void blowfishCbcEncrypt(BlowfishContext& c, uint8_t* out, const uint8_t* in, uint32_t count) {
  // A count of 21 gives 16 bytes of whole blocks and a tail of 5.
  uint32_t whole = count & ~7u;
  for (uint32_t i = 0; i < whole; i += 8) {
    blowfishEncryptBlock(c, readLE32(in + i) ^ c.chain[0], readLE32(in + i + 4) ^ c.chain[1], c.chain);
    writeLE32(out + i, c.chain[0]);
    writeLE32(out + i + 4, c.chain[1]);
  }
  if (out != in) std::memmove(out + whole, in + whole, count - whole);
}

void blowfishCbcDecrypt(BlowfishContext& c, uint8_t* out, const uint8_t* in, uint32_t count) {
  uint32_t whole = count & ~7u;
  for (uint32_t i = 0; i < whole; i += 8) {
    // Saved before the output is written, since out may be in and the ciphertext is the next
    // chaining value.
    uint32_t cipher[2] = {readLE32(in + i), readLE32(in + i + 4)};
    uint32_t plain[2];
    blowfishDecryptBlock(c, cipher[0], cipher[1], plain);
    writeLE32(out + i, plain[0] ^ c.chain[0]);
    writeLE32(out + i + 4, plain[1] ^ c.chain[1]);
    c.chain[0] = cipher[0];
    c.chain[1] = cipher[1];
  }
  if (out != in) std::memmove(out + whole, in + whole, count - whole);
}

}  // namespace Zorvan
