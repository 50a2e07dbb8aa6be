/*
 * Implements a small oscilloscope over the FX2 base classes, with fixed capabilities and overrides
 * through which tests set the memory size and raw value limits. start copies the settings into the
 * base's fields, then sends a command block, preceded for a stream by the data stream's setup.
 * When a block's data are ready, the trigger address is read back before the base handles the
 * event. Both paths take driverMutex around the shared state.
 */
#include "hw/usb_test_scope_fx2.h"

#include <cmath>
#include <cstring>
#include <exception>

namespace Zorvan::Test {
namespace {

constexpr uint8_t kStreamBit = 0x01;

// Writes the low 32 bits only: 1000 becomes E8 03 00 00.
void appendLittleEndian32(std::vector<uint8_t>& block, uint64_t value) {
  for (int i = 0; i < 4; ++i)
    block.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

TestScopeFX2::TestScopeFX2(std::shared_ptr<FX2> fx2)
    : AbstractHardwareUSB(fx2->getUsbio()),
      AbstractHardwareOscilloscopeFX2(fx2, channelCount),
      linkTestResults(channelCount, 0) {
  // The fixtures wait for this count to return to zero before the simulated bus goes.
  ++liveInstances;
  capabilities.measureModes = 3;
  capabilities.resolutions = {8, 16};
  capabilities.resolutionEnhanced = {false, false};
  capabilities.clockSources = 2;
  capabilities.recordLengthMax = {1u << 20, 1u << 20};
  capabilities.sampleRateMax = {std::vector<double>{1e6, 1e6}, std::vector<double>{1e8, 1e8}};
  capabilities.sampleRateMin = {std::vector<double>{1, 1}, std::vector<double>{1, 1}};
  capabilities.segmentCountMax = 1;
  capabilities.hasPresamplesValid = true;
  for (auto& channel : capabilities.channels) {
    // Couplings are bits whose numbers also index the ranges.
    channel.couplings = (1u << 1) | (1u << kUnipolarCoupling);
    channel.ranges[1] = {range / 4, range};
    channel.ranges[kUnipolarCoupling] = {1000.0};
    channel.hasLinkTest = true;
  }
  rawType = DataRawType::UInt16;
  preSampleMargin = preSampleMarginSamples;
  fullPreSamples = true;
  // The span of the 32-bit trigger address that eventDataReady assembles.
  samplePositionPeriod = uint64_t{1} << 32;
  eventLoop.start();
  controller->pipeOn();
}

TestScopeFX2::~TestScopeFX2() {
  // Runs here because virtual calls no longer reach this class once its destructor has ended. The
  // count drops afterwards, so zero means teardown is done.
  tearDown();
  --liveInstances;
}

uint64_t TestScopeFX2::physicalMemorySize() const {
  // Zero means no override.
  return physicalMemoryForTest != 0 ? physicalMemoryForTest
                                    : AbstractHardwareOscilloscopeFX2::physicalMemorySize();
}

bool TestScopeFX2::start(const OscilloscopeSettings& settings, bool initialiseOnly) {
  std::unique_lock lock(driverMutex);
  // Declared after the lock, so it is destroyed first, with driverMutex still held, on each return
  // path.
  const StartAttempt attempt(*this);
  for (size_t channel = 0; channel < channels.size(); ++channel) {
    // Channels the settings don't cover are disabled and zeroed, so nothing remains from an
    // earlier start.
    const bool given = channel < settings.channels.size();
    channels[channel].enabled = given && settings.channels[channel].enabled;
    channels[channel].coupling = given ? settings.channels[channel].coupling : 0;
    rangeIndex[channel] = given ? settings.channels[channel].rangeIndex.load() : 0;
  }
  rawType = settings.resolution == 8 ? DataRawType::UInt8 : DataRawType::UInt16;
  resolution = settings.resolution;
  recordLength = settings.recordLength;
  // Rounds to the nearest sample: half of 1001 gives 501.
  preSampleCount = static_cast<uint64_t>(
    std::llround(settings.preSampleRatio * static_cast<double>(settings.recordLength)));
  if (initialiseOnly)
    return true;
  const bool stream = settings.measureMode == MeasureMode::Stream;
  // Ten bytes in all: a zero, the mode flag, then record length and pre-sample count, four bytes
  // each.
  std::vector<uint8_t> block{0, stream ? kStreamBit : uint8_t{0}};
  appendLittleEndian32(block, recordLength);
  appendLittleEndian32(block, preSampleCount);
  if (stream) {
    try {
      // A zero result and an exception both end the start before any command is sent.
      if (startDataStream(recordLength, 32, settings.sampleRate, 10.0) == 0)
        return false;
    } catch (const std::exception&) {
      return false;
    }
    if (betweenStreamAndCommand)
      betweenStreamAndCommand();
  }
  return startMeasurement(block.data(), static_cast<uint32_t>(block.size()));
}

void TestScopeFX2::eventDataReady() {
  if (measureMode == measureModeBlock) {
    // Released at the end of this branch, so the base handler runs without it.
    std::lock_guard lock(driverMutex);
    uint8_t bytes[4] = {};
    // A failed read doesn't stop the event from reaching the base handler.
    try {
      controller->readRegister(triggerAddressRegister, bytes, sizeof bytes);
    } catch (const std::exception&) {
    }
    uint32_t address = 0;
    // The lowest byte comes first, so assembly starts from the last: 2C 01 00 00 gives 300.
    for (int i = 3; i >= 0; --i)
      address = (address << 8) | bytes[i];
    setTriggerAddress(address);
  }
  AbstractHardwareOscilloscopeFX2::eventDataReady();
}

int64_t TestScopeFX2::getDataRawValueMin(uint16_t) {
  return rawLimitsForTest ? rawLimitsForTest->first : 0;
}

int64_t TestScopeFX2::getDataRawValueZero(uint16_t) {
  // The midpoint of the unsigned range, unaffected by the test limits.
  return rawType == DataRawType::UInt8 ? 0x80 : 0x8000;
}

int64_t TestScopeFX2::getDataRawValueMax(uint16_t) {
  if (rawLimitsForTest)
    return rawLimitsForTest->second;
  return rawType == DataRawType::UInt8 ? 0xFF : 0xFFFF;
}

}  // namespace Zorvan::Test
