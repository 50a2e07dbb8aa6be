#pragma once

#include "instruments/fx2/fx2_firmware_model.h"
#include "usbsim/time_numbered_samples.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace Zorvan::Test::Instruments {

// A warm KXB-family instrument on the FX2 firmware model: the front-end SPI
// bus, the FPGA registers the driver uses, the measurement command and the
// acknowledged memory reads. Knobs and observers are safe from the test
// thread while a host serves the model.
class KxbModel : public Fx2FirmwareModel {
public:
  // The family's four USB product ids.
  static constexpr uint16_t usbProductIds[4] = {11, 15, 71, 72};
  static constexpr uint8_t eventDataReady = 4;
  static constexpr uint8_t eventTriggered = 6;

  // One SPI group as the front end received it: a relay byte, or the DAC
  // words with their bit order undone.
  struct SpiGroup {
    uint8_t select = 0;
    std::vector<uint8_t> bytes;    // as sent
    std::vector<uint16_t> words;   // two bytes each, bit-reversed back
  };
  struct SpiTransaction {
    std::vector<uint8_t> command;  // the whole command, 0x24 first
    std::vector<SpiGroup> groups;
    bool failed = false;
  };

  KxbModel(uint16_t usbProductId, const std::vector<uint8_t>& eeprom);

  // Register 12 answers 0x5A from its n-th read on (1: at once); never when
  // empty.
  void setFpgaReadyAfter(std::optional<size_t> reads);
  // Reads of the register fail (the reply carries a result of 1).
  void failRegisterReads(uint16_t reg, bool fail);
  // The bytes a register read answers (little-endian for words).
  void setRegister(uint16_t reg, std::vector<uint8_t> bytes);
  // The next count SPI transactions lose their reply.
  void failSpi(size_t count);
  // The level every sample of the channel shows when its relay byte was the
  // given one at the last start; self-numbering samples otherwise.
  void setLevelForRelay(uint8_t channel, uint8_t relay, uint16_t level);
  // Every sample of the channel, whatever its relay.
  void setConstantSample(uint8_t channel, std::optional<uint16_t> level);
  // Samples without a constant or a relay level come from the source;
  // none: the numbered samples.
  void setSampleSource(UsbSim::SampleSource source);
  // A block start sends the trigger and data-ready events by itself (on by
  // default).
  void setAutoEvents(bool on);
  // The k-th start command (0 first) fails its reply.
  void failStart(size_t k);
  // Sample reads answer a failed result.
  void failSampleReads(bool fail);

  size_t registerReads(uint16_t reg) const;
  std::vector<std::vector<uint8_t>> registerWrites(uint16_t reg) const;
  std::vector<SpiTransaction> spiTransactions() const;
  std::vector<std::vector<uint8_t>> starts() const;
  std::array<uint8_t, 4> relays() const;
  // Sample reads: channel, start and byte count of each.
  struct SampleRead {
    uint8_t channel;
    uint32_t start;
    uint32_t bytes;
  };
  std::vector<SampleRead> sampleReads() const;
  void clearLogs();

private:
  Answers readRegister(const std::vector<uint8_t>& block);
  Answers writeRegister(const std::vector<uint8_t>& block);
  Answers spi(const std::vector<uint8_t>& block);
  Answers start(const std::vector<uint8_t>& block);
  Answers readSamples(const std::vector<uint8_t>& block);
  uint16_t sampleAt(uint8_t channel, uint32_t address) const;

  mutable std::mutex m_kxbMutex;
  std::optional<size_t> m_readyAfter = 1;
  std::map<uint16_t, bool> m_failReads;
  std::map<uint16_t, std::vector<uint8_t>> m_registers;
  std::map<uint16_t, size_t> m_reads;
  std::map<uint16_t, std::vector<std::vector<uint8_t>>> m_writes;
  size_t m_spiFailures = 0;
  std::vector<SpiTransaction> m_spi;
  std::array<uint8_t, 4> m_relays{};
  std::array<uint8_t, 4> m_measuredRelays{};
  std::map<std::pair<uint8_t, uint8_t>, uint16_t> m_levels;
  std::array<std::optional<uint16_t>, 4> m_constant{};
  bool m_autoEvents = true;
  std::optional<size_t> m_failStart;
  bool m_failSampleReads = false;
  std::vector<std::vector<uint8_t>> m_starts;
  std::vector<SampleRead> m_sampleReads;
  UsbSim::SampleSource m_sampleSource;
};

}  // namespace Zorvan::Test::Instruments
