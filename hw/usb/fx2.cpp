/*
 * Drives the controller by command and reply: a block whose first byte selects the command goes to
 * commandEndpoint, and a reply with its result in byte 1 comes back on replyEndpoint, while bulk
 * data uses further endpoints. A command exchange holds the mutex from its block to its last
 * reply, so threads cannot take each other's replies. Command methods that return bool report a
 * std::exception as false; the I2C, register and upload calls let it through. EEPROM access falls
 * back from firmware commands to page-sized I2C transfers, for reads while the event pipe is
 * active and for writes when the firmware asks for it.
 */
#include "usb/fx2.h"

#include "usb/open_errors.h"
#include "usb/usb_wait.h"

#include <zorvan/usb.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace Zorvan {
namespace {

// The bytes that open a command block. kEndWrite closes what kWriteData opened; kEndRead closes a
// kReadData in the acknowledged read.
constexpr uint8_t kGetInfo = 0x00;
constexpr uint8_t kReadEeprom = 0x01;
constexpr uint8_t kWriteEeprom = 0x02;
constexpr uint8_t kReadData = 0x03;
constexpr uint8_t kStart = 0x05;
constexpr uint8_t kStop = 0x06;
constexpr uint8_t kEndWrite = 0x08;
constexpr uint8_t kWriteData = 0x09;
constexpr uint8_t kForceTrigger = 0x0A;
constexpr uint8_t kIsTriggered = 0x0B;
constexpr uint8_t kUpload = 0x10;
constexpr uint8_t kReadRegister = 0x11;
constexpr uint8_t kWriteRegister = 0x12;
constexpr uint8_t kI2C = 0x20;
constexpr uint8_t kGetI2CSpeed = 0x21;
constexpr uint8_t kSetI2CSpeed = 0x22;
constexpr uint8_t kSpiWrite = 0x24;
constexpr uint8_t kPipeOff = 0x30;
constexpr uint8_t kPipeOn = 0x31;
constexpr uint8_t kEnableEvent = 0x41;
constexpr uint8_t kEndRead = 0xF6;

// The result byte with which the firmware declines an EEPROM write and sends the caller to I2C.
constexpr uint8_t kResultUseI2C = 2;
// Flag bits of the I2C command, combined with OR: a read without a stop is 4 | 2 = 6.
constexpr uint8_t kI2CNoStop = 2;
constexpr uint8_t kI2CRead = 4;
constexpr uint32_t kInfoLength = 11;
constexpr uint32_t kEepromChunk = 32;
constexpr auto kEepromPageWait = std::chrono::milliseconds(100);

// Byte 1 is read without a size check, so the reply must hold at least 2 bytes; transact sees to
// that.
void checkResult(const std::vector<uint8_t>& reply) {
  if (reply[1] != 0)
    throw FX2ResultError(reply[1]);
}

void checkI2CStatus(uint8_t status) {
  switch (status) {
    case 0: return;
    case 1: throw I2CNoAckError();
    case 2: throw I2CBitError();
    default: throw I2CUnknownError();
  }
}

// High byte first, and bits above the low 16 are dropped: 0x1234 goes out as 12 34.
void appendBE16(std::vector<uint8_t>& block, uint32_t value) {
  block.push_back(static_cast<uint8_t>(value >> 8));
  block.push_back(static_cast<uint8_t>(value));
}

// Low byte first, cut to the given number of bytes: 0x012345 in 3 bytes goes out as 45 23 01.
void appendLE(std::vector<uint8_t>& block, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    block.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void appendBytes(std::vector<uint8_t>& block, const void* data, uint32_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (length != 0)
    block.insert(block.end(), bytes, bytes + length);
}

uint16_t be16(const std::vector<uint8_t>& reply, size_t offset) {
  return static_cast<uint16_t>(reply[offset] << 8 | reply[offset + 1]);
}

}  // namespace

FX2::FX2(std::shared_ptr<USBIO> io) : AbstractFX(std::move(io)) {
  reset();
  uint8_t info[kInfoLength];
  if (!getInfo(info))
    throw EInitializationErrorFX2GetInfoFailed();
  const std::vector<uint8_t> reply(info, info + kInfoLength);
  // The version lies in the reply as big-endian 16-bit fields in reverse: bytes 9 and 10 give the
  // first argument, bytes 3 and 4 the last.
  firmwareVersion = Version(be16(reply, 9), be16(reply, 7), be16(reply, 5), be16(reply, 3));
}

FX2::~FX2() {
  // pipeOff catches only std::exception; this handler stops anything else, since an exception
  // leaving a destructor ends the program.
  try {
    pipeOff();
  } catch (...) {
  }
}

void FX2::send(uint8_t endpoint, const void* data, uint32_t length) {
  if (length != 0)
    usbio->bulkWrite(endpoint, data, length);
}

void FX2::receive(uint8_t endpoint, void* data, uint32_t length) {
  if (length != 0)
    usbio->bulkRead(endpoint, data, length);
}

// The caller holds the mutex. The buffer has at least 2 bytes even for a shorter reply, so reading
// reply[1] stays in bounds.
std::vector<uint8_t> FX2::transact(const std::vector<uint8_t>& block, uint32_t replyLength) {
  send(commandEndpoint, block.data(), static_cast<uint32_t>(block.size()));
  std::vector<uint8_t> reply(std::max<uint32_t>(replyLength, 2));
  receive(replyEndpoint, reply.data(), replyLength);
  return reply;
}

void FX2::transactStrict(const std::vector<uint8_t>& block) {
  checkResult(transact(block, 2));
}

bool FX2::simpleCommand(uint8_t byte) {
  try {
    std::lock_guard lock(mutex);
    transactStrict({byte});
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool FX2::getInfo(uint8_t info[11]) {
  try {
    std::lock_guard lock(mutex);
    auto reply = transact({kGetInfo}, kInfoLength);
    // Byte 2 gives the full length of the reply. What lies beyond 11 bytes is read and dropped, or
    // the next command would find it in place of its own reply: a total of 16 leaves 5 bytes to
    // drain.
    const uint8_t total = reply[2];
    if (total >= 12) {
      std::vector<uint8_t> scratch(total - kInfoLength);
      receive(replyEndpoint, scratch.data(), static_cast<uint32_t>(scratch.size()));
    }
    reply[2] = kInfoLength;
    std::memcpy(info, reply.data(), kInfoLength);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool FX2::readEeprom(uint32_t address, void* buffer, uint32_t length) {
  if (length > eepromLengthMax)
    return false;
  auto* destination = static_cast<uint8_t*>(buffer);
  try {
    std::unique_lock lock(mutex);
    // An active event pipe occupies eventEndpoint, where this command's data would arrive, so the
    // read goes over I2C. That path takes the mutex itself for each page, so it is released first.
    if (pipeActive) {
      lock.unlock();
      return readEepromThroughI2C(address, destination, length);
    }
    if (length == 0)
      return true;
    std::vector<uint8_t> block{kReadEeprom};
    appendBE16(block, address);
    appendBE16(block, length);
    send(commandEndpoint, block.data(), static_cast<uint32_t>(block.size()));
    receive(eventEndpoint, destination, length);
    // The result comes after the data, so the caller's buffer may have changed even when the
    // method returns false.
    std::vector<uint8_t> reply(2);
    receive(replyEndpoint, reply.data(), 2);
    checkResult(reply);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool FX2::readEepromThroughI2C(uint32_t address, uint8_t* destination, uint32_t length) {
  // The sum is 64-bit so that a large address cannot wrap around and pass the limit.
  if (uint64_t{address} + length > eepromFallbackLimit)
    return false;
  while (length != 0) {
    // Pieces end at page boundaries: with 32-byte pages, 40 bytes from address 30 go as 2, 32 and
    // 6.
    const uint32_t piece = std::min<uint32_t>(eepromPageSize - address % eepromPageSize, length);
    const uint8_t addressBytes[2] = {static_cast<uint8_t>(address >> 8),
                                     static_cast<uint8_t>(address)};
    {
      std::lock_guard lock(mutex);
      // The address is written without a stop, so the read follows in the same bus transaction.
      // One lock covers both, or another transfer could move the EEPROM's address in between.
      i2cWriteLocked(eepromDevice, addressBytes, 2, false);
      i2cReadLocked(eepromDevice, destination, piece, true);
    }
    address += piece;
    destination += piece;
    length -= piece;
  }
  return true;
}

bool FX2::writeEeprom(uint32_t address, const void* data, uint32_t length) {
  if (length > eepromLengthMax)
    return false;
  // Nothing to write: no command, whose empty data phase could not move.
  if (length == 0)
    return true;
  const auto* source = static_cast<const uint8_t*>(data);
  // With a page size other than 32, a long write goes out as separate commands of at most 32
  // bytes: 70 bytes become 32, 32 and 6. A failure partway returns false with the earlier pieces
  // already written.
  if (length > kEepromChunk && eepromPageSize != kEepromChunk) {
    for (uint32_t done = 0; done < length; done += kEepromChunk) {
      if (!writeEepromOnce(address + done, source + done,
                           std::min(kEepromChunk, length - done)))
        return false;
    }
    return true;
  }
  return writeEepromOnce(address, source, length);
}

bool FX2::writeEepromOnce(uint32_t address, const uint8_t* source, uint32_t length) {
  try {
    std::unique_lock lock(mutex);
    std::vector<uint8_t> block{kWriteEeprom};
    appendBE16(block, address);
    appendBE16(block, length);
    // The firmware answers before the data phase. The data follows only on result 0, and a second
    // reply then reports on the write itself.
    const auto reply = transact(block, 2);
    if (reply[1] == 0) {
      send(uploadEndpoint, source, length);
      std::vector<uint8_t> done(2);
      receive(replyEndpoint, done.data(), 2);
      checkResult(done);
      return true;
    }
    // writeEepromThroughI2C locks page by page, so this lock goes first. Its exceptions still end
    // in the handler below.
    lock.unlock();
    if (reply[1] != kResultUseI2C)
      return false;
    return writeEepromThroughI2C(address, source, length);
  } catch (const std::exception&) {
    return false;
  }
}

bool FX2::writeEepromThroughI2C(uint32_t address, const uint8_t* source, uint32_t length) {
  if (uint64_t{address} + length > eepromFallbackLimit)
    return false;
  while (length != 0) {
    // An EEPROM page write that crosses a page boundary wraps to the start of the page, so a piece
    // stops there.
    const uint32_t piece = std::min<uint32_t>(eepromPageSize - address % eepromPageSize, length);
    std::vector<uint8_t> page{static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    appendBytes(page, source, piece);
    {
      std::lock_guard lock(mutex);
      i2cWriteLocked(eepromDevice, page.data(), static_cast<uint32_t>(page.size()), true);
    }
    address += piece;
    source += piece;
    length -= piece;
    // The EEPROM is busy writing its page; usbWait sleeps again when a
    // signal cuts it short.
    if (length != 0)
      usbWait(kEepromPageWait);
  }
  return true;
}

void FX2::setEepromPageSize(uint16_t size) {
  // 0 must stay out because the I2C paths take the address modulo the page size. The upper bound
  // keeps a page and its 2 address bytes, 34 at most, below i2cWriteLimit.
  if (size >= 1 && size <= kEepromChunk)
    eepromPageSize = size;
}

bool FX2::pipeOn() {
  std::lock_guard lock(mutex);
  if (pipeActive)
    return false;
  try {
    // The host's pipe runs before the device is told to use the endpoint; pipeOff goes the other
    // way round.
    usbio->enablePipe(eventEndpoint);
  } catch (const std::exception&) {
    return false;
  }
  try {
    transactStrict({kPipeOn});
  } catch (const std::exception&) {
    // Leave no pipe running that nobody owns: 0x88 is needed again for
    // EEPROM reads and a later pipeOn.
    try {
      usbio->disablePipe();
    } catch (const std::exception&) {
    }
    return false;
  }
  pipeActive = true;
  return true;
}

bool FX2::pipeOff() {
  try {
    std::lock_guard lock(mutex);
    if (!pipeActive)
      return false;
    transactStrict({kPipeOff});
    usbio->disablePipe();
    // Cleared last, so after an exception the flag stays set and readEeprom keeps to I2C.
    pipeActive = false;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void FX2::i2cWrite(uint8_t device, const void* data, uint32_t length, bool stop) {
  std::lock_guard lock(mutex);
  i2cWriteLocked(device, data, length, stop);
}

// The caller holds the mutex. Six header bytes and at most 58 data bytes keep the block within 64
// bytes.
void FX2::i2cWriteLocked(uint8_t device, const void* data, uint32_t length, bool stop) {
  if (length >= i2cWriteLimit)
    throw I2CUnknownError();
  std::vector<uint8_t> block{kI2C};
  appendBE16(block, device);
  block.push_back(stop ? 0 : kI2CNoStop);
  appendBE16(block, length);
  appendBytes(block, data, length);
  const auto reply = transact(block, 3);
  checkResult(reply);
  checkI2CStatus(reply[2]);
}

void FX2::i2cRead(uint8_t device, void* buffer, uint32_t length, bool stop) {
  std::lock_guard lock(mutex);
  i2cReadLocked(device, buffer, length, stop);
}

// The caller holds the mutex. At most 61 data bytes follow the three leading reply bytes, which
// keeps the reply within 64.
void FX2::i2cReadLocked(uint8_t device, void* buffer, uint32_t length, bool stop) {
  if (length >= i2cReadLimit)
    throw I2CUnknownError();
  std::vector<uint8_t> block{kI2C};
  appendBE16(block, device);
  block.push_back(stop ? kI2CRead : kI2CRead | kI2CNoStop);
  appendBE16(block, length);
  const auto reply = transact(block, length + 3);
  checkResult(reply);
  checkI2CStatus(reply[2]);
  // Copied only after both checks, so a failed read leaves the caller's buffer as it was.
  if (length != 0)
    std::memcpy(buffer, reply.data() + 3, length);
}

uint32_t FX2::getI2CSpeed() {
  std::lock_guard lock(mutex);
  const auto reply = transact({kGetI2CSpeed}, 3);
  checkResult(reply);
  // The device reports the speed in units of 100 kHz: 4 means 400000.
  return reply[2] * 100000u;
}

void FX2::setI2CSpeed(uint32_t hertz) {
  std::lock_guard lock(mutex);
  // Only two speeds are sent, in the same units: 400000 and above gives 4, anything lower gives 1,
  // so 399999 becomes 100 kHz.
  transactStrict({kSetI2CSpeed, static_cast<uint8_t>(hertz >= 400000 ? 4 : 1)});
}

bool FX2::spiWrite(uint8_t selector, const void* data, uint32_t length) {
  // With its three leading bytes the block stays within 64 bytes, and the length fits its one
  // byte.
  if (length > spiLengthMax)
    return false;
  try {
    std::lock_guard lock(mutex);
    std::vector<uint8_t> block{kSpiWrite, selector, static_cast<uint8_t>(length)};
    appendBytes(block, data, length);
    const auto reply = transact(block, 3);
    if (reply[1] != 0)
      return false;
    if (reply[2] != 0)
      throw std::runtime_error("SPI error");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

std::vector<uint8_t> readDataBlock(uint8_t channel, uint32_t start, uint32_t count,
                                   uint8_t bytesPerSample) {
  std::vector<uint8_t> block{kReadData, channel};
  appendLE(block, start, 4);
  appendLE(block, count, 4);
  block.push_back(bytesPerSample);
  return block;
}

}  // namespace

bool FX2::readData(uint8_t channel, uint32_t start, uint32_t count, uint8_t bytesPerSample,
                   void* destination) {
  // Multiplied in 64 bits: in 32 bits, 0x80000000 samples of 2 bytes would wrap to 0 and pass for
  // an empty read.
  const uint64_t bytes = uint64_t{count} * bytesPerSample;
  if (bytes > UINT32_MAX)
    return false;
  try {
    std::lock_guard lock(mutex);
    const auto block = readDataBlock(channel, start, count, bytesPerSample);
    send(commandEndpoint, block.data(), static_cast<uint32_t>(block.size()));
    receive(dataEndpoint, destination, static_cast<uint32_t>(bytes));
    uint8_t reply[2];
    // Takes the reply off the endpoint, or the next command would read it as its own.
    receive(replyEndpoint, reply, 2);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool FX2::readDataAcknowledged(uint8_t channel, uint32_t start, uint32_t count,
                               uint8_t bytesPerSample, void* destination) {
  const uint64_t bytes = uint64_t{count} * bytesPerSample;
  if (bytes > UINT32_MAX)
    return false;
  // Locked outside the try, so that the kEndRead in the handler goes out under the same lock.
  std::lock_guard lock(mutex);
  try {
    transactStrict(readDataBlock(channel, start, count, bytesPerSample));
    receive(dataEndpoint, destination, static_cast<uint32_t>(bytes));
    transactStrict({kEndRead});
    return true;
  } catch (const std::exception&) {
    try {
      // Closes the read after a failure too. The outcome is already false, so transact is enough
      // and the result byte is not checked.
      transact({kEndRead}, 2);
    } catch (const std::exception&) {
    }
    return false;
  }
}

bool FX2::writeData(const void* data, uint32_t length) {
  try {
    std::lock_guard lock(mutex);
    // Data moves only once the opening command is accepted, and kEndWrite must be accepted as well
    // before the write counts as done.
    transactStrict({kWriteData});
    send(generatorEndpoint, data, length);
    transactStrict({kEndWrite});
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool FX2::writeDataAt(uint32_t address, uint32_t length, const void* data, uint32_t dataLength) {
  try {
    std::lock_guard lock(mutex);
    std::vector<uint8_t> block{kWriteData};
    // Address and length take 24 bits each. The length goes into the block, while dataLength sets
    // how many bytes are sent.
    appendLE(block, address, 3);
    appendLE(block, length, 3);
    block.push_back(0);
    block.push_back(0);
    transactStrict(block);
    send(generatorEndpoint, data, dataLength);
    transactStrict({kEndWrite});
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool FX2::start(const void* block, uint32_t length) {
  try {
    std::lock_guard lock(mutex);
    std::vector<uint8_t> bytes;
    appendBytes(bytes, block, length);
    // An empty block still becomes the one-byte command. Otherwise byte 0 is overwritten, so the
    // caller's parameters must begin at byte 1.
    if (bytes.empty())
      bytes.push_back(kStart);
    bytes[0] = kStart;
    transactStrict(bytes);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool FX2::stop() {
  try {
    std::lock_guard lock(mutex);
    return transact({kStop}, 2)[1] == 0;
  } catch (const std::exception&) {
    return false;
  }
}

bool FX2::forceTrigger() { return simpleCommand(kForceTrigger); }

bool FX2::isTriggered(bool& triggered) {
  try {
    std::lock_guard lock(mutex);
    const auto reply = transact({kIsTriggered}, 3);
    checkResult(reply);
    // Set only after the result check; when the method returns false, the caller's variable keeps
    // its value.
    triggered = reply[2] != 0;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool FX2::enableEvent(uint8_t value) {
  try {
    std::lock_guard lock(mutex);
    transactStrict({kEnableEvent, value});
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void FX2::upload(const uint8_t* data, uint32_t size) {
  std::lock_guard lock(mutex);
  std::vector<uint8_t> block{kUpload};
  // The 32-bit size goes as two big-endian halves: 0x00012345 becomes 00 01 23 45.
  appendBE16(block, size >> 16);
  appendBE16(block, size & 0xFFFF);
  transactStrict(block);
  send(uploadEndpoint, data, size);
  std::vector<uint8_t> reply(2);
  receive(replyEndpoint, reply.data(), 2);
  checkResult(reply);
}

void FX2::readRegister(uint16_t reg, void* buffer, uint32_t length) {
  // The length travels in a single byte, so 255 is the largest that can be asked for.
  if (length >= registerLimit)
    throw std::logic_error("buffer size too big");
  std::lock_guard lock(mutex);
  std::vector<uint8_t> block{kReadRegister};
  appendBE16(block, reg);
  block.push_back(static_cast<uint8_t>(length));
  const auto reply = transact(block, length + 2);
  checkResult(reply);
  if (length != 0)
    std::memcpy(buffer, reply.data() + 2, length);
}

void FX2::writeRegister(uint16_t reg, const void* data, uint32_t length) {
  if (length >= registerLimit)
    throw std::logic_error("data size too big");
  std::lock_guard lock(mutex);
  std::vector<uint8_t> block{kWriteRegister};
  appendBE16(block, reg);
  block.push_back(static_cast<uint8_t>(length));
  appendBytes(block, data, length);
  transactStrict(block);
}

bool FX2::command(const void* block, uint32_t blockLength, void* reply, uint32_t replyLength) {
  try {
    std::lock_guard lock(mutex);
    send(commandEndpoint, block, blockLength);
    // Without a reply buffer nothing is read, so a command that answers needs one, or its reply
    // waits for the next command.
    if (reply != nullptr)
      receive(replyEndpoint, reply, replyLength);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void FX2::reset() { checkUsbStatus(zorvan_usb_fx2_reset(usbio->getHandle())); }

void FX2::renumerate() { checkUsbStatus(zorvan_usb_fx2_renumerate(usbio->getHandle())); }

bool FX2::writeBootHeader(uint16_t vendorId, uint16_t productId) {
  // The ids are stored low byte first: vendor 0x1234 becomes 34 12.
  const uint8_t header[8] = {0xC0,
                             static_cast<uint8_t>(vendorId),
                             static_cast<uint8_t>(vendorId >> 8),
                             static_cast<uint8_t>(productId),
                             static_cast<uint8_t>(productId >> 8),
                             0x00,
                             0x00,
                             0x01};
  return writeEeprom(0, header, sizeof header);
}

bool FX2::eraseBootHeader() {
  uint8_t header[8];
  std::memset(header, 0xFF, sizeof header);
  return writeEeprom(0, header, sizeof header);
}

// A reply read through these methods may belong to a command running in another thread, so the
// caller must keep the two apart.
void FX2::writeCommandPipe(const void* data, uint32_t length) { send(commandEndpoint, data, length); }
void FX2::readReplyPipe(void* data, uint32_t length) { receive(replyEndpoint, data, length); }
void FX2::readDataPipe(void* data, uint32_t length) { receive(dataEndpoint, data, length); }
void FX2::writeGeneratorPipe(const void* data, uint32_t length) {
  send(generatorEndpoint, data, length);
}
void FX2::writeUploadPipe(const void* data, uint32_t length) { send(uploadEndpoint, data, length); }
void FX2::readEepromPipe(void* data, uint32_t length) { receive(eventEndpoint, data, length); }

}  // namespace Zorvan
