#pragma once

#include "core/version.h"
#include "usb/abstract_fx.h"

#include <cstdint>
#include <optional>

namespace Zorvan {

// The object-io codes that every controller base answers alike: the
// instrument's I2C bus (0x4000A write, 0x4000B read, 0x4000C write then
// read). Nothing for any other code.
std::optional<uint32_t> answerControllerI2cIo(AbstractFX& controller, uint32_t code,
                                              const uint8_t* in, uint32_t inLength, uint8_t* out,
                                              uint32_t* outLength) noexcept;

// The controller firmware version as four 16-bit numbers (major, minor,
// release, build) into an output of exactly 8 bytes; no input.
uint32_t answerControllerVersionIo(const Version& version, const uint8_t* in, uint32_t inLength,
                                   uint8_t* out, uint32_t* outLength) noexcept;

}  // namespace Zorvan
