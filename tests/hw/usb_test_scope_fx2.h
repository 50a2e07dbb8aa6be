#pragma once

#include "support/handler_hold.h"
#include "usb/abstract_hardware_oscilloscope_fx2.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace Zorvan::Test {

// A test-only oscilloscope over the FX2 bases, reaching every base path:
// four channels of 16-bit (or, at resolution 8, 8-bit) samples, block and
// stream mode. Its start block is {start, stream bit, record length (4 bytes
// LE), pre-samples (4 bytes LE)}; at a block data-ready it reads the
// trigger address from register triggerAddressRegister (4 bytes LE). It
// switches the event pipe on when it opens. Tests reach the base's members
// directly.
class TestScopeFX2 : public AbstractHardwareOscilloscopeFX2 {
public:
  static constexpr uint16_t channelCount = 4;
  static constexpr uint16_t triggerAddressRegister = 0x40;
  static constexpr uint8_t preSampleMarginSamples = 7;
  static constexpr double range = 8.0;  // volts, the one range of coupling 1

  explicit TestScopeFX2(std::shared_ptr<FX2> controller);
  ~TestScopeFX2() override;

  bool start(const OscilloscopeSettings& settings, bool initialiseOnly) override;
  void eventDataReady() override;
  int64_t getDataRawValueMin(uint16_t channel) override;
  int64_t getDataRawValueZero(uint16_t channel) override;
  int64_t getDataRawValueMax(uint16_t channel) override;
  const std::vector<uint8_t>* getLinkTestData() override { return &linkTestResults; }

  // Scopes constructed and not yet destroyed, in the whole program.
  static inline std::atomic<int> liveInstances{0};

  // 0: the machine's own.
  uint64_t physicalMemoryForTest = 0;
  // The raw limits that clipping uses; unset: the whole type range.
  std::optional<std::pair<int64_t, int64_t>> rawLimitsForTest;
  std::vector<uint8_t> linkTestResults;
  // Runs in a stream start between the stream's start and the start
  // command, under the driver mutex; what it throws leaves the start.
  std::function<void()> betweenStreamAndCommand;

  // Holds the scope's event loop at the point until the test lets it go:
  // once the point is reached, the loop has handled every event handed
  // over before, and handles those handed over later only after.
  void holdLoop(std::shared_ptr<HoldPoint> point) {
    eventLoop.post([point] { point->stopHere(); });
  }

  using AbstractHardwareOscilloscopeFX2::channels;
  using AbstractHardwareOscilloscopeFX2::clip;
  using AbstractHardwareOscilloscopeFX2::decimationFactor;
  using AbstractHardwareOscilloscopeFX2::evaluateLinkTest;
  using AbstractHardwareOscilloscopeFX2::findDecimationFactor;
  using AbstractHardwareOscilloscopeFX2::fullPreSamples;
  using AbstractHardwareOscilloscopeFX2::measureMode;
  using AbstractHardwareOscilloscopeFX2::preSampleCount;
  using AbstractHardwareOscilloscopeFX2::preSampleLimit;
  using AbstractHardwareOscilloscopeFX2::preSampleMargin;
  using AbstractHardwareOscilloscopeFX2::rangeIndex;
  using AbstractHardwareOscilloscopeFX2::rangeMaxReachable;
  using AbstractHardwareOscilloscopeFX2::rawType;
  using AbstractHardwareOscilloscopeFX2::readStart;
  using AbstractHardwareOscilloscopeFX2::recordLength;
  using AbstractHardwareOscilloscopeFX2::shift;
  using AbstractHardwareOscilloscopeFX2::startDataStream;
  using AbstractHardwareOscilloscopeFX2::startMeasurement;
  using AbstractHardwareOscilloscopeFX2::stopDataStream;
  using AbstractHardwareOscilloscopeFX2::triggerAddressOffset;
  using AbstractHardwareOscilloscopeFX2::triggered;
  using AbstractHardwareOscilloscopeFX2::validPreSamples;

protected:
  uint64_t physicalMemorySize() const override;
};

}  // namespace Zorvan::Test
