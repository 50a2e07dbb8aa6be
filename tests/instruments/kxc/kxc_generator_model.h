#pragma once

#include "instruments/kxc/kxc_model.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Zorvan::Test::Instruments {

// The generator of a KxcModel: the DAC at 0x1F (four 12-bit codes sent x16
// big-endian), the output stage at 0x20 (registers 2 and 3), the status
// register 18, the waveform memory filled by data writes on 0x04, the
// controller's event switch (0x41) and the burst end as event 7. The clock
// chip's tuning blocks are decoded from the KxcModel's log of device 0x70.
// Attach it before the host serves the model.
class KxcGeneratorModel {
public:
  static constexpr uint8_t dac = 0x1F;
  static constexpr uint8_t outputStage = 0x20;
  static constexpr uint8_t amplitudeCoarse = 1;

  explicit KxcGeneratorModel(KxcModel& model);

  // An I2C write of the output stage: device, register and value (DAC
  // values as their 12-bit code).
  struct StageWrite {
    uint8_t device;
    uint8_t reg;
    uint16_t value;
    bool operator==(const StageWrite&) const = default;
  };
  std::vector<StageWrite> stageWrites() const;
  void clearStageWrites();
  uint16_t dacCode(uint8_t reg) const;
  uint8_t stageRegister(uint8_t reg) const;

  // After register 71 := 0, register 18 reports the idle bit from this
  // many reads on (0: at once); nullopt: never.
  void scriptIdleAfter(std::optional<size_t> reads);
  size_t statusReads() const;

  // The samples of the last waveform upload, and how many uploads came.
  std::vector<uint16_t> memory() const;
  size_t uploads() const;

  // One programming of the converter clock: the tuning value of a 23-byte
  // block whose fixed bytes matched, and whether register 63 then took
  // 0x10, 0x00, 0x60.
  struct ClockWrite {
    uint64_t w;
    bool taken;
  };
  // Throws std::runtime_error for a block whose fixed bytes are wrong.
  std::vector<ClockWrite> clockWrites() const;

  bool eventEnabled() const;
  // Event 7 on the event pipe when the controller's event is switched on;
  // answers whether it was sent.
  bool endBurst();

private:
  uint8_t write(uint8_t device, const std::vector<uint8_t>& data);
  void registerWritten(const KxcModel::RegisterWrite& write);
  std::vector<uint8_t> status();

  KxcModel& m_model;
  mutable std::mutex m_mutex;
  std::vector<StageWrite> m_stageWrites;
  uint16_t m_dac[4] = {};
  uint8_t m_stage[256] = {};
  std::optional<size_t> m_idleAfter = 0;
  size_t m_readsSinceStop = 0;
  size_t m_statusReads = 0;
  uint8_t m_status = 2;
  std::vector<uint16_t> m_memory;
  size_t m_uploads = 0;
  bool m_eventEnabled = false;
};

}  // namespace Zorvan::Test::Instruments
