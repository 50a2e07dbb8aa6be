#pragma once

#include "usb/fx3/fx3.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Zorvan {

// What setClock takes from the driver besides the request.
struct KxfClockContext {
  double frequencyOffset = 0.0;
  bool frequencyOffsetApplies = false;
  double userTrim = 0.0;
  bool combineTriggerOutput = false;
  bool cabledCombine = false;
  bool combineTriggerInput = false;
  double referenceFrequency = 16369000.0;
};

// The KXF's chips behind its controller as the driver writes them: the
// front ends and the main microcontroller on I2C, the ADC and the clock
// chip through the command stream. Each keeps a cache of what it last
// received and is written only on a change; a write that fails leaves the
// cache as it was.
class KxfChipControl {
public:
  using AdcRecord = std::pair<uint8_t, uint16_t>;
  using ClockRecord = std::pair<uint16_t, uint8_t>;

  struct FrontEnd {
    uint32_t configuration = 0;
    uint16_t offset = 0;
    uint16_t current = 0;
    uint16_t threshold = 0;
  };
  struct ClockCache {
    uint32_t index = 4;
    uint32_t source = 2;
    uint64_t frequencyIndex = 0;
    uint32_t output = 3;
    double frequencyOffset = 0.0;
    bool frequencyOffsetApplies = false;
    double userTrim = 0.0;
    bool combineTriggerOutput = false;
  };
  static constexpr uint32_t adcModeNone = 6;
  static constexpr uint32_t frontEndIdle = 0x600;

  explicit KxfChipControl(std::shared_ptr<FX3> controller);

  // The command stream; these throw std::runtime_error when the block did
  // not go out, the try forms answer false instead.
  void writeAdcRegisters(const std::vector<AdcRecord>& records);
  void writeClockChipRegisters(const std::vector<ClockRecord>& records);
  void sendDelayBlock(const std::array<uint8_t, 8>& values);
  bool tryWriteAdcRegisters(const std::vector<AdcRecord>& records);
  bool tryWriteClockChipRegisters(const std::vector<ClockRecord>& records);

  // I2C writes; their errors pass on.
  void setFrontEndPower(bool on);
  void writeFrontEndConfig(uint16_t channel, uint32_t configuration, uint16_t offset);
  void setAdcFullScale(uint16_t value, bool force);
  void setAdcFineGains(const std::array<int8_t, 8>& gains);

  // True when the chip was programmed, false when the request equals the
  // cache.
  bool setClock(uint32_t index, uint32_t source, uint64_t frequencyIndex, uint32_t output,
                const KxfClockContext& context);
  bool setAdcMode(uint32_t mode, uint8_t channelMask, const std::array<bool, 4>& differential);

  bool setEarthLockEnabled(uint16_t channel, bool on);
  bool setEarthLockThreshold(uint16_t channel, double amperes);
  // The threshold code for a current, clamped to 16 bits.
  static uint16_t earthLockThresholdCode(double amperes);
  // Writes the code unless the cache holds it; errors pass on.
  void writeEarthLockThreshold(uint16_t channel, uint16_t code);
  void clearEarthLockError(uint16_t channel);
  std::atomic<bool>& earthLockError(uint16_t channel) { return earthLockErrors.at(channel); }

  // The start-up before the device data are read: main microcontroller
  // register 30, front-end power, the front ends' idle configuration and
  // EarthLock threshold (whose failure is ignored).
  void powerUp();
  // The start-up of clock chip and ADC: its fixed records, the internal
  // clock, the delay block, the ADC's fixed records and the four-channel
  // mode. Every write is checked.
  void startConverters(const KxfClockContext& context, const std::array<bool, 4>& differential);
  // Front ends off, EarthLock off, BusyBees reset, ADC and clock chip
  // parked, request 0xBD; the first failure ends it quietly.
  void shutDown() noexcept;

  void forgetAdcMode() { adcMode = adcModeNone; }
  uint32_t getAdcMode() const { return adcMode; }
  uint8_t getAdcChannelMask() const { return adcChannelMask; }
  const FrontEnd& getFrontEnd(uint16_t channel) const { return frontEnds.at(channel); }
  const ClockCache& getClockCache() const { return clock; }
  const std::shared_ptr<FX3>& getController() const { return controller; }

private:
  std::shared_ptr<FX3> controller;
  std::array<FrontEnd, 4> frontEnds{};
  std::array<std::atomic<bool>, 4> earthLockErrors{};
  uint32_t adcMode = adcModeNone;
  uint8_t adcChannelMask = 0;
  std::array<uint16_t, 4> fineGains{0x8000, 0x8000, 0x8000, 0x8000};
  uint16_t fullScale = 0xFFFF;
  ClockCache clock;
};

}  // namespace Zorvan
