#pragma once

#include "core/eeprom_iff.h"
#include "usb/abstract_fx.h"
#include "usb/device_data/fx3_signed_data.h"

#include <cstdint>
#include <memory>

namespace Zorvan {

// An FX3 controller running the instrument firmware: vendor requests 0xB0
// to 0xBE, FPGA register packets on endpoint 0x01 with their replies on
// 0x81, the event pipe on 0x82. Construction reads the EEPROM's boot area,
// device-data header, extra block and device data into a 64 KiB cache.
class FX3 : public AbstractFX {
public:
  static constexpr uint8_t commandEndpoint = 0x01;
  static constexpr uint8_t replyEndpoint = 0x81;
  static constexpr uint8_t eventEndpoint = 0x82;
  static constexpr uint16_t eepromDevice = 0x50;
  static constexpr uint32_t eepromPiece = 2048;
  static constexpr uint32_t registerLimit = 256;
  static constexpr int uploadPolls = 300;

  // Throws EInitializationErrorEventPipeEnableFailed (10005),
  // std::runtime_error "Failed to read EEPROM!" / "Invalid EEPROM header!",
  // or the USB status error of a failed request.
  explicit FX3(std::shared_ptr<USBIO> usbio);
  // Request 0xBA(1) and the event pipe off; never throws.
  ~FX3() override;

  ControllerFamily family() const override { return ControllerFamily::FX3; }

  void upload(const uint8_t* data, uint32_t size) override;
  void readRegister(uint16_t reg, void* buffer, uint32_t length) override;
  void writeRegister(uint16_t reg, const void* data, uint32_t length) override;
  // Leaves the cache alone.
  bool readEeprom(uint32_t address, void* buffer, uint32_t length) override;
  // Each piece is read back and written again until it matches, four tries
  // at most; matching pieces also go into the cache.
  bool writeEeprom(uint32_t address, const void* data, uint32_t length) override;
  // Each transaction holds the controller lock: another thread's I2C
  // traffic never comes between a write and its status, or between a
  // register pointer and its read.
  void i2cRead(uint8_t device, void* buffer, uint32_t length, bool stop) override;
  void i2cWrite(uint8_t device, const void* data, uint32_t length, bool stop) override;
  void i2cWriteRead(uint8_t device, const void* writeData, uint32_t writeLength,
                    void* readBuffer, uint32_t readLength) override;

  Version readFirmwareVersion();
  void requestB1();
  void requestB2();
  void requestB8();
  void requestB9();
  void requestBA(uint8_t value);
  void requestBD();
  void setI2cClock(double hertz);
  double getI2cClock();

  bool writeBulkLocked(const void* data, uint32_t size);
  bool readBulkLocked(void* buffer, uint32_t size);
  bool writeBulk(const void* data, uint32_t size);
  bool readBulk(void* buffer, uint32_t size);
  // max(32, n) rounded up to a multiple of 4.
  static uint32_t commandPacketSize(uint32_t length);

  // The boot loader's record that makes it enumerate with these ids.
  bool writeBootHeader(uint16_t first, uint16_t second);
  bool clearBootHeader();

  // The EEPROM as far as it was read or written.
  const EepromImage& getEepromImage() const { return *cache; }
  EepromImage& getEepromImage() { return *cache; }

  static std::shared_ptr<EepromIFF> checkSignedImage(const EepromImage& image);
  static std::shared_ptr<EepromIFF> verifySignedImage(const uint8_t* bytes, uint32_t size);
  std::shared_ptr<EepromIFF> readSignedDeviceData() const;
  bool isSameSignature(const uint8_t* bytes, uint32_t size) const;
  bool writeSignedImage(const uint8_t* bytes, uint32_t size);
  bool prepareDeviceDataLayout(uint32_t dataLength);

private:
  void vendorOut(uint8_t request, uint16_t value, uint16_t index, void* data, uint32_t length);
  void vendorIn(uint8_t request, uint16_t value, uint16_t index, void* data, uint32_t length);
  void pollUploadStatus(uint8_t bit);
  void setI2cClockUnlocked(double hertz);
  double getI2cClockUnlocked();
  void i2cReadUnlocked(uint8_t device, void* buffer, uint32_t length, bool stop);
  void i2cWriteUnlocked(uint8_t device, const void* data, uint32_t length, bool stop);
  bool readEepromUnlocked(uint32_t address, uint8_t* buffer, uint32_t length);
  bool writeEepromPiece(uint32_t address, const uint8_t* data, uint32_t length);
  void readCacheRange(uint32_t address, uint32_t length);

  std::unique_ptr<EepromImage> cache = std::make_unique<EepromImage>();
};

}  // namespace Zorvan
