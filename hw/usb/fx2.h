#pragma once

#include "usb/abstract_fx.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

namespace Zorvan {

// A reply whose result byte is not 0.
class FX2ResultError : public std::exception {
public:
  explicit FX2ResultError(uint8_t /*result*/) {}
  const char* what() const noexcept override { return ""; }
};

class I2CNoAckError : public std::runtime_error {
public:
  I2CNoAckError() : std::runtime_error("I2C no ack") {}
};

class I2CBitError : public std::runtime_error {
public:
  I2CBitError() : std::runtime_error("I2C bit error") {}
};

class I2CUnknownError : public std::runtime_error {
public:
  I2CUnknownError() : std::runtime_error("I2C unknown error") {}
};

// An FX2 controller running the instrument firmware: one-byte commands on
// endpoint 0x01, replies on 0x81, data on further endpoints.
class FX2 : public AbstractFX {
public:
  static constexpr uint8_t commandEndpoint = 0x01;
  static constexpr uint8_t replyEndpoint = 0x81;
  static constexpr uint8_t uploadEndpoint = 0x02;
  static constexpr uint8_t generatorEndpoint = 0x04;
  static constexpr uint8_t dataEndpoint = 0x86;
  static constexpr uint8_t eventEndpoint = 0x88;

  static constexpr uint8_t eepromDevice = 0x51;
  static constexpr uint32_t eepromFallbackLimit = 4096;
  static constexpr uint32_t eepromLengthMax = 65535;
  static constexpr uint32_t i2cWriteLimit = 59;
  static constexpr uint32_t i2cReadLimit = 62;
  static constexpr uint32_t spiLengthMax = 61;
  static constexpr uint32_t registerLimit = 256;

  // Restarts the controller CPU and reads the firmware's version; throws
  // ZorvanUSBStatusError or EInitializationErrorFX2GetInfoFailed.
  explicit FX2(std::shared_ptr<USBIO> usbio);
  // Switches the event pipe off; never throws.
  ~FX2() override;

  ControllerFamily family() const override { return ControllerFamily::FX2; }

  // The 11 information bytes (byte 2 set to 11); false on any failure.
  bool getInfo(uint8_t info[11]);

  bool readEeprom(uint32_t address, void* buffer, uint32_t length) override;
  bool writeEeprom(uint32_t address, const void* data, uint32_t length) override;
  // 1..32; other values are ignored.
  void setEepromPageSize(uint16_t size);
  uint16_t getEepromPageSize() const { return eepromPageSize; }

  bool pipeOn();
  bool pipeOff();
  bool isPipeActive() const { return pipeActive; }

  void i2cRead(uint8_t device, void* buffer, uint32_t length, bool stop) override;
  void i2cWrite(uint8_t device, const void* data, uint32_t length, bool stop) override;
  uint32_t getI2CSpeed();
  void setI2CSpeed(uint32_t hertz);
  bool spiWrite(uint8_t selector, const void* data, uint32_t length);

  bool readData(uint8_t channel, uint32_t start, uint32_t count, uint8_t bytesPerSample,
                void* destination);
  bool readDataAcknowledged(uint8_t channel, uint32_t start, uint32_t count,
                            uint8_t bytesPerSample, void* destination);
  bool writeData(const void* data, uint32_t length);
  bool writeDataAt(uint32_t address, uint32_t length, const void* data, uint32_t dataLength);

  // The caller's block goes out with byte 0 replaced by 0x05.
  bool start(const void* block, uint32_t length);
  bool stop();
  bool forceTrigger();
  bool isTriggered(bool& triggered);
  bool enableEvent(uint8_t value);

  void upload(const uint8_t* data, uint32_t size) override;
  void readRegister(uint16_t reg, void* buffer, uint32_t length) override;
  void writeRegister(uint16_t reg, const void* data, uint32_t length) override;

  // A model's own command: the block (when not empty) goes out, the reply
  // (when a buffer is given) comes back; false on any failure.
  bool command(const void* block, uint32_t blockLength, void* reply, uint32_t replyLength);

  void reset();
  void renumerate();

  // Service use: the controller's boot header at EEPROM address 0.
  bool writeBootHeader(uint16_t vendorId, uint16_t productId);
  bool eraseBootHeader();

  // Single transfers without the command lock, for service use.
  void writeCommandPipe(const void* data, uint32_t length);
  void readReplyPipe(void* data, uint32_t length);
  void readDataPipe(void* data, uint32_t length);
  void writeGeneratorPipe(const void* data, uint32_t length);
  void writeUploadPipe(const void* data, uint32_t length);
  void readEepromPipe(void* data, uint32_t length);

private:
  // Transfers of 0 bytes move nothing: the device has nothing to say and
  // libzorvan-usb refuses them.
  void send(uint8_t endpoint, const void* data, uint32_t length);
  void receive(uint8_t endpoint, void* data, uint32_t length);
  // Sends the block and reads a reply of the given length.
  std::vector<uint8_t> transact(const std::vector<uint8_t>& block, uint32_t replyLength);
  // Sends the block and reads a 2-byte reply whose result must be 0.
  void transactStrict(const std::vector<uint8_t>& block);
  bool simpleCommand(uint8_t byte);
  bool readEepromThroughI2C(uint32_t address, uint8_t* destination, uint32_t length);
  bool writeEepromThroughI2C(uint32_t address, const uint8_t* source, uint32_t length);
  bool writeEepromOnce(uint32_t address, const uint8_t* source, uint32_t length);
  void i2cWriteLocked(uint8_t device, const void* data, uint32_t length, bool stop);
  void i2cReadLocked(uint8_t device, void* buffer, uint32_t length, bool stop);

  bool pipeActive = false;
  uint16_t eepromPageSize = 32;
};

}  // namespace Zorvan
