#pragma once

#include "core/version.h"
#include "usb/compressed_image.h"
#include "usb/usb_io.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

namespace Zorvan {

// A controller firmware that another one was required instead of.
class EInvalidVersion : public std::exception {
public:
  EInvalidVersion(Version required, Version actual)
      : m_required(std::move(required)), m_actual(std::move(actual)) {}
  const char* what() const noexcept override { return "EInvalidVersion"; }
  const Version& getRequired() const { return m_required; }
  const Version& getActual() const { return m_actual; }

private:
  Version m_required;
  Version m_actual;
};

class EInvalidFirmwareVersion : public EInvalidVersion {
public:
  using EInvalidVersion::EInvalidVersion;
  const char* what() const noexcept override { return "EInvalidFirmwareVersion"; }
};

// Which controller chip a controller object drives; the device data of the
// two chips are checked with different CRCs.
enum class ControllerFamily { FX2, FX3, Other };

// The way into an instrument through its USB controller: FPGA
// configuration, FPGA registers, the controller's EEPROM and the
// instrument's I2C bus. The typed accessors make exactly one virtual call
// each and add no error handling; a read-modify-write of two accessor
// calls is not atomic.
class AbstractFX {
public:
  // An empty USBIO is allowed for controllers that never reach a device.
  explicit AbstractFX(std::shared_ptr<USBIO> usbio);
  virtual ~AbstractFX();

  AbstractFX(const AbstractFX&) = delete;
  AbstractFX& operator=(const AbstractFX&) = delete;

  virtual void upload(const uint8_t* data, uint32_t size) = 0;
  virtual void readRegister(uint16_t reg, void* buffer, uint32_t length) = 0;
  virtual void writeRegister(uint16_t reg, const void* data, uint32_t length) = 0;
  virtual bool readEeprom(uint32_t address, void* buffer, uint32_t length) = 0;
  virtual bool writeEeprom(uint32_t address, const void* data, uint32_t length) = 0;
  // device is a 7-bit I2C address.
  virtual void i2cRead(uint8_t device, void* buffer, uint32_t length, bool stop) = 0;
  virtual void i2cWrite(uint8_t device, const void* data, uint32_t length, bool stop) = 0;
  // Two bus transactions, each ended by a stop: no repeated start.
  virtual void i2cWriteRead(uint8_t device, const void* writeData, uint32_t writeLength,
                            void* readBuffer, uint32_t readLength);
  virtual ControllerFamily family() const { return ControllerFamily::Other; }

  const std::shared_ptr<USBIO>& getUsbio() const { return usbio; }
  const Version& getFirmwareVersion() const { return firmwareVersion; }
  // Same major and minor, release at least the required one; build and text
  // do not count. Throws EInvalidFirmwareVersion (required, actual).
  void checkFirmwareVersion(const Version& required) const;
  bool isFirmwareVersionCompatible(const Version& required) const;

  // Inflates the image whole and uploads it; a damaged image throws
  // std::runtime_error before anything is sent. An image of size 0 uploads
  // (null, 0).
  void loadFpgaImage(const CompressedImage& image);

  uint8_t readRegisterU8(uint16_t reg);
  uint16_t readRegisterU16(uint16_t reg);
  uint32_t readRegisterU24(uint16_t reg);
  uint32_t readRegisterU32(uint16_t reg);
  void writeRegisterU8(uint16_t reg, uint8_t value);
  void writeRegisterU16(uint16_t reg, uint16_t value);
  void writeRegisterU32(uint16_t reg, uint32_t value);

  uint8_t i2cReadU8(uint8_t device);
  uint16_t i2cReadU16BE(uint8_t device);
  uint16_t i2cReadU16(uint8_t device);
  void i2cWriteU8(uint8_t device, uint8_t value);
  void i2cWriteU16BE(uint8_t device, uint16_t value);
  void i2cWriteU16(uint8_t device, uint16_t value);
  void i2cWriteRegisterU8(uint8_t device, uint8_t reg, uint8_t value);
  void i2cWriteRegisterU16BE(uint8_t device, uint8_t reg, uint16_t value);
  void i2cWriteRegisterU16(uint8_t device, uint8_t reg, uint16_t value);
  void i2cWriteRegisterU32BE(uint8_t device, uint8_t reg, uint32_t value);
  void i2cWriteRegisterU32(uint8_t device, uint8_t reg, uint32_t value);
  uint8_t i2cReadRegisterU8(uint8_t device, uint8_t reg);
  uint16_t i2cReadRegisterU16BE(uint8_t device, uint8_t reg);
  uint16_t i2cReadRegisterU16(uint8_t device, uint8_t reg);
  uint32_t i2cReadRegisterU32(uint8_t device, uint8_t reg);

protected:
  std::shared_ptr<USBIO> usbio;
  // Filled by the derived constructor from the running firmware.
  Version firmwareVersion;
  // Held by the derived classes around every command and its reply.
  std::mutex mutex;
};

}  // namespace Zorvan
