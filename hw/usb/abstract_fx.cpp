/*
 * Builds typed register and I2C access on the controller's raw byte transfers. A write turns its
 * integer into an array of the exact width with toBytes and hands it to writeRegister or i2cWrite;
 * a read lets the raw transfer fill an array and folds that back with fromBytes. FPGA registers
 * are taken as little-endian, while the I2C accessors with BE in their name pass kBig. Nothing
 * here locks the mutex, which is left to the derived classes' transfers.
 */
#include "usb/abstract_fx.h"

#include <algorithm>
#include <array>

namespace Zorvan {
namespace {

constexpr bool kBig = true;
constexpr bool kLittle = false;

// Folds from the most significant byte down, so the order only decides which end is read first:
// little-endian 34 12 is taken as 12, then 34, and gives 0x1234. With N above 4 the leading bytes
// would be shifted out.
template <size_t N>
uint32_t fromBytes(const std::array<uint8_t, N>& bytes, bool bigEndian) {
  uint32_t value = 0;
  for (size_t i = 0; i < N; ++i)
    value = value << 8 | bytes[bigEndian ? i : N - 1 - i];
  return value;
}

// The inverse of fromBytes: byte i, counted from the lowest, lands at index i, or at N - 1 - i
// when big-endian. Bits above N bytes are dropped.
template <size_t N>
std::array<uint8_t, N> toBytes(uint32_t value, bool bigEndian) {
  std::array<uint8_t, N> bytes{};
  for (size_t i = 0; i < N; ++i)
    bytes[bigEndian ? N - 1 - i : i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

// The register byte, then the value's N bytes.
template <size_t N>
std::array<uint8_t, N + 1> registerAndValue(uint8_t reg, uint32_t value, bool bigEndian) {
  // The order applies to the value alone, the register byte stays in front: register 0x05 with
  // 0x1234 becomes 05 12 34 big-endian and 05 34 12 little-endian.
  std::array<uint8_t, N + 1> bytes{reg};
  const auto valueBytes = toBytes<N>(value, bigEndian);
  std::copy(valueBytes.begin(), valueBytes.end(), bytes.begin() + 1);
  return bytes;
}

template <size_t N>
std::array<uint8_t, N> readRegisterBytes(AbstractFX& fx, uint16_t reg) {
  // Zeroed first, so a transfer that returns without filling the buffer yields zeros and not
  // indeterminate bytes.
  std::array<uint8_t, N> bytes{};
  fx.readRegister(reg, bytes.data(), N);
  return bytes;
}

template <size_t N>
std::array<uint8_t, N> i2cReadBytes(AbstractFX& fx, uint8_t device) {
  std::array<uint8_t, N> bytes{};
  fx.i2cRead(device, bytes.data(), N, true);
  return bytes;
}

template <size_t N>
void i2cWriteBytes(AbstractFX& fx, uint8_t device, const std::array<uint8_t, N>& bytes) {
  fx.i2cWrite(device, bytes.data(), N, true);
}

template <size_t N>
std::array<uint8_t, N> i2cReadRegisterBytes(AbstractFX& fx, uint8_t device, uint8_t reg) {
  std::array<uint8_t, N> bytes{};
  // Goes through the virtual i2cWriteRead, so a derived class that overrides it also changes how
  // the typed register reads run on the bus.
  fx.i2cWriteRead(device, &reg, 1, bytes.data(), N);
  return bytes;
}

}  // namespace

AbstractFX::AbstractFX(std::shared_ptr<USBIO> usbio) : usbio(std::move(usbio)) {}

AbstractFX::~AbstractFX() = default;

void AbstractFX::i2cWriteRead(uint8_t device, const void* writeData, uint32_t writeLength,
                              void* readBuffer, uint32_t readLength) {
  // If the write throws, the read is not tried and readBuffer stays untouched.
  i2cWrite(device, writeData, writeLength, true);
  i2cRead(device, readBuffer, readLength, true);
}

void AbstractFX::checkFirmwareVersion(const Version& required) const {
  if (!isFirmwareVersionCompatible(required))
    throw EInvalidFirmwareVersion(required, firmwareVersion);
}

bool AbstractFX::isFirmwareVersionCompatible(const Version& required) const {
  // The required version must come first, as the release test is one-sided: with equal major and
  // minor, release 5 satisfies a required 3, but swapped it would be refused.
  return isVersionCompatible(required, firmwareVersion);
}

void AbstractFX::loadFpgaImage(const CompressedImage& image) {
  const std::vector<uint8_t> bytes = inflateImage(image);
  // data() of an empty vector need not be null, so null is passed explicitly. The bytes die when
  // this function returns; upload must be done with them by then.
  upload(bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size()));
}

uint8_t AbstractFX::readRegisterU8(uint16_t reg) {
  return static_cast<uint8_t>(fromBytes(readRegisterBytes<1>(*this, reg), kLittle));
}

uint16_t AbstractFX::readRegisterU16(uint16_t reg) {
  return static_cast<uint16_t>(fromBytes(readRegisterBytes<2>(*this, reg), kLittle));
}

uint32_t AbstractFX::readRegisterU24(uint16_t reg) {
  // Three bytes leave the top byte of the result zero, so the largest value is 0xFFFFFF.
  return fromBytes(readRegisterBytes<3>(*this, reg), kLittle);
}

uint32_t AbstractFX::readRegisterU32(uint16_t reg) {
  return fromBytes(readRegisterBytes<4>(*this, reg), kLittle);
}

void AbstractFX::writeRegisterU8(uint16_t reg, uint8_t value) {
  const auto bytes = toBytes<1>(value, kLittle);
  writeRegister(reg, bytes.data(), bytes.size());
}

void AbstractFX::writeRegisterU16(uint16_t reg, uint16_t value) {
  const auto bytes = toBytes<2>(value, kLittle);
  writeRegister(reg, bytes.data(), bytes.size());
}

void AbstractFX::writeRegisterU32(uint16_t reg, uint32_t value) {
  const auto bytes = toBytes<4>(value, kLittle);
  writeRegister(reg, bytes.data(), bytes.size());
}

uint8_t AbstractFX::i2cReadU8(uint8_t device) {
  return static_cast<uint8_t>(fromBytes(i2cReadBytes<1>(*this, device), kLittle));
}

uint16_t AbstractFX::i2cReadU16BE(uint8_t device) {
  // Bytes 01 80 give 0x0180 here, but 0x8001 in the little-endian read below.
  return static_cast<uint16_t>(fromBytes(i2cReadBytes<2>(*this, device), kBig));
}

uint16_t AbstractFX::i2cReadU16(uint8_t device) {
  return static_cast<uint16_t>(fromBytes(i2cReadBytes<2>(*this, device), kLittle));
}

void AbstractFX::i2cWriteU8(uint8_t device, uint8_t value) {
  i2cWriteBytes(*this, device, toBytes<1>(value, kLittle));
}

void AbstractFX::i2cWriteU16BE(uint8_t device, uint16_t value) {
  i2cWriteBytes(*this, device, toBytes<2>(value, kBig));
}

void AbstractFX::i2cWriteU16(uint8_t device, uint16_t value) {
  i2cWriteBytes(*this, device, toBytes<2>(value, kLittle));
}

void AbstractFX::i2cWriteRegisterU8(uint8_t device, uint8_t reg, uint8_t value) {
  i2cWriteBytes(*this, device, registerAndValue<1>(reg, value, kLittle));
}

void AbstractFX::i2cWriteRegisterU16BE(uint8_t device, uint8_t reg, uint16_t value) {
  i2cWriteBytes(*this, device, registerAndValue<2>(reg, value, kBig));
}

void AbstractFX::i2cWriteRegisterU16(uint8_t device, uint8_t reg, uint16_t value) {
  i2cWriteBytes(*this, device, registerAndValue<2>(reg, value, kLittle));
}

void AbstractFX::i2cWriteRegisterU32BE(uint8_t device, uint8_t reg, uint32_t value) {
  // Five bytes in one write: 0x11223344 for register 0x10 goes out as 10 11 22 33 44.
  i2cWriteBytes(*this, device, registerAndValue<4>(reg, value, kBig));
}

void AbstractFX::i2cWriteRegisterU32(uint8_t device, uint8_t reg, uint32_t value) {
  i2cWriteBytes(*this, device, registerAndValue<4>(reg, value, kLittle));
}

uint8_t AbstractFX::i2cReadRegisterU8(uint8_t device, uint8_t reg) {
  return static_cast<uint8_t>(fromBytes(i2cReadRegisterBytes<1>(*this, device, reg), kLittle));
}

uint16_t AbstractFX::i2cReadRegisterU16BE(uint8_t device, uint8_t reg) {
  return static_cast<uint16_t>(fromBytes(i2cReadRegisterBytes<2>(*this, device, reg), kBig));
}

uint16_t AbstractFX::i2cReadRegisterU16(uint8_t device, uint8_t reg) {
  return static_cast<uint16_t>(fromBytes(i2cReadRegisterBytes<2>(*this, device, reg), kLittle));
}

uint32_t AbstractFX::i2cReadRegisterU32(uint8_t device, uint8_t reg) {
  return fromBytes(i2cReadRegisterBytes<4>(*this, device, reg), kLittle);
}

}  // namespace Zorvan
