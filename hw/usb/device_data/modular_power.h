#pragma once

#include <cstdint>
#include <string>

namespace Zorvan {

// A non-negative whole number of any size, kept as big-endian bytes without
// leading zeros (none for 0).
struct BigNumber {
  std::string bytes;
};

// Parses hexadecimal text; false on any other character.
bool bigNumberFromHex(const char* text, BigNumber& out);

// (base ^ exponent) mod modulus, written as exactly outLength big-endian
// bytes, left-filled with zeros. False when the modulus is 0 or the result
// does not fit.
bool modularPower(const uint8_t* base, uint32_t baseLength, const BigNumber& exponent,
                  const BigNumber& modulus, uint8_t* out, uint32_t outLength);

}  // namespace Zorvan
