#pragma once

#include "usb/cabled_kxab_member_fx2.h"
#include "usb/kxa/eeprom_image_kxa.h"
#include "usb/kxa/front_end_kxa.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Zorvan {

class HardwareGeneratorKXA;

// The two-channel oscilloscope of the KXA: one FPGA image per resolution,
// the front end programmed through 0xF0 and 0xF1, the 34-byte start
// command, the trigger status the FPGA reports and, on some units, a
// resistance measurement. An FPGA reload makes the instrument forget its
// generator's state, so the scope re-initialises the generator after one.
class HardwareOscilloscopeKXA : public CabledKXABMemberFX2 {
public:
  static constexpr uint16_t channelCount = 2;

  // Reads the FPGA's version pair; ENoCalibration when the names cannot be
  // filled. Controller failures propagate.
  HardwareOscilloscopeKXA(std::shared_ptr<FX2> controller, const EepromImageKXA& image);
  ~HardwareOscilloscopeKXA() override;

  // Set by the open; never keeps the generator alive.
  void setGenerator(const std::shared_ptr<HardwareGeneratorKXA>& generator);

  void eventDataReady() override;
  bool isTimeoutTriggered() override { return triggerStatusBit(7); }
  bool isForceTriggered() override { return triggerStatusBit(8); }
  bool isChannelTriggered(uint16_t channel) override;
  bool isTriggerInputTriggered(uint32_t id) override;
  bool isTriggeredThroughBus() override { return triggerStatusBit(6); }
  // Any std::exception on the way makes it false; the start command is then
  // not sent.
  bool start(const OscilloscopeSettings& settings, bool initialiseOnly) override;
  bool stop() override;
  const std::vector<uint8_t>* getLinkTestData() override { return &linkTestData; }
  int64_t getDataRawValueMin(uint16_t) override { return rawMin; }
  int64_t getDataRawValueZero(uint16_t) override { return rawZero; }
  int64_t getDataRawValueMax(uint16_t) override { return rawMax; }
  void setCombineMode(uint32_t mode) override;
  Kind getCabledKind() const override { return Kind::KXA; }
  // Resistance channels become ohms as 32-bit floats.
  uint32_t postProcessData(void* const* buffers, uint16_t channelCount,
                           uint32_t count) override;

  uint8_t getConfiguredResolution() const { return configuredResolution; }
  uint32_t getResistanceOption() const { return resistance.option; }

private:
  void loadCalibration(const EepromImageKXA& image);
  void readFpgaVersion();
  void updateRawLimits();
  // The trigger status word of the block just measured; 0 when the read
  // fails.
  uint32_t readTriggerStatus();
  // Sets the record's position from the unit's trigger address, which
  // tells where writing stopped. The caller holds the driver mutex.
  void placeBlock(uint32_t address);
  bool startLocked(const OscilloscopeSettings& settings, bool initialiseOnly);
  // Reloads the FPGA for another resolution; false when there is no image.
  bool configureResolution(uint8_t resolution);
  // True when a command was sent.
  bool programFrontEnd(uint8_t channel, const OscilloscopeSettings& settings, bool resolutionChanged);
  bool sendFrontEndCommand(const uint8_t* block, uint32_t length, bool& good);
  bool triggerStatusBit(unsigned bit) const { return (triggerStatus.load() >> bit) & 1; }

  std::weak_ptr<HardwareGeneratorKXA> generator;
  std::vector<uint8_t> linkTestData = std::vector<uint8_t>(1, 0);
  bool linkTestRunning = false;
  uint8_t configuredResolution = 12;
  // As the EEPROM holds it; a value that states no rate limits nothing.
  double maxSampleRate = 0;
  ResistanceConstantsKXA resistance;
  FrontEndTablesKXA tables;
  std::array<FrontEndCacheKXA, 2> frontEndCache{};
  // Bit b is status byte b: channels 0 and 1, the four trigger inputs, the
  // combining bus, then time-out and force, both the FPGA's bit 7.
  std::atomic<uint32_t> triggerStatus{0};
  std::atomic<int64_t> rawMin{0};
  std::atomic<int64_t> rawZero{2048};
  std::atomic<int64_t> rawMax{4095};
};

}  // namespace Zorvan
