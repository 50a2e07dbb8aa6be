/*
 * Checks, lays out and writes signed device data in a 64 KiB EEPROM image. Reading uses the cached
 * image alone: the header gives the data range, the decrypted signature must equal the data's
 * SHA-256 digest, and only then are the bytes parsed. Writing checks the new image first, moves
 * the cached layout to the new data length, stores the data and then the header, and reads both
 * back. Later steps take their offsets from the cache, so it has to match the controller before a
 * write starts.
 */
#include "usb/device_data/fx3_signed_data.h"

#include "core/byte_order.h"
#include "usb/device_data/device_data_key.h"
#include "usb/device_data/parse_device_data.h"

#include <zorvan/core.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace Zorvan {

namespace {

constexpr uint32_t kDigestSize = 32;
constexpr uint32_t kExtraBlockSize = 32;


// The sum cannot wrap, because the offsets and lengths passed here come from 16-bit fields or are
// 32.
bool rangeInside(uint32_t offset, uint32_t length) { return offset + length <= kEepromImageSize; }

// The layout for data of the given length; the signature is the current one.
std::optional<DeviceDataHeader> layoutFor(const DeviceDataHeader& current, uint32_t dataLength) {
  if (dataLength > kMaxSignedDataLength) return std::nullopt;
  // An extraLength of 0xFFFF means there is no extra block to carry over; otherwise its 32 bytes
  // must lie inside the image, since applyLayout copies them.
  if (current.extraLength != 0xFFFF && !rangeInside(current.extraOffset, kExtraBlockSize))
    return std::nullopt;
  DeviceDataHeader layout;
  layout.headerSize = kDeviceDataHeaderSize;
  layout.reserved = 0;
  layout.imageSize = kEepromImageSize;
  // Data sits as near the end of the image as a 128-byte boundary allows: for 1000 bytes, 65536 -
  // 1000 = 64536 is rounded down to 64512.
  layout.dataOffset = static_cast<uint16_t>(-dataLength & 0xFF80);
  layout.dataLength = static_cast<uint16_t>(dataLength);
  layout.signature = current.signature;
  // The extra block goes on a 128-byte boundary below the data: 64512 - 32 = 64480 becomes 64384.
  // At the maximum length, 65152, the data starts at 384 and this block at 256, still past the
  // header's end at 208.
  layout.extraOffset = static_cast<uint16_t>((layout.dataOffset - kExtraBlockSize) & 0xFF80);
  layout.extraLength = kExtraBlockSize;
  return layout;
}

bool writeCached(AbstractFX& controller, EepromImage& cache, uint32_t address, const uint8_t* data,
                 uint32_t length) {
  if (length == 0) return true;
  if (!controller.writeEeprom(address, data, length)) return false;
  // The cache changes only after the controller accepts the write, so a failure leaves the old
  // bytes in it.
  std::memcpy(cache.bytes.data() + address, data, length);
  return true;
}

// Steps the layout, writing the whole image only when the layout changes.
bool applyLayout(AbstractFX& controller, EepromImage& cache, const DeviceDataHeader& layout) {
  DeviceDataHeader current = cache.header();
  if (layout == current) return true;
  // A move keeps the first 128 bytes and the extra block; everything else but the new header
  // becomes 0xFF, the old data included.
  std::vector<uint8_t> image(kEepromImageSize, 0xFF);
  std::memcpy(image.data(), cache.bytes.data(), kDeviceDataHeaderOffset);
  layout.write(image.data() + kDeviceDataHeaderOffset);
  if (current.extraLength != 0xFFFF)
    std::memcpy(image.data() + layout.extraOffset, cache.bytes.data() + current.extraOffset, kExtraBlockSize);
  return writeCached(controller, cache, 0, image.data(), kEepromImageSize);
}

bool readBackEquals(AbstractFX& controller, const EepromImage& cache, uint32_t address, uint32_t length) {
  if (length == 0) return true;
  std::vector<uint8_t> back(length);
  return controller.readEeprom(address, back.data(), length) &&
         std::memcmp(back.data(), cache.bytes.data() + address, length) == 0;
}

}  // namespace

DeviceDataHeader DeviceDataHeader::read(const uint8_t* p) {
  DeviceDataHeader h;
  h.headerSize = readLE16(p);
  h.reserved = readLE16(p + 2);
  h.imageSize = readLE32(p + 4);
  h.dataOffset = readLE16(p + 8);
  h.dataLength = readLE16(p + 10);
  std::memcpy(h.signature.data(), p + 12, kSignatureSize);
  h.extraOffset = readLE16(p + 76);
  h.extraLength = readLE16(p + 78);
  return h;
}

void DeviceDataHeader::write(uint8_t* p) const {
  writeLE16(p, headerSize);
  writeLE16(p + 2, reserved);
  writeLE32(p + 4, imageSize);
  writeLE16(p + 8, dataOffset);
  writeLE16(p + 10, dataLength);
  std::memcpy(p + 12, signature.data(), kSignatureSize);
  writeLE16(p + 76, extraOffset);
  writeLE16(p + 78, extraLength);
}

// A cache that was never filled fails checkSignedImage, since 65535 + 65535 lies outside the
// image.
EepromImage::EepromImage() { bytes.fill(0xFF); }

std::shared_ptr<EepromIFF> checkSignedImage(const EepromImage& image) {
  DeviceDataHeader header = image.header();
  if (!rangeInside(header.dataOffset, header.dataLength)) return nullptr;
  uint8_t decrypted[kDigestSize];
  uint32_t decryptedLength = kDigestSize;
  bool signatureRead =
      deviceDataKey().decrypt(header.signature.data(), kSignatureSize, decrypted, &decryptedLength);
  uint8_t digest[kDigestSize];
  const uint8_t* data = image.bytes.data() + header.dataOffset;
  zorvan_core_hash_sha256(data, header.dataLength, digest);
  // The buffer is compared only after a successful decryption to exactly 32 bytes, as it is
  // uninitialized before that.
  if (!signatureRead || decryptedLength != kDigestSize || std::memcmp(decrypted, digest, kDigestSize) != 0)
    return nullptr;
  return parseDeviceData(data, header.dataLength);
}

std::shared_ptr<EepromIFF> readSignedDeviceData(const EepromImage& cache) { return checkSignedImage(cache); }

std::shared_ptr<EepromIFF> verifySignedImage(const uint8_t* bytes, uint32_t size) {
  if (!bytes || size != kEepromImageSize) return nullptr;
  auto image = std::make_unique<EepromImage>();
  std::memcpy(image->bytes.data(), bytes, kEepromImageSize);
  return checkSignedImage(*image);
}

bool isSameSignature(const EepromImage& cache, const uint8_t* bytes, uint32_t size) {
  if (!bytes || size != kEepromImageSize) return false;
  return std::memcmp(bytes + kDeviceDataHeaderOffset + 12, cache.bytes.data() + kDeviceDataHeaderOffset + 12,
                     kSignatureSize) == 0;
}

bool prepareDeviceDataLayout(AbstractFX& controller, EepromImage& cache, uint32_t dataLength) {
  std::optional<DeviceDataHeader> layout = layoutFor(cache.header(), dataLength);
  return layout && applyLayout(controller, cache, *layout);
}

bool writeSignedImage(AbstractFX& controller, EepromImage& cache, const uint8_t* bytes, uint32_t size) {
  if (!bytes || size != kEepromImageSize) return false;
  auto image = std::make_unique<EepromImage>();
  std::memcpy(image->bytes.data(), bytes, kEepromImageSize);
  DeviceDataHeader incoming = image->header();
  std::optional<DeviceDataHeader> layout = layoutFor(cache.header(), incoming.dataLength);
  if (!layout || !checkSignedImage(*image)) return false;
  // Each header field but the signature must equal what layoutFor computes, because the incoming
  // header is later stored as it came.
  DeviceDataHeader expected = *layout;
  expected.signature = incoming.signature;
  if (!(expected == incoming)) return false;
  if (!applyLayout(controller, cache, *layout)) return false;
  DeviceDataHeader now = cache.header();
  // Data goes before the header, so the new signature is stored only once the bytes it covers are
  // in place.
  if (!writeCached(controller, cache, now.dataOffset, image->bytes.data() + now.dataOffset, now.dataLength))
    return false;
  if (!writeCached(controller, cache, kDeviceDataHeaderOffset, image->bytes.data() + kDeviceDataHeaderOffset,
                   kDeviceDataHeaderSize))
    return false;
  return readBackEquals(controller, cache, kDeviceDataHeaderOffset, kDeviceDataHeaderSize) &&
         readBackEquals(controller, cache, now.dataOffset, now.dataLength);
}

}  // namespace Zorvan
