/*
 * Converts hexadecimal text to big-endian bytes and raises such numbers to a power under a modulus
 * with GMP, keeping each GMP number in a self-freeing wrapper.
 */
#include "usb/device_data/modular_power.h"

#include <gmp.h>

#include <algorithm>
#include <cctype>

namespace Zorvan {

namespace {

// An mpz_t that frees itself.
class Mpz {
public:
  Mpz() { mpz_init(value); }
  ~Mpz() { mpz_clear(value); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
  void setBytes(const void* bytes, size_t length) { mpz_import(value, length, 1, 1, 1, 0, bytes); }
  mpz_t value;
};

}  // namespace

bool bigNumberFromHex(const char* text, BigNumber& out) {
  if (!text) return false;
  for (const char* c = text; *c; ++c) {
    // Checked here because mpz_set_str also accepts white space and a minus sign.
    if (!std::isxdigit(static_cast<unsigned char>(*c))) return false;
  }
  Mpz number;
  if (*text && mpz_set_str(number.value, text, 16) != 0) return false;
  size_t length = (mpz_sizeinbase(number.value, 2) + 7) / 8;
  out.bytes.assign(length, '\0');
  size_t written = 0;
  // Zero skips the export and ends with no bytes, although mpz_sizeinbase reports one digit for
  // it.
  if (mpz_sgn(number.value) != 0) mpz_export(out.bytes.data(), &written, 1, 1, 1, 0, number.value);
  out.bytes.resize(written);
  return true;
}

bool modularPower(const uint8_t* base, uint32_t baseLength, const BigNumber& exponent,
                  const BigNumber& modulus, uint8_t* out, uint32_t outLength) {
  Mpz b, e, m, r;
  b.setBytes(base, baseLength);
  e.setBytes(exponent.bytes.data(), exponent.bytes.size());
  m.setBytes(modulus.bytes.data(), modulus.bytes.size());
  // GMP divides by the modulus, so 0 must be turned away first.
  if (mpz_sgn(m.value) == 0) return false;
  mpz_powm(r.value, b.value, e.value, m.value);
  size_t length = (mpz_sizeinbase(r.value, 2) + 7) / 8;
  if (mpz_sgn(r.value) == 0) length = 0;
  if (length > outLength) return false;
  std::fill(out, out + outLength, uint8_t{0});
  size_t written = 0;
  // Right-aligned in the zeroed buffer: 0x1234 with outLength 4 gives 00 00 12 34.
  if (length) mpz_export(out + (outLength - length), &written, 1, 1, 1, 0, r.value);
  return true;
}

}  // namespace Zorvan
