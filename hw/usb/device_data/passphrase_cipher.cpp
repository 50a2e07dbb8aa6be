/*
 * Enciphers and deciphers byte buffers with Blowfish keyed by a digest of a pass phrase. Each call
 * builds a new context through contextFor, which also sets the starting chain value, then runs
 * chain over the buffer. Encryption and decryption therefore start from the same state and need
 * only the same pass phrase.
 */
#include "usb/device_data/passphrase_cipher.h"

#include "usb/device_data/blowfish.h"
#include "usb/device_data/ripemd256.h"

#include <cstring>
#include <memory>
#include <string.h>

namespace Zorvan {

namespace {

constexpr uint32_t kMaxDecryptCount = 32767;

uint32_t loadBE(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void storeBE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

// Keyed context with the initial chaining value.
std::unique_ptr<BlowfishContext> contextFor(const char* passphrase) {
  Ripemd256Digest key = ripemd256(reinterpret_cast<const uint8_t*>(passphrase),
                                  static_cast<uint32_t>(std::strlen(passphrase)));
  auto context = std::make_unique<BlowfishContext>();
  blowfishSetKey(*context, key.data(), static_cast<uint32_t>(key.size()));
  // explicit_bzero is used since a plain memset just before the end of the buffer's life may be
  // optimized away.
  explicit_bzero(key.data(), key.size());
  blowfishEncryptBlock(*context, 0xFFFFFFFF, 0xFFFFFFFF, context->chain);
  return context;
}

void chain(BlowfishContext& c, bool decrypting, const uint8_t* in, uint32_t count, uint8_t* out) {
  uint32_t whole = count & ~7u;
  for (uint32_t i = 0; i < whole; i += 8) {
    // Both halves are loaded before anything is stored, which lets out be the same buffer as in.
    uint32_t block[2] = {loadBE(in + i), loadBE(in + i + 4)};
    uint32_t result[2];
    if (decrypting) {
      blowfishDecryptBlock(c, block[0], block[1], result);
      result[0] ^= c.chain[0];
      result[1] ^= c.chain[1];
      // The chain takes in the ciphertext, here the input and below the result, so both directions
      // stay in step; the plaintext has to be unmasked before this.
      c.chain[0] ^= block[0];
      c.chain[1] ^= block[1];
    } else {
      blowfishEncryptBlock(c, block[0] ^ c.chain[0], block[1] ^ c.chain[1], result);
      c.chain[0] ^= result[0];
      c.chain[1] ^= result[1];
    }
    storeBE(out + i, result[0]);
    storeBE(out + i + 4, result[1]);
  }
  // For a count of 20, 16 bytes are ciphered and the last 4 copied.
  if (out != in) std::memmove(out + whole, in + whole, count - whole);
}

}  // namespace

bool decryptWithPassphrase(const char* passphrase, const uint8_t* in, uint32_t count, uint8_t* out,
                           uint32_t* length) {
  if (!passphrase || count > kMaxDecryptCount || (count && (!in || !out))) return false;
  auto context = contextFor(passphrase);
  if (count) chain(*context, true, in, count, out);
  if (length) *length = count;
  return true;
}

bool encryptWithPassphrase(const char* passphrase, const uint8_t* in, uint32_t count, uint8_t* out,
                           uint32_t capacity) {
  if (!passphrase || capacity < count || (count && (!in || !out))) return false;
  auto context = contextFor(passphrase);
  if (count) chain(*context, false, in, count, out);
  return true;
}

const char* kxbPassphrase() { return ZORVAN_KXB_PASSPHRASE; }

}  // namespace Zorvan
