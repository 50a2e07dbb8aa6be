#pragma once

#include "instruments/fx2/fx2_firmware_model.h"
#include "usbsim/combining_bus_cables.h"
#include "usbsim/wireless_module_registers.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Zorvan::Test::Instruments {

// A KXC-family instrument on the FX2 firmware model: the clock chip (0x70,
// two register pages, a scripted status register 218), the I/O expander of
// the combining bus (39), the converter's SPI port (selector 2), the front
// ends, converters and sensor on the I2C bus, the FPGA's version registers,
// the resistance-source command 0xF3 and 4-byte EEPROM pages. Every I2C
// transaction is logged per device as "w <hex bytes>" or "r <hex bytes>".
// Safe to use from the test thread while a host serves the model.
class KxcModel {
public:
  static constexpr uint8_t clockChip = 0x70;
  static constexpr uint8_t expander = 39;
  static constexpr uint8_t sensor = 0x4C;
  // The other register devices of the bus.
  static constexpr uint8_t plainDevices[] = {0x21, 0x22, 0x23, 0x09, 0x0A, 0x0F, 0x0C, 0x2C};

  // usbProductId 27 (KXC), 70 (AVC) or 68 (4410-60) under the family's
  // vendor id; the EEPROM holds the given image (4 KiB) or stays erased.
  KxcModel(uint16_t vendorId, uint16_t usbProductId, std::vector<uint8_t> eeprom = {});

  const std::shared_ptr<Fx2FirmwareModel>& firmware() const { return m_firmware; }

  // The transactions a device saw, in order; clearLog forgets them all.
  std::vector<std::string> log(uint8_t device) const;
  void clearLog();
  // A register of a device as last written (clock chip: page 0 or 1).
  uint8_t registerValue(uint8_t device, uint8_t reg, uint8_t page = 0) const;
  void setRegisterValue(uint8_t device, uint8_t reg, uint8_t value, uint8_t page = 0);

  // Status register 218: these values in turn, then `then` for ever.
  void scriptClockStatus(std::vector<uint8_t> values, uint8_t then);
  size_t clockStatusReads() const;
  // The n-th write transaction to a device (0 first, counted from now) is
  // not acknowledged.
  void failWrite(uint8_t device, size_t n);
  // Every read of a device is not acknowledged.
  void failReads(uint8_t device, bool fail);

  // The levels that the expander's input pins see.
  void setExpanderPins(uint16_t pins);
  // Cables the expander: the chip hears every write of it and gives the
  // pin levels in place of setExpanderPins.
  void setCombiPins(std::shared_ptr<UsbSim::CombiPinChip> chip);
  // A wireless trigger module on the I2C bus at 54, 55 and 56.
  void attachWirelessModule(const std::shared_ptr<UsbSim::WirelessModuleI2C>& module);
  // The sensor's reading, in degrees Celsius (1/256 steps).
  void setTemperature(double celsius);
  // The FPGA's version registers.
  void setFpgaVersions(uint8_t register8, uint8_t register21);
  // The result byte of the 0xF3 reply; the blocks received.
  void setOhmSourceResult(uint8_t result);
  std::vector<std::vector<uint8_t>> ohmSourceBlocks() const;

  // The converter's set-up register writes, decoded: each SPI write is a
  // list of {register, value} with every byte bit-reversed on the wire.
  struct SpiWrite {
    uint8_t reg;
    uint16_t value;
    bool operator==(const SpiWrite&) const = default;
  };
  std::vector<std::vector<SpiWrite>> converterWrites() const;

  // The FPGA register writes, in order: the first register and the bytes.
  struct RegisterWrite {
    uint16_t reg;
    std::vector<uint8_t> bytes;
    bool operator==(const RegisterWrite&) const = default;
  };
  std::vector<RegisterWrite> registerWrites() const;
  // Sees every FPGA register write as it happens (on the host's thread).
  void observeRegisterWrites(std::function<void(const RegisterWrite&)> observer);
  void clearRegisterWrites();
  // The FPGA register file's bytes from reg on, little-endian.
  uint64_t fpgaRegister(uint16_t reg, size_t length) const;
  static std::vector<SpiWrite> decodeSpiTriples(const std::vector<uint8_t>& bytes);

private:
  struct Device {
    uint8_t memory[512] = {};  // bytes; index = page * 256 + register
    uint8_t pointer = 0;
    std::vector<std::string> log;
    std::optional<size_t> failWriteAt;
    size_t writes = 0;
    bool failReads = false;
  };

  void attach(uint8_t device);
  uint8_t write(uint8_t device, const std::vector<uint8_t>& data);
  uint8_t read(uint8_t device, size_t length, std::vector<uint8_t>& out);
  uint8_t readByte(uint8_t device, Device& d, uint8_t reg);
  size_t index(uint8_t device, const Device& d, uint8_t reg) const;

  std::shared_ptr<Fx2FirmwareModel> m_firmware;
  mutable std::mutex m_mutex;
  std::map<uint8_t, Device> m_devices;
  std::deque<uint8_t> m_statusScript;
  uint8_t m_statusThen = 0x00;
  size_t m_statusReads = 0;
  uint16_t m_pins = 0;
  std::shared_ptr<UsbSim::CombiPinChip> m_combiPins;
  uint8_t m_fpga8 = 0x12;
  uint8_t m_fpga21 = 0x34;
  uint8_t m_ohmResult = 0;
  std::vector<std::vector<uint8_t>> m_ohmBlocks;
  std::vector<RegisterWrite> m_registerWrites;
  std::function<void(const RegisterWrite&)> m_registerObserver;
};

}  // namespace Zorvan::Test::Instruments
