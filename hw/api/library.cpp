/*
 * Exposes the library's start, shutdown and initialised test as plain C calls that pass straight
 * to the Zorvan namespace, and hands out two constants, a version record and a 22-byte
 * configuration block.
 */
#include "library/library_lifetime.h"

#include <zorvan/hw.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr zorvan_version kVersion = {ZORVAN_VERSION_PACK(1, 7, 5, 1), ""};

// Handed out as it stands; the library never interprets it.
constexpr std::array<uint8_t, 22> kConfig = {0x7E, 0xA6, 0x0B, 0x07, 0x64, 0x23, 0xBA, 0x31,
                                             0x00, 0x00, 0x02, 0x00, 0x80, 0xD0, 0xC6, 0x23,
                                             0x04, 0x02, 0x01, 0x43, 0x3B, 0x80};

}  // namespace

void zorvan_hw_init(void) { Zorvan::initialize_library(); }

void zorvan_hw_fini(void) { Zorvan::finalize_library(); }

bool zorvan_hw_is_initialized(void) { return Zorvan::is_library_initialized(); }

const zorvan_version* zorvan_hw_get_version(void) { return &kVersion; }

// Gives the full size, 22, whatever was copied, so a caller can ask with a null buffer first; a
// length of 8 copies the first 8 bytes and still gives 22.
uint32_t zorvan_hw_get_config(uint8_t* buffer, uint32_t length) {
  if (buffer != nullptr && length != 0)
    std::memcpy(buffer, kConfig.data(), std::min<size_t>(length, kConfig.size()));
  return static_cast<uint32_t>(kConfig.size());
}
