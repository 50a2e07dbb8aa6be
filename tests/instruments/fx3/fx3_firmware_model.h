#pragma once

#include "usbsim/model/usb_function.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Zorvan::Test::Instruments {

// The family's FX3 instrument firmware, warm (bcdDevice 0): vendor requests
// 0xB0 to 0xBE, a 64 KiB I2C EEPROM, the instrument's I2C bus, FPGA
// configuration through 0xB3 to 0xB5 and endpoint 0x01, FPGA registers 0 to
// 255, the command stream on 0x01 with replies on 0x81, events on 0x82.
// Family models add I2C devices, register hooks and command-stream entries.
// Knobs and state are safe to use from the test thread while a host serves
// the model.
class Fx3FirmwareModel : public UsbSim::UsbFunction {
public:
  static constexpr size_t eepromSize = 65536;

  // An I2C device: write answers whether it acknowledged; read fills the
  // bytes and answers the same.
  struct I2CDevice {
    std::function<bool(const std::vector<uint8_t>&)> write;
    std::function<bool(size_t, std::vector<uint8_t>&)> read;
  };
  // A register's hooks; both run under the model's lock.
  struct RegisterHook {
    std::function<uint8_t()> read;
    std::function<void(uint8_t)> write;
  };
  // A command-stream entry handler: the bytes from the entry's first byte to
  // the packet's end; answers how many it used (0: not understood, the rest
  // of the packet is dropped). Runs under the model's lock.
  using StreamEntry = std::function<size_t(const uint8_t* bytes, size_t available)>;

  Fx3FirmwareModel(uint16_t vendorId, uint16_t productId);

  UsbSim::DeviceDescription description() const override { return m_description; }
  UsbSim::Reply control(const UsbSim::ControlSetup& setup,
                        const std::vector<uint8_t>& out) override;
  UsbSim::Reply out(uint8_t endpoint, const std::vector<uint8_t>& data) override;
  void attached(UsbSim::Port& port) override { m_port = &port; }
  void detached() override { m_port = nullptr; }

  // Knobs.
  void setFirmwareVersion(uint16_t major, uint16_t minor, uint16_t release, uint16_t build);
  std::array<uint16_t, 4> firmwareVersion() const;  // major, minor, release, build
  void setVariant(uint8_t variant);
  uint8_t variant() const;
  // Request 0xB1 re-enumerates as this function instead of being
  // acknowledged.
  void setB1Successor(std::shared_ptr<UsbSim::UsbFunction> successor);
  // The next count EEPROM reads that follow a write answer a changed byte.
  void setBadReadBacks(size_t count);
  // Every I2C transfer to the device (or to any, with nullopt) is not
  // acknowledged.
  void setI2CNoAck(std::optional<uint8_t> device);
  // Status polls (0xB3) before each bit shows; nullopt never.
  void setConfigurationPolls(std::optional<int> ready, std::optional<int> received,
                             std::optional<int> done);
  // The device leaves the bus at its k-th OUT transfer on 0x01 (0 first).
  void unplugAtCommand(size_t k);

  void attachI2C(uint8_t device, I2CDevice handler);
  void setRegisterHook(uint8_t reg, RegisterHook hook);
  void setStreamEntry(uint8_t firstByte, StreamEntry handler);

  void setEeprom(const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> eeprom() const;
  size_t eepromWrites() const;
  uint8_t registerValue(uint8_t reg) const;
  void setRegisterValue(uint8_t reg, uint8_t value);
  // Whether an uploaded bitstream was a whole, valid container.
  bool configured() const;
  uint32_t i2cClock() const;
  bool pipeEnabledByFirmware() const;
  size_t b1Requests() const;
  // One event byte on 0x82.
  void sendEvent(uint8_t event);

protected:
  // From a command-stream entry handler: bytes the device answers on 0x81
  // once the packet has been handled.
  void queueReplyLocked(const std::vector<uint8_t>& bytes);
  // Instead: the next transfer on 0x81 fails with this negative errno.
  void queueReplyStatusLocked(int status) { m_queuedStatus = status; }
  // The register file as written, past any hook.
  uint8_t registerFile(uint8_t reg) const { return m_registers[reg]; }
  // Whether a register read command is answered now; a refused one stalls
  // the reply pipe instead. Runs under the model's lock.
  virtual bool registerReadAnsweredLocked() { return true; }

  std::atomic<UsbSim::Port*> m_port{nullptr};
  mutable std::mutex m_mutex;

private:
  UsbSim::Reply controlLocked(const UsbSim::ControlSetup& setup, const std::vector<uint8_t>& out,
                              std::shared_ptr<UsbSim::UsbFunction>& reenumerate);
  void runStream(const std::vector<uint8_t>& packet, std::vector<uint8_t>& reply);
  bool i2cWrite(uint8_t device, const std::vector<uint8_t>& data);
  bool i2cRead(uint8_t device, size_t length, std::vector<uint8_t>& out);
  uint8_t readRegister(uint8_t reg);
  void writeRegister(uint8_t reg, uint8_t value);
  uint8_t configurationStatus();
  void acceptBitstream();

  const UsbSim::DeviceDescription m_description;
  std::array<uint16_t, 4> m_version{1, 1, 8, 0};
  uint8_t m_variant = 0;
  std::shared_ptr<UsbSim::UsbFunction> m_b1Successor;
  size_t m_b1Requests = 0;
  std::vector<uint8_t> m_eeprom = std::vector<uint8_t>(eepromSize, 0xFF);
  size_t m_eepromWrites = 0;
  bool m_lastWasEepromWrite = false;
  size_t m_badReadBacks = 0;
  bool m_noAckAll = false;
  std::optional<uint8_t> m_noAckDevice;
  uint32_t m_i2cStatus = 0;
  uint32_t m_i2cClock = 100000;
  std::map<uint8_t, I2CDevice> m_i2c;
  std::map<uint8_t, RegisterHook> m_hooks;
  std::array<uint8_t, 256> m_registers{};
  std::map<uint8_t, StreamEntry> m_entries;
  std::array<std::optional<int>, 3> m_configPolls{0, 0, 0};
  int m_configStage = -1;  // -1 idle, 0 length given, 1 data in, 2 started
  int m_configPollCount = 0;
  uint32_t m_configLength = 0;
  std::vector<uint8_t> m_bitstream;
  std::vector<uint8_t> m_queuedReply;
  std::optional<int> m_queuedStatus;
  bool m_configured = false;
  bool m_pipeFlag = false;
  size_t m_commandCount = 0;
  std::optional<size_t> m_unplugAt;
};

}  // namespace Zorvan::Test::Instruments
