#pragma once

#include <cstdint>

namespace Zorvan {

// Blowfish under the RIPEMD-256 digest of a pass phrase, chained with the
// XOR of the initial value and every earlier ciphertext block; block halves
// are big-endian words. Whole 8-byte blocks only: the 1 to 7 bytes after the
// last one are copied unchanged. Input and output may be the same buffer.
// Each call keeps its own state and wipes it.

// False for a null pass phrase or a count above 32,767; a count of 0 is
// true with length 0. length may be null.
bool decryptWithPassphrase(const char* passphrase, const uint8_t* in, uint32_t count, uint8_t* out,
                           uint32_t* length);
// False for a null pass phrase or a capacity below the count.
bool encryptWithPassphrase(const char* passphrase, const uint8_t* in, uint32_t count, uint8_t* out,
                           uint32_t capacity);

// The KXB pass phrase the library was built with.
const char* kxbPassphrase();

}  // namespace Zorvan
