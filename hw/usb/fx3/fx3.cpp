/*
 * Drives an FX3 controller through vendor requests on the control pipe and packets on the bulk
 * endpoints. The constructor brings the link up, reads the firmware version and fills the EEPROM
 * cache; writeEeprom updates that cache and the signed-data methods at the end work from it.
 * Transactions of several requests, such as upload or writeEeprom, hold the controller mutex from
 * first to last, so the helpers they call take no lock themselves.
 */
#include "usb/fx3/fx3.h"

#include "core/byte_order.h"
#include "usb/checked_integer.h"
#include "usb/fx2.h"
#include "usb/open_errors.h"
#include "usb/usb_wait.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace Zorvan {
namespace {

constexpr uint8_t kFx3Version = 0xB0;
constexpr uint8_t kFx3B1 = 0xB1;
constexpr uint8_t kFx3B2 = 0xB2;
constexpr uint8_t kFx3ConfigStatus = 0xB3;
constexpr uint8_t kFx3ConfigLength = 0xB4;
constexpr uint8_t kFx3ConfigStart = 0xB5;
constexpr uint8_t kFx3Eeprom = 0xB6;
constexpr uint8_t kFx3I2C = 0xB7;
constexpr uint8_t kFx3B8 = 0xB8;
constexpr uint8_t kFx3B9 = 0xB9;
constexpr uint8_t kFx3BA = 0xBA;
constexpr uint8_t kFx3SetI2cClock = 0xBB;
constexpr uint8_t kFx3GetI2cClock = 0xBC;
constexpr uint8_t kFx3BD = 0xBD;
constexpr uint8_t kFx3I2cStatus = 0xBE;

constexpr uint8_t kFx3ReadyForData = 0x02;
constexpr uint8_t kFx3DataReceived = 0x04;
constexpr uint8_t kFx3ConfigDone = 0x20;
// The first read runs from address 0 to the end of the device-data header, because that header
// says where the other two blocks lie.
constexpr uint32_t kFx3HeaderEnd = kDeviceDataHeaderOffset + kDeviceDataHeaderSize;
constexpr double kFx3EepromClock = 400000.0;
constexpr int kFx3WriteAttempts = 4;

// Only the low 16 bits of the address count, as in the 16-bit index of the request. The sum is
// formed in 64 bits, so a huge length cannot wrap around and pass. With the 64 KiB image, address
// 0xFFF0 takes 16 bytes but not 17.
bool fx3RangeFits(uint32_t address, uint32_t length) {
  return uint64_t{address & 0xFFFF} + length <= kEepromImageSize;
}

}  // namespace

FX3::FX3(std::shared_ptr<USBIO> io) : AbstractFX(std::move(io)) {
  requestBA(0);
  try {
    usbio->enablePipe(eventEndpoint);
  } catch (const std::exception&) {
    throw EInitializationErrorEventPipeEnableFailed();
  }
  firmwareVersion = readFirmwareVersion();
  setI2cClock(1000000.0);
  // Bytes outside the ranges read below stay 0xFF, as erased memory reads, so the cache is not a
  // full copy of the EEPROM.
  cache->bytes.fill(0xFF);
  if (!readEeprom(0, cache->bytes.data(), kFx3HeaderEnd))
    throw EInvalidEeprom("Failed to read EEPROM!");
  const DeviceDataHeader header = cache->header();
  // Two erased bytes read as 0xFFFF, which marks a header that was not written. The offsets after
  // it would be meaningless.
  if (header.headerSize == 0xFFFF)
    throw EInvalidEeprom("Invalid EEPROM header!");
  // An extraLength of 0xFFFF means there is no extra block, which is allowed; the device data
  // itself is required.
  if (header.extraLength < 0xFFFF)
    readCacheRange(header.extraOffset, header.extraLength);
  readCacheRange(header.dataOffset, header.dataLength);
}

FX3::~FX3() {
  try {
    requestBA(1);
    usbio->disablePipe();
  } catch (const std::exception&) {
  }
}

// A length of 0 also ends in the exception, since readEeprom treats an empty range as a failure.
void FX3::readCacheRange(uint32_t address, uint32_t length) {
  // readEeprom refuses a range past the image, so the cache is never
  // written outside itself whatever the header claims.
  if (!readEeprom(address, cache->bytes.data() + (address & 0xFFFF), length))
    throw EInvalidEeprom("Failed to read EEPROM!");
}

void FX3::vendorOut(uint8_t request, uint16_t value, uint16_t index, void* data,
                    uint32_t length) {
  usbio->controlOutVendor(request, value, index, data, length);
}

void FX3::vendorIn(uint8_t request, uint16_t value, uint16_t index, void* data, uint32_t length) {
  usbio->controlInVendor(request, value, index, data, length);
}

Version FX3::readFirmwareVersion() {
  uint8_t bytes[8] = {};
  {
    std::lock_guard lock(mutex);
    vendorIn(kFx3Version, 0, 0, bytes, sizeof bytes);
  }
  // The reply holds four little-endian words in the reverse of the order Version takes them: 04 00
  // 03 00 02 00 01 00 becomes Version(1, 2, 3, 4).
  return Version(readLE16(bytes + 6), readLE16(bytes + 4), readLE16(bytes + 2), readLE16(bytes));
}

void FX3::requestB1() {
  std::lock_guard lock(mutex);
  vendorOut(kFx3B1, 0, 0, nullptr, 0);
}

void FX3::requestB2() {
  std::lock_guard lock(mutex);
  vendorOut(kFx3B2, 0, 0, nullptr, 0);
}

void FX3::requestB8() {
  std::lock_guard lock(mutex);
  vendorOut(kFx3B8, 0, 0, nullptr, 0);
}

void FX3::requestB9() {
  std::lock_guard lock(mutex);
  vendorOut(kFx3B9, 0, 0, nullptr, 0);
}

void FX3::requestBA(uint8_t value) {
  std::lock_guard lock(mutex);
  vendorOut(kFx3BA, value, 0, nullptr, 0);
}

void FX3::requestBD() {
  std::lock_guard lock(mutex);
  vendorOut(kFx3BD, 0, 0, nullptr, 0);
}

void FX3::setI2cClock(double hertz) { setI2cClockUnlocked(hertz); }

double FX3::getI2cClock() { return getI2cClockUnlocked(); }

void FX3::setI2cClockUnlocked(double hertz) {
  uint8_t bytes[4];
  // The clock travels as a 32-bit little-endian integer: 400000.0 is sent as 80 1A 06 00.
  writeLE32(bytes, checkedInteger<uint32_t>(hertz));
  vendorOut(kFx3SetI2cClock, 0, 0, bytes, sizeof bytes);
}

double FX3::getI2cClockUnlocked() {
  uint8_t bytes[4] = {};
  vendorIn(kFx3GetI2cClock, 0, 0, bytes, sizeof bytes);
  return readLE32(bytes);
}

// Asks for the status byte until the given bit is set, ignoring the other bits. It gives up after
// 300 polls with a wait of 1 ms after each, so a step that never finishes ends in an exception; a
// failing request ends the polling at once.
void FX3::pollUploadStatus(uint8_t bit) {
  for (int poll = 0; poll < uploadPolls; ++poll) {
    uint8_t status = 0;
    vendorIn(kFx3ConfigStatus, 0, 0, &status, 1);
    if (status & bit)
      return;
    usbWait(std::chrono::milliseconds(1));
  }
  throw std::runtime_error("Timeout");
}

// The order is a handshake: announce the length, wait until data is wanted, send it, wait for its
// receipt, start the configuration and wait for its end. The lock spans all of it, because
// register packets use the same command endpoint and must not land inside the image.
void FX3::upload(const uint8_t* data, uint32_t size) {
  std::lock_guard lock(mutex);
  uint8_t length[4];
  writeLE32(length, size);
  vendorOut(kFx3ConfigLength, 0, 0, length, sizeof length);
  pollUploadStatus(kFx3ReadyForData);
  // An empty image skips the bulk transfer but still goes through the handshake.
  if (size != 0)
    usbio->bulkWrite(commandEndpoint, data, size);
  pollUploadStatus(kFx3DataReceived);
  vendorOut(kFx3ConfigStart, 0, 0, nullptr, 0);
  pollUploadStatus(kFx3ConfigDone);
}

void FX3::readRegister(uint16_t reg, void* buffer, uint32_t length) {
  // Register and length each travel in a single byte of the packet, so 255 is the largest value
  // for either.
  if (reg >= registerLimit)
    throw std::logic_error("Address out of range");
  if (length >= registerLimit)
    throw std::logic_error("Size too big");
  std::vector<uint8_t> packet(32, 0);
  packet[0] = 'r';
  packet[1] = static_cast<uint8_t>(reg);
  packet[2] = static_cast<uint8_t>(length);
  packet[3] = length >= 2 ? 1 : 0;
  // Replies come in whole 4-byte words: a length of 5 gives (5 + 3) & ~3 = 8, while 4 stays 4.
  const uint32_t rounded = (length + 3) & ~3u;
  // Request and reply must stay together under one lock, or another thread's read could pick up
  // this reply.
  std::lock_guard lock(mutex);
  usbio->bulkWrite(commandEndpoint, packet.data(), packet.size());
  if (rounded == 0)
    return;
  if (rounded == length) {
    usbio->bulkRead(replyEndpoint, buffer, length);
    return;
  }
  // A direct read would write up to three padding bytes past the end of the caller's buffer, so an
  // unaligned reply goes through one of its own.
  std::vector<uint8_t> reply(rounded);
  usbio->bulkRead(replyEndpoint, reply.data(), rounded);
  std::memcpy(buffer, reply.data(), length);
}

void FX3::writeRegister(uint16_t reg, const void* data, uint32_t length) {
  if (reg >= registerLimit)
    throw std::logic_error("Address out of range");
  if (length >= registerLimit)
    throw std::logic_error("data size too big");
  // Four header bytes precede the data, and the unused tail stays zero. Two data bytes make 6,
  // raised to 32; thirty make 34, rounded up to 36.
  std::vector<uint8_t> packet(commandPacketSize(4 + length), 0);
  packet[0] = 'w';
  packet[1] = static_cast<uint8_t>(reg);
  packet[2] = static_cast<uint8_t>(length);
  packet[3] = length >= 2 ? 1 : 0;
  if (length != 0)
    std::memcpy(packet.data() + 4, data, length);
  std::lock_guard lock(mutex);
  usbio->bulkWrite(commandEndpoint, packet.data(), packet.size());
}

uint32_t FX3::commandPacketSize(uint32_t length) {
  return (std::max<uint32_t>(32, length) + 3) & ~3u;
}

bool FX3::readEeprom(uint32_t address, void* buffer, uint32_t length) {
  if (buffer == nullptr || length == 0 || !fx3RangeFits(address, length))
    return false;
  std::lock_guard lock(mutex);
  return readEepromUnlocked(address, static_cast<uint8_t*>(buffer), length);
}

// Reads in pieces of at most 2048 bytes: 5000 bytes take requests of 2048, 2048 and 904. After a
// failure the buffer may hold the earlier pieces, so its content counts only when the result is
// true.
bool FX3::readEepromUnlocked(uint32_t address, uint8_t* buffer, uint32_t length) {
  try {
    for (uint32_t done = 0; done < length; done += eepromPiece) {
      const uint32_t piece = std::min(eepromPiece, length - done);
      vendorIn(kFx3Eeprom, eepromDevice, static_cast<uint16_t>(address + done), buffer + done,
               piece);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A false result does not mean that nothing changed: pieces before the failing one are already in
// the EEPROM and in the cache.
bool FX3::writeEeprom(uint32_t address, const void* data, uint32_t length) {
  if (data == nullptr || length == 0 || !fx3RangeFits(address, length))
    return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::lock_guard lock(mutex);
  try {
    // The clock in use is read before it is lowered to 400 kHz, so that a completed write can put
    // it back.
    const double clock = getI2cClockUnlocked();
    setI2cClockUnlocked(kFx3EepromClock);
    for (uint32_t done = 0; done < length; done += eepromPiece) {
      const uint32_t piece = std::min(eepromPiece, length - done);
      if (!writeEepromPiece(address + done, bytes + done, piece))
        return false;
    }
    setI2cClockUnlocked(clock);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Only a mismatch leads to another attempt; a USB error leaves the loop as an exception, which
// writeEeprom turns into false. The caller has checked the range, so the copy into the cache stays
// inside it.
bool FX3::writeEepromPiece(uint32_t address, const uint8_t* data, uint32_t length) {
  const uint16_t at = static_cast<uint16_t>(address);
  std::vector<uint8_t> back(length);
  for (int attempt = 0; attempt < kFx3WriteAttempts; ++attempt) {
    vendorOut(kFx3Eeprom, eepromDevice, at, const_cast<uint8_t*>(data), length);
    // Clearing the buffer keeps bytes read by the previous attempt from passing for a fresh
    // answer.
    std::fill(back.begin(), back.end(), 0);
    vendorIn(kFx3Eeprom, eepromDevice, at, back.data(), length);
    if (std::memcmp(back.data(), data, length) == 0) {
      std::memcpy(cache->bytes.data() + at, data, length);
      return true;
    }
  }
  return false;
}

// The check for stop stands outside the try block, so a wrong call surfaces as logic_error and is
// not mistaken for a bus error. The device address is cut to its 7 bits and sent as the request's
// index.
void FX3::i2cReadUnlocked(uint8_t device, void* buffer, uint32_t length, bool stop) {
  if (!stop)
    throw std::logic_error("Not supported");
  try {
    vendorIn(kFx3I2C, 0, device & 0x7F, buffer, length);
  } catch (const std::exception&) {
    throw I2CUnknownError();
  }
}

void FX3::i2cWriteUnlocked(uint8_t device, const void* data, uint32_t length, bool stop) {
  if (!stop)
    throw std::logic_error("Not supported");
  uint8_t status[4] = {};
  try {
    vendorOut(kFx3I2C, 0, device & 0x7F, const_cast<void*>(data), length);
    // A vendor request that went through does not yet prove that the I2C device took the data. The
    // result is fetched separately as a 32-bit word, and any value but 0 counts as a failure.
    vendorIn(kFx3I2cStatus, 0, 0, status, sizeof status);
  } catch (const std::exception&) {
    throw I2CUnknownError();
  }
  if (readLE32(status) != 0)
    throw I2CUnknownError();
}

void FX3::i2cRead(uint8_t device, void* buffer, uint32_t length, bool stop) {
  std::lock_guard lock(mutex);
  i2cReadUnlocked(device, buffer, length, stop);
}

void FX3::i2cWrite(uint8_t device, const void* data, uint32_t length, bool stop) {
  std::lock_guard lock(mutex);
  i2cWriteUnlocked(device, data, length, stop);
}

// Both halves are complete transactions with their own stop, and a failed write throws before the
// read is tried.
void FX3::i2cWriteRead(uint8_t device, const void* writeData, uint32_t writeLength,
                       void* readBuffer, uint32_t readLength) {
  std::lock_guard lock(mutex);
  i2cWriteUnlocked(device, writeData, writeLength, true);
  i2cReadUnlocked(device, readBuffer, readLength, true);
}

// The lock covers this one transfer only. A caller that must keep a write and its reply together
// needs one lock around writeBulk and readBulk instead.
bool FX3::writeBulkLocked(const void* data, uint32_t size) {
  std::lock_guard lock(mutex);
  return writeBulk(data, size);
}

bool FX3::readBulkLocked(void* buffer, uint32_t size) {
  std::lock_guard lock(mutex);
  return readBulk(buffer, size);
}

bool FX3::writeBulk(const void* data, uint32_t size) {
  try {
    usbio->bulkWrite(commandEndpoint, data, size);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool FX3::readBulk(void* buffer, uint32_t size) {
  try {
    usbio->bulkRead(replyEndpoint, buffer, size);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// After four fixed bytes comes second, then first, each low byte first: first 0x1234 and second
// 0x5678 end the record with 78 56 34 12.
bool FX3::writeBootHeader(uint16_t first, uint16_t second) {
  const uint8_t record[8] = {0x43,
                             0x59,
                             0x0C,
                             0xB2,
                             static_cast<uint8_t>(second),
                             static_cast<uint8_t>(second >> 8),
                             static_cast<uint8_t>(first),
                             static_cast<uint8_t>(first >> 8)};
  return writeEeprom(0, record, sizeof record);
}

bool FX3::clearBootHeader() {
  const uint8_t record[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  return writeEeprom(0, record, sizeof record);
}

// The Zorvan:: prefix is required here and in the methods below: inside the class the plain name
// finds the member, not the free function.
std::shared_ptr<EepromIFF> FX3::checkSignedImage(const EepromImage& image) {
  return Zorvan::checkSignedImage(image);
}

std::shared_ptr<EepromIFF> FX3::verifySignedImage(const uint8_t* bytes, uint32_t size) {
  return Zorvan::verifySignedImage(bytes, size);
}

std::shared_ptr<EepromIFF> FX3::readSignedDeviceData() const {
  return Zorvan::readSignedDeviceData(*cache);
}

bool FX3::isSameSignature(const uint8_t* bytes, uint32_t size) const {
  return Zorvan::isSameSignature(*cache, bytes, size);
}

bool FX3::writeSignedImage(const uint8_t* bytes, uint32_t size) {
  return Zorvan::writeSignedImage(*this, *cache, bytes, size);
}

bool FX3::prepareDeviceDataLayout(uint32_t dataLength) {
  return Zorvan::prepareDeviceDataLayout(*this, *cache, dataLength);
}

}  // namespace Zorvan
