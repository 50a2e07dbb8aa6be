#pragma once

#include "core/locked_value.h"
#include "usb/cabled_kxab_member_fx2.h"
#include "usb/device_data/eeprom_kxb.h"
#include "usb/kxb/calibration_kxb.h"
#include "usb/kxb/front_end_kxb.h"
#include "usb/kxb/measurement_command_kxb.h"
#include "usb/kxb/raw_limits_kxb.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Zorvan {

// The driver of the four-channel KXB family (KXB, KXBD, AVBD, MTR-NDW and
// the OEM names MTR-N and MTR-ND): identity and calibration from the device
// data, each channel's relay and offset DAC over SPI, the 50-byte
// measurement command, the LinkTest sequence that measures the enabled
// channels one after the other, and resistance mode.
// Create it through makeUsbHardware.
class HardwareOscilloscopeKXB : public CabledKXABMemberFX2 {
public:
  static constexpr uint16_t channelCount = kChannelCountKXB;

  // Throws AbstractHardware::ENoCalibration for device data it cannot read;
  // controller failures propagate.
  HardwareOscilloscopeKXB(std::shared_ptr<FX2> controller, std::shared_ptr<EepromKXB> deviceData);
  ~HardwareOscilloscopeKXB() override;

  bool start(const OscilloscopeSettings& settings, bool initialiseOnly) override;
  bool stop() override;
  void eventDataReady() override;
  void eventTriggered() override;

  bool isTimeoutTriggered() override { return m_flags.timeout; }
  bool isForceTriggered() override { return m_flags.forced; }
  bool isChannelTriggered(uint16_t channel) override;
  bool isTriggerInputTriggered(uint32_t id) override;
  // Only the member a trigger reached over its EXT 1 input.
  bool isTriggeredThroughBus() override { return m_flags.external; }

  const std::vector<uint8_t>* getLinkTestData() override { return &m_linkTestResults; }
  int64_t getDataRawValueMin(uint16_t channel) override;
  int64_t getDataRawValueZero(uint16_t channel) override;
  int64_t getDataRawValueMax(uint16_t channel) override;
  bool isRangeMaxReachable(uint16_t channel) override;
  void setCombineMode(uint32_t mode) override;

  uint32_t readData(void* const* buffers, uint16_t channelCount, uint32_t start,
                    uint32_t count) override;
  uint32_t postProcessData(void* const* buffers, uint16_t channelCount, uint32_t count) override;

  // Front-end writes: true when the value differs from the last one written.
  bool writeRelayKXB(int channel, uint8_t relay) { return m_frontEnd.writeRelay(channel, relay); }
  bool writeOffsetDacKXB(int channel, uint16_t value) {
    return m_frontEnd.writeOffsetDac(channel, value);
  }
  void updateRawValueLimitsKXB();

  const CalibrationKXB& getCalibrationKXB() const { return m_calibration; }

  // As a member of instruments cabled through EXT 1.
  Kind getCabledKind() const override { return Kind::KXB; }

private:
  struct TriggerFlagsKXB {
    std::array<std::atomic<bool>, kChannelCountKXB> channel{};
    std::atomic<bool> external{false};
    std::atomic<bool> timeout{false};
    std::atomic<bool> forced{false};
  };
  struct LinkTestKXB {
    bool active = false;
    int channel = 0;  // kChannelCountKXB: none left
    std::unique_ptr<OscilloscopeSettings> settings;
  };

  void readIdentity();
  void buildCapabilities();
  // The start with the driver mutex held.
  bool startLocked(const OscilloscopeSettings& settings, bool initialiseOnly);
  bool applyFrontEnds(const OscilloscopeSettings& settings);
  void selectClockSource(uint32_t index);
  // Ends a LinkTest sequence (results stay for the caller).
  void endLinkTest();
  // The data-ready step of a running LinkTest; true when the sequence
  // continues with another start instead of reporting data ready.
  bool continueLinkTest();
  // Ends the sequence at a step whose samples cannot be found: its channel
  // has no verdict and gets its own front end back.
  void abandonLinkTest();
  static int nextLinkTestChannel(const OscilloscopeSettings& settings, int after);

  std::shared_ptr<EepromKXB> m_deviceData;
  CalibrationKXB m_calibration;
  FrontEndKXB m_frontEnd;
  uint32_t m_clockSource = 1;
  TriggerFlagsKXB m_flags;
  // Replaced by the data-ready handling on the loop, asked for from any
  // thread.
  LockedValue<std::array<RawLimitsKXB, kChannelCountKXB>> m_rawLimits;
  LinkTestKXB m_linkTest;
  std::vector<uint8_t> m_linkTestResults = std::vector<uint8_t>(kChannelCountKXB, 0);
  int32_t m_combinedSampleShift = 0;
};

}  // namespace Zorvan
