#pragma once

#include "instruments/fx2/fx2_firmware_model.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Zorvan::Test::Instruments {

// A warm PLA on the family's FX2 firmware, for either USB product id: the
// front end's I2C port 0x20, the '$' calibration command, the FPGA version
// register 1, the trigger status register 4 and the 24-bit trigger address
// register 5, block memory of self-numbering 10-bit samples and the base's
// scripted stream.
class PlaModel : public Fx2FirmwareModel {
public:
  static constexpr uint16_t fpgaVersion = 0x0207;
  static constexpr uint8_t frontEndDevice = 0x20;
  static constexpr uint16_t triggerAddressRegister = 5;

  // One '$' command as the front end decodes it: per group the selector and
  // the value with its bits put back in order.
  struct FrontEndGroup {
    uint8_t selector;
    uint8_t value;
    bool operator==(const FrontEndGroup&) const = default;
  };
  struct FrontEndCommand {
    bool wellFormed = false;  // 25 bytes, '$' and every group's 4, 2
    std::vector<FrontEndGroup> groups;
  };

  // Firmware 2.2.39 build 0 and the given device data.
  PlaModel(uint16_t usbProductId, const std::vector<uint8_t>& eeprom);

  // The value of the 10-bit sample at a memory address, as the memory holds
  // it (in the upper 10 bits of 16).
  static uint16_t memorySample(uint32_t address) {
    return static_cast<uint16_t>((address & 0x3FF) << 6);
  }

  // The next count '$' commands answer a result of 1; -1: all of them.
  void refuseFrontEnd(int count = -1);
  void setTriggerStatus(uint8_t status);

  // What the host sent, in order: bytes written to the front end's I2C port
  // and the '$' commands decoded.
  std::vector<std::vector<uint8_t>> frontEndWrites() const;
  std::vector<FrontEndCommand> frontEndCommands() const;
  // The byte counts of the block memory reads.
  std::vector<uint32_t> memoryReads() const;
  void clearLogs();

  static uint8_t reverseBits(uint8_t value);

private:
  Answers frontEndCommand(const std::vector<uint8_t>& block);
  Answers readMemory(const std::vector<uint8_t>& block);

  mutable std::mutex m_plaMutex;
  std::vector<std::vector<uint8_t>> m_i2cWrites;
  std::vector<FrontEndCommand> m_commands;
  std::vector<uint32_t> m_reads;
  int m_refusals = 0;
  std::atomic<uint8_t> m_triggerStatus{0};
};

}  // namespace Zorvan::Test::Instruments
