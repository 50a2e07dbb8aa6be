#pragma once

#include <cstdint>

namespace Zorvan {

// Blowfish with its chaining value. Wiped when it goes away: it holds the
// expanded key.
struct BlowfishContext {
  BlowfishContext() = default;
  ~BlowfishContext();
  BlowfishContext(const BlowfishContext&) = delete;
  BlowfishContext& operator=(const BlowfishContext&) = delete;

  uint32_t s[4][256];
  uint32_t p[18];
  uint32_t chain[2] = {0, 0};
};

// Loads pi and runs the key schedule; the key must not be empty.
void blowfishSetKey(BlowfishContext& context, const uint8_t* key, uint32_t length);
void blowfishEncryptBlock(const BlowfishContext& context, uint32_t left, uint32_t right, uint32_t out[2]);
void blowfishDecryptBlock(const BlowfishContext& context, uint32_t left, uint32_t right, uint32_t out[2]);

// Plain CBC over the context's chaining value, halves little-endian; the
// final chaining value stays in the context. Whole 8-byte blocks only: the
// 1 to 7 bytes after the last one are copied unchanged.
void blowfishCbcEncrypt(BlowfishContext& context, uint8_t* out, const uint8_t* in, uint32_t count);
void blowfishCbcDecrypt(BlowfishContext& context, uint8_t* out, const uint8_t* in, uint32_t count);

}  // namespace Zorvan
