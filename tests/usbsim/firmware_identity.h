#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Zorvan::Test::UsbSim {

// Simulated controllers run no code: the firmware they run is the identity
// block they find in the memory they were given. The block, 18 bytes,
// little-endian:
//   0  4 bytes  magic "ZVFW"
//   4  u8       family (which instrument family the firmware is for)
//   5  u8       variant (0 default; 1 the alternative firmware)
//   6  u16 x 4  major, minor, release, build
//   14 u32      CRC-32 (zlib's) of bytes 0 to 13
struct FirmwareIdentity {
  uint8_t family = 0;
  uint8_t variant = 0;
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t release = 0;
  uint16_t build = 0;
  bool operator==(const FirmwareIdentity&) const = default;
};

constexpr size_t firmwareIdentitySize = 18;
// Where an FX2 firmware keeps its block.
constexpr uint16_t fx2IdentityAddress = 0x0100;

std::vector<uint8_t> identityBlock(const FirmwareIdentity& identity);
// Nothing when the bytes hold no intact block.
std::optional<FirmwareIdentity> readIdentity(const uint8_t* bytes, size_t length);

// A minimal FX2 firmware as binary Intel HEX records: the identity block at
// 0x0100, one record above 0x2FFF (for the second-stage loader) and the
// end record.
std::vector<uint8_t> fx2FirmwareImage(const FirmwareIdentity& identity);

}  // namespace Zorvan::Test::UsbSim
