#pragma once

#include "core/eeprom_iff.h"
#include "usb/abstract_fx.h"

#include <array>
#include <cstdint>
#include <memory>

namespace Zorvan {

constexpr uint32_t kEepromImageSize = 65536;
constexpr uint32_t kDeviceDataHeaderOffset = 128;
constexpr uint32_t kDeviceDataHeaderSize = 80;
constexpr uint32_t kSignatureSize = 64;
// Above this the data would reach the header.
constexpr uint32_t kMaxSignedDataLength = 65152;

// The 80-byte header ahead of the signed device data of an FX3 EEPROM image
// (all little-endian in the image).
struct DeviceDataHeader {
  uint16_t headerSize = 0xFFFF;
  uint16_t reserved = 0;
  uint32_t imageSize = 0;
  uint16_t dataOffset = 0;
  uint16_t dataLength = 0;
  std::array<uint8_t, kSignatureSize> signature{};
  uint16_t extraOffset = 0;
  uint16_t extraLength = 0xFFFF;

  static DeviceDataHeader read(const uint8_t* bytes);
  void write(uint8_t* bytes) const;
  bool operator==(const DeviceDataHeader&) const = default;
};

// A copy of a controller's 64 KiB EEPROM, 0xFF where never read or written,
// with its header at offset 128.
struct EepromImage {
  EepromImage();
  std::array<uint8_t, kEepromImageSize> bytes;
  DeviceDataHeader header() const { return DeviceDataHeader::read(bytes.data() + kDeviceDataHeaderOffset); }
};

// The chunk tree of a correctly signed image, else empty.
std::shared_ptr<EepromIFF> checkSignedImage(const EepromImage& image);
std::shared_ptr<EepromIFF> readSignedDeviceData(const EepromImage& cache);
std::shared_ptr<EepromIFF> verifySignedImage(const uint8_t* bytes, uint32_t size);
bool isSameSignature(const EepromImage& cache, const uint8_t* bytes, uint32_t size);
// Rewrites the EEPROM with a new signed image; each successful write also
// goes into the cache. False, with nothing written, for an image that is not
// correctly signed, whose header does not match the layout, or whose data
// would not fit.
bool writeSignedImage(AbstractFX& controller, EepromImage& cache, const uint8_t* bytes, uint32_t size);
bool prepareDeviceDataLayout(AbstractFX& controller, EepromImage& cache, uint32_t dataLength);

}  // namespace Zorvan
