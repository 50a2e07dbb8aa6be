/*
 * Writes and checks the identity block by which a simulated controller knows its firmware, and
 * wraps it in a small FX2 image. identityBlock and readIdentity mirror each other: both rely on
 * the same magic, field offsets and checksummed length, so a change to one needs the same change
 * in the other.
 */
#include "usbsim/firmware_identity.h"

#include <zlib.h>

#include <cstring>

namespace Zorvan::Test::UsbSim {
namespace {

constexpr char g_magic[4] = {'Z', 'V', 'F', 'W'};
// Magic, family, variant and four 16-bit parts: 4 + 1 + 1 + 8. It is also the offset of the CRC.
constexpr size_t g_checkedBytes = 14;

void putLittleEndian(std::vector<uint8_t>& bytes, uint32_t value, size_t count) {
  for (size_t i = 0; i < count; ++i)
    bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t littleEndian(const uint8_t* bytes, size_t count) {
  uint32_t value = 0;
  // Runs from the last byte down, so that the first ends up lowest: 34 12 gives 0x1234.
  for (size_t i = count; i-- > 0;)
    value = value << 8 | bytes[i];
  return value;
}

// count, address (big-endian), type, data, two's-complement checksum.
void appendRecord(std::vector<uint8_t>& image, uint16_t address, uint8_t type,
                  const std::vector<uint8_t>& data) {
  // The count is a single byte, so data may hold at most 255 bytes.
  std::vector<uint8_t> record{static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                              static_cast<uint8_t>(address), type};
  record.insert(record.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (const uint8_t byte : record)
    sum = static_cast<uint8_t>(sum + byte);
  // Makes all bytes of the record add up to 0 modulo 256: the end record 00 00 00 01 gets 0xFF.
  record.push_back(static_cast<uint8_t>(-sum));
  image.insert(image.end(), record.begin(), record.end());
}

}  // namespace

std::vector<uint8_t> identityBlock(const FirmwareIdentity& identity) {
  std::vector<uint8_t> block(std::begin(g_magic), std::end(g_magic));
  block.push_back(identity.family);
  block.push_back(identity.variant);
  for (const uint16_t part : {identity.major, identity.minor, identity.release, identity.build})
    putLittleEndian(block, part, 2);
  putLittleEndian(block, static_cast<uint32_t>(crc32(0, block.data(), g_checkedBytes)), 4);
  return block;
}

std::optional<FirmwareIdentity> readIdentity(const uint8_t* bytes, size_t length) {
  // The length is tested first, so that neither comparison reads beyond a short buffer.
  if (length < firmwareIdentitySize || std::memcmp(bytes, g_magic, sizeof g_magic) != 0 ||
      littleEndian(bytes + g_checkedBytes, 4) != crc32(0, bytes, g_checkedBytes))
    return std::nullopt;
  return FirmwareIdentity{bytes[4], bytes[5], static_cast<uint16_t>(littleEndian(bytes + 6, 2)),
                          static_cast<uint16_t>(littleEndian(bytes + 8, 2)),
                          static_cast<uint16_t>(littleEndian(bytes + 10, 2)),
                          static_cast<uint16_t>(littleEndian(bytes + 12, 2))};
}

std::vector<uint8_t> fx2FirmwareImage(const FirmwareIdentity& identity) {
  std::vector<uint8_t> image;
  // 02 is the 8051's long jump, here to 0x0120; the block fills 0x0100 to 0x0111.
  appendRecord(image, 0x0000, 0, {0x02, 0x01, 0x20});  // a jump past the block
  appendRecord(image, fx2IdentityAddress, 0, identityBlock(identity));
  appendRecord(image, 0x3000, 0, {0xA5, 0x5A, 0xC3, 0x3C});
  appendRecord(image, 0x0000, 1, {});
  return image;
}

}  // namespace Zorvan::Test::UsbSim
