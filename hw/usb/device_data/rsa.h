#pragma once

#include "usb/device_data/modular_power.h"

#include <cstdint>
#include <optional>

namespace Zorvan {

// Block-wise RSA with PKCS#1 v1.5 type-2 padding, as the instruments'
// device data are enciphered. Either number may be absent; every operation
// then fails.
class RSA {
public:
  // Hexadecimal texts; a null text leaves that number absent.
  RSA(const char* modulusHex, const char* exponentHex);
  virtual ~RSA() = default;

  // Both recompute nothing else; setModulus returns the new key length.
  uint16_t setModulus(const char* modulusHex);
  void setExponent(const char* exponentHex);
  uint16_t keyLength() const { return m_keyLength; }

  // *length holds the capacity on entry and the output length on return
  // (0 on failure). Input blocks: the first one short, then whole blocks.
  bool decrypt(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* length) const;
  bool encrypt(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* length) const;

  bool decryptBlock(const uint8_t* block, uint32_t blockLength, uint8_t* out, uint32_t* length) const;
  // Padding bytes come from the system's random source.
  bool encryptBlock(const uint8_t* message, uint32_t messageLength, uint8_t* out, uint32_t* length) const;

  // Type-2 padding of a message into keyLength bytes.
  static bool pad(uint8_t* out, uint16_t keyLength, const uint8_t* message, uint16_t messageLength);
  // The message length, or 65,535 when the block is not type-2 padded.
  static uint16_t unpad(uint8_t* out, uint16_t capacity, const uint8_t* block, uint16_t blockLength);

private:
  bool process(bool decrypting, const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* length) const;

  std::optional<BigNumber> m_exponent;
  std::optional<BigNumber> m_modulus;
  uint16_t m_keyLength = 0;
};

}  // namespace Zorvan
