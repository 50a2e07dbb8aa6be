/*
 * Loads, compares and writes the device data block of a controller's EEPROM: a checksum, a total
 * length that counts the header, then the payload. Loading goes from the block checks through
 * decryptDeviceData to the parser, and a null result at any step means no usable data. Writing and
 * comparing share buildBlock, which stores the payload as given, without encrypting it.
 */
#include "usb/device_data/fx2_device_data.h"

#include "core/crc32_mpeg2.h"
#include "core/byte_order.h"
#include "usb/device_data/device_data_key.h"
#include "usb/device_data/parse_device_data.h"

#include <zlib.h>

#include <cstring>
#include <vector>

namespace Zorvan {

namespace {


uint32_t blockCrc(ControllerFamily family, const uint8_t* bytes, uint32_t length) {
  // The two checksums differ for the same bytes, so the family must match the block's.
  if (family == ControllerFamily::FX2) return crc32Mpeg2(bytes, length);
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes, length));
}

// The block for a payload, or nothing when it would not fit the EEPROM.
std::vector<uint8_t> buildBlock(const uint8_t* payload, uint32_t length) {
  // A null payload is fine with length 0. An empty vector can signal failure because a valid block
  // holds at least its header.
  if (!payload && length) return {};
  // Subtracting from the constant avoids a sum that could wrap for a huge length.
  if (length > kDeviceDataBlockMaxTotal - kDeviceDataBlockHeaderSize) return {};
  uint32_t total = length + kDeviceDataBlockHeaderSize;
  std::vector<uint8_t> block(total);
  writeLE32(block.data() + 4, total);
  if (length) std::memcpy(block.data() + kDeviceDataBlockHeaderSize, payload, length);
  // Computed last, since it covers the total length as well as the payload.
  writeLE32(block.data(), crc32Mpeg2(block.data() + 4, total - 4));
  return block;
}

}  // namespace

std::shared_ptr<EepromIFF> readDeviceDataFX2(const std::shared_ptr<AbstractFX>& controller) {
  return readDeviceDataBlock(controller, kDeviceDataBlockAddress, kDeviceDataBlockMaxTotal);
}

std::shared_ptr<EepromIFF> readDeviceDataBlock(const std::shared_ptr<AbstractFX>& controller,
                                               uint32_t address, uint16_t maximum) {
  if (!controller) return nullptr;
  uint8_t header[kDeviceDataBlockHeaderSize];
  if (!controller->readEeprom(address, header, sizeof header)) return nullptr;
  uint32_t total = readLE32(header + 4);
  // The lower bound keeps the subtractions below from wrapping; the upper one limits the
  // allocation and the second read.
  if (total < kDeviceDataBlockHeaderSize || total > maximum) return nullptr;
  std::vector<uint8_t> block(total);
  if (!controller->readEeprom(address, block.data(), total)) return nullptr;
  if (blockCrc(controller->family(), block.data() + 4, total - 4) != readLE32(block.data()))
    return nullptr;
  return decryptDeviceData(block.data() + kDeviceDataBlockHeaderSize, total - kDeviceDataBlockHeaderSize);
}

std::shared_ptr<EepromIFF> decryptDeviceData(const uint8_t* payload, uint32_t length) {
  if (!payload || length == 0) return nullptr;
  std::vector<uint8_t> plain(length);
  // Goes in as the room in plain; the parser then gets the length that decrypt leaves here.
  uint32_t plainLength = length;
  if (!deviceDataKey().decrypt(payload, length, plain.data(), &plainLength)) return nullptr;
  return parseDeviceData(plain.data(), plainLength);
}

// Returns stored bytes without checking the checksum or decrypting.
bool readRawDeviceData(AbstractFX& controller, uint8_t* out, uint32_t* length) {
  if (!out || !length) return false;
  uint8_t header[kDeviceDataBlockHeaderSize];
  if (!controller.readEeprom(kDeviceDataBlockAddress, header, sizeof header)) return false;
  uint32_t total = readLE32(header + 4);
  uint32_t available = total < kDeviceDataBlockHeaderSize ? 0 : total - kDeviceDataBlockHeaderSize;
  // *length enters as the room in out and leaves as the count to read: with 40 bytes stored, room
  // for 100 gives 40 and room for 16 stays 16.
  if (available < *length) *length = available;
  // Nothing stored is nothing to read, not a failure.
  if (*length == 0) return true;
  return controller.readEeprom(kDeviceDataBlockAddress + kDeviceDataBlockHeaderSize, out, *length);
}

bool compareDeviceData(AbstractFX& controller, const uint8_t* payload, uint32_t length) {
  std::vector<uint8_t> block = buildBlock(payload, length);
  if (block.empty()) return false;
  uint8_t header[kDeviceDataBlockHeaderSize];
  if (!controller.readEeprom(kDeviceDataBlockAddress, header, sizeof header)) return false;
  // Only the headers are compared, so a match means equal checksum and length; the stored payload
  // is not read.
  return std::memcmp(header, block.data(), sizeof header) == 0;
}

bool writeDeviceData(AbstractFX& controller, const uint8_t* payload, uint32_t length) {
  std::vector<uint8_t> block = buildBlock(payload, length);
  // A payload that does not fit is refused before the EEPROM is touched.
  if (block.empty()) return false;
  return controller.writeEeprom(kDeviceDataBlockAddress, block.data(), static_cast<uint32_t>(block.size()));
}

}  // namespace Zorvan
