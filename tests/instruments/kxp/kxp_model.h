#pragma once

#include "instruments/fx2/fx2_firmware_model.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace Zorvan::Test::Instruments {

// A warm KXP on the family's FX2 firmware: the FPGA version registers 3
// and 1, and a measurement command whose start streams a scripted signed
// 16-bit signal on 0x86, record by record. Like a unit it streams on until
// the stop command, whatever the host's buffers hold: once the script is
// used up, 32-bit little-endian counters fill every transfer whole.
class KxpModel : public Fx2FirmwareModel {
public:
  static constexpr uint16_t usbProductId = 64;
  static constexpr uint16_t fpgaRegister3 = 0x0305;
  static constexpr uint8_t fpgaRegister1 = 0x11;

  // Firmware 2.2.39 build 0 and the given device data.
  explicit KxpModel(const std::vector<uint8_t>& eeprom);

  // What each start streams first: the samples in records of recordSamples
  // (the host's stream buffer); a tail shorter than a record is not sent.
  void setStream(const std::vector<int16_t>& samples, uint32_t recordSamples);
  // The measurement commands received, in order.
  std::vector<std::vector<uint8_t>> measurementCommands() const;

private:
  Answers start(const std::vector<uint8_t>& block);

  mutable std::mutex m_kxpMutex;
  std::vector<int16_t> m_samples;
  uint32_t m_recordSamples = 0;
  std::vector<std::vector<uint8_t>> m_commands;
};

}  // namespace Zorvan::Test::Instruments
