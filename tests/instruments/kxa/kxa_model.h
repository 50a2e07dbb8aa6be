#pragma once

#include "instruments/fx2/fx2_firmware_model.h"
#include "usbsim/time_numbered_samples.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace Zorvan::Test::Instruments {

// A warm KXA on the family's FX2 firmware: the front-end commands 0xF0 and
// 0xF1, the generator's 0xF4 and 0xF5, the FPGA version registers, the
// generator's registers, its waveform memory and the burst-end event. Every
// command the host sends is logged, so tests read transcripts by command.
class KxaModel : public Fx2FirmwareModel {
public:
  static constexpr uint16_t usbProductId = 9;
  static constexpr uint16_t fpgaRegister7 = 0x0A17;
  static constexpr uint8_t fpgaRegister9 = 0x2C;

  // A register write as the host sent it.
  struct RegisterWrite {
    uint16_t reg;
    std::vector<uint8_t> bytes;
    bool operator==(const RegisterWrite&) const = default;
  };

  // Firmware 2.2.39 build 0 and the given device data.
  explicit KxaModel(const std::vector<uint8_t>& eeprom);

  UsbSim::Reply out(uint8_t endpoint, const std::vector<uint8_t>& data) override;

  // The next count commands of this byte (0xF0, 0xF1, 0xF4, 0xF5) answer a
  // result of 1; a negative count refuses them all.
  void refuse(uint8_t command, int count = -1);
  // The next count replies to this command (one of the above, or the
  // sample read 0x03) stall: the exchange fails.
  void stallNext(uint8_t command, int count);

  // Every command block, in order; clearLog forgets them.
  std::vector<std::vector<uint8_t>> commandLog() const;
  std::vector<std::vector<uint8_t>> commands(uint8_t byte) const;
  std::vector<RegisterWrite> registerWrites() const;
  void clearLog();

  // The last waveform written through 0x09, as 16-bit samples, with the
  // address and length fields of its command.
  std::vector<uint16_t> waveform() const;
  uint32_t waveformAddressField() const;
  uint32_t waveformLengthField() const;

  // The trigger status register (2) as the FPGA reports it.
  void setTriggerStatus(uint8_t status);
  // Samples in the ring of the configured FPGA: 0x40000 8-bit samples for
  // the 8-bit image, else 0x20000 16-bit ones.
  uint32_t ringSamples() const;
  // What register 3 reports after a block whose trigger sample is at
  // address k with post samples after it, at a resolution: the write
  // position a little past the last sample, in bytes for 16-bit samples.
  static uint32_t stopAddressFor(uint32_t triggerSample, uint64_t postSamples, uint8_t resolution);

  // Every sample a channel's block reads give is this value (as a 16-bit
  // sample, its low byte for 8-bit ones); none: the numbered samples.
  void setConstantSample(uint8_t channel, std::optional<uint16_t> value);
  // Every sample a block read gives comes from the source (a channel and a
  // ring address in, a 16-bit sample out); none: the numbered samples.
  void setSampleSource(UsbSim::SampleSource source);

  // Ends a running burst: event 7 goes out when the host enabled it since
  // the last one. True when it went out.
  bool finishBurst();

private:
  Answers answerCommand(uint8_t command);
  Answers readSamples(const std::vector<uint8_t>& block);
  bool takeStallLocked(uint8_t command);

  mutable std::mutex m_kxaMutex;
  std::vector<std::vector<uint8_t>> m_log;
  std::map<uint8_t, int> m_refusals;
  std::map<uint8_t, int> m_stalls;
  bool m_uploading = false;
  bool m_burstEventEnabled = false;
  std::atomic<uint8_t> m_triggerStatus{0};
  uint32_t m_waveformAddress = 0;
  uint32_t m_waveformLength = 0;
  std::vector<uint8_t> m_waveformBytes;
  std::vector<uint8_t> m_waveform;
  std::map<uint8_t, uint16_t> m_constantSamples;
  UsbSim::SampleSource m_sampleSource;
};

}  // namespace Zorvan::Test::Instruments
