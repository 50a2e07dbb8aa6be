/*
 * Enciphers and deciphers data with RSA in padded blocks. encrypt and decrypt share process, which
 * cuts the input into blocks and hands each to encryptBlock or decryptBlock; these join the type-2
 * padding to modularPower. Both directions raise to the one stored exponent, so undoing an
 * encryption takes an object holding the matching exponent. The key length, set along with the
 * modulus, fixes the block sizes.
 */
#include "usb/device_data/rsa.h"

#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Zorvan {

namespace {

// A zero byte, the 2, at least eight padding bytes and the zero that ends them: 1 + 1 + 8 + 1.
constexpr uint32_t kPaddingOverhead = 11;
constexpr uint32_t kMinimumPadding = 8;

std::optional<BigNumber> numberFromHex(const char* text) {
  BigNumber number;
  if (!text || !bigNumberFromHex(text, number)) return std::nullopt;
  return number;
}

// Bytes of a hexadecimal text without its leading zeros, rounded up.
uint16_t keyLengthOf(const char* text) {
  if (!text) return 0;
  size_t length = std::strlen(text);
  size_t zeros = std::strspn(text, "0");
  // For "00ABC" three digits remain, and (3 + 1) / 2 gives 2 bytes.
  return static_cast<uint16_t>((length - zeros + 1) / 2);
}

// Non-zero random bytes for the padding string.
void fillNonZeroRandom(uint8_t* out, size_t count) {
  size_t filled = 0;
  uint8_t pool[64];
  while (filled < count) {
    ssize_t got = getrandom(pool, sizeof pool, 0);
    // A failed or interrupted call is tried again, so this returns only once the whole range is
    // filled.
    if (got <= 0) continue;
    for (ssize_t i = 0; i < got && filled < count; ++i) {
      // Zero is dropped because unpad takes the first zero as the end of the padding.
      if (pool[i] != 0) out[filled++] = pool[i];
    }
  }
}

}  // namespace

RSA::RSA(const char* modulusHex, const char* exponentHex) {
  setModulus(modulusHex);
  setExponent(exponentHex);
}

uint16_t RSA::setModulus(const char* modulusHex) {
  m_modulus = numberFromHex(modulusHex);
  // Counted only after the parse succeeded, so keyLengthOf sees nothing but hexadecimal digits; a
  // failed parse gives 0, and encryption and decryption then refuse to run.
  m_keyLength = m_modulus ? keyLengthOf(modulusHex) : 0;
  return m_keyLength;
}

void RSA::setExponent(const char* exponentHex) { m_exponent = numberFromHex(exponentHex); }

bool RSA::pad(uint8_t* out, uint16_t keyLength, const uint8_t* message, uint16_t messageLength) {
  if (!out || !message || messageLength == 0 || keyLength < kPaddingOverhead + 1 ||
      messageLength > keyLength - kPaddingOverhead)
    return false;
  // The 3 are the leading 0, the 2 and the closing 0: a 32-byte message under a 64-byte key gets
  // 29 padding bytes.
  uint32_t paddingLength = keyLength - messageLength - 3;
  out[0] = 0;
  out[1] = 2;
  fillNonZeroRandom(out + 2, paddingLength);
  out[2 + paddingLength] = 0;
  std::memcpy(out + 3 + paddingLength, message, messageLength);
  return true;
}

uint16_t RSA::unpad(uint8_t* out, uint16_t capacity, const uint8_t* block, uint16_t blockLength) {
  constexpr uint16_t kFailed = 0xFFFF;
  if (!out || !block || blockLength < 3 || block[1] != 2) return kFailed;
  const uint8_t* end = block + blockLength;
  const uint8_t* zero = std::find(block + 2, end, uint8_t{0});
  if (zero == end) return kFailed;
  uint32_t paddingLength = static_cast<uint32_t>(zero - (block + 2));
  uint32_t messageLength = static_cast<uint32_t>(end - zero - 1);
  if (paddingLength < kMinimumPadding || messageLength == 0 || messageLength > capacity)
    return kFailed;
  std::memcpy(out, zero + 1, messageLength);
  return static_cast<uint16_t>(messageLength);
}

bool RSA::decryptBlock(const uint8_t* block, uint32_t blockLength, uint8_t* out,
                       uint32_t* length) const {
  if (!length) return false;
  uint32_t capacity = *length;
  *length = 0;
  // The output must have room for the longest message a block can hold, as the actual length is
  // known only after decryption.
  if (!block || !out || blockLength == 0 || blockLength > m_keyLength || !m_modulus ||
      !m_exponent || m_keyLength < kPaddingOverhead + 1 || capacity < m_keyLength - kPaddingOverhead)
    return false;
  std::vector<uint8_t> plain(m_keyLength);
  if (!modularPower(block, blockLength, *m_exponent, *m_modulus, plain.data(), m_keyLength))
    return false;
  // Capping the capacity at 0xFFFE keeps a real message length apart from the 0xFFFF that means
  // failure.
  uint16_t messageLength = unpad(out, static_cast<uint16_t>(std::min<uint32_t>(capacity, 0xFFFE)),
                                 plain.data(), m_keyLength);
  std::fill(plain.begin(), plain.end(), uint8_t{0});
  if (messageLength == 0xFFFF) return false;
  *length = messageLength;
  return true;
}

bool RSA::encryptBlock(const uint8_t* message, uint32_t messageLength, uint8_t* out,
                       uint32_t* length) const {
  if (!length) return false;
  uint32_t capacity = *length;
  *length = 0;
  if (!message || !out || !m_modulus || !m_exponent || m_keyLength < kPaddingOverhead + 1 ||
      messageLength == 0 || messageLength > m_keyLength - kPaddingOverhead || capacity < m_keyLength)
    return false;
  std::vector<uint8_t> padded(m_keyLength);
  if (!pad(padded.data(), m_keyLength, message, static_cast<uint16_t>(messageLength))) return false;
  bool done = modularPower(padded.data(), m_keyLength, *m_exponent, *m_modulus, out, m_keyLength);
  std::fill(padded.begin(), padded.end(), uint8_t{0});
  if (!done) return false;
  *length = m_keyLength;
  return true;
}

bool RSA::process(bool decrypting, const uint8_t* in, uint32_t inLength, uint8_t* out,
                  uint32_t* length) const {
  if (!length) return false;
  uint32_t capacity = *length;
  *length = 0;
  if (!in || inLength == 0 || !out || capacity == 0 || !m_exponent || !m_modulus ||
      m_keyLength < kPaddingOverhead + 1)
    return false;
  // With a 64-byte key, up to 53 message bytes become 64 enciphered ones, and the reverse.
  const uint32_t inBlock = decrypting ? m_keyLength : m_keyLength - kPaddingOverhead;
  const uint32_t outBlock = decrypting ? m_keyLength - kPaddingOverhead : m_keyLength;
  // Never more than a 16-bit length: the stored formats cannot say more.
  const uint32_t limit = std::min<uint32_t>(capacity, 0xFFFF);
  std::vector<uint8_t> blockOut(outBlock);
  uint32_t total = 0;
  uint32_t position = 0;
  // The remainder goes first: encrypting 100 bytes with a 64-byte key takes (100 - 1) % 53 + 1 =
  // 47 bytes, then 53. An exact multiple starts with a whole block.
  uint32_t blockLength = (inLength - 1) % inBlock + 1;
  while (position < inLength) {
    uint32_t produced = outBlock;
    bool done = decrypting ? decryptBlock(in + position, blockLength, blockOut.data(), &produced)
                           : encryptBlock(in + position, blockLength, blockOut.data(), &produced);
    // total never exceeds limit, so the subtraction cannot wrap. On failure *length stays 0,
    // though earlier blocks may already be in out.
    if (!done || produced > limit - total) {
      std::fill(blockOut.begin(), blockOut.end(), uint8_t{0});
      return false;
    }
    std::memcpy(out + total, blockOut.data(), produced);
    total += produced;
    position += blockLength;
    blockLength = inBlock;
  }
  std::fill(blockOut.begin(), blockOut.end(), uint8_t{0});
  *length = total;
  return true;
}

bool RSA::decrypt(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* length) const {
  return process(true, in, inLength, out, length);
}

bool RSA::encrypt(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* length) const {
  return process(false, in, inLength, out, length);
}

}  // namespace Zorvan
