/*
 * Starts and stops measurements and steps the LinkTest through the enabled channels. A start
 * selects the clock source, programs the front ends, lets them settle, clears the trigger flags,
 * plans the measurement and sends its command. In a LinkTest each start measures a single channel;
 * data ready then leads to continueLinkTest, which evaluates that channel and calls startLocked
 * for the next. The helpers below start and stop run with the driver mutex held and share the
 * sequence state in m_linkTest.
 */
#include "usb/kxb/hardware_oscilloscope_kxb.h"

#include "usb/kxb/fpga_kxb.h"
#include "usb/usb_wait.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace Zorvan {

namespace {

constexpr uint16_t kRegisterControlStartKXB = 1;
constexpr uint8_t kControlRunningStartKXB = 0xC0;
constexpr uint8_t kLinkTestRelayKXB = 0xE4;
constexpr uint64_t kLinkTestRangeKXB = 4;
// Relays and the offset DAC settle within this time after a change.
constexpr std::chrono::milliseconds kFrontEndSettleKXB{20};
constexpr uint16_t kStreamBuffersKXB = 32;
constexpr double kStreamTimeoutKXB = 10.0;

// Returns the relay byte and, through calibrationRange, the voltage range whose offset belongs to
// it. Resistance range 5 maps to voltage range 3, so the byte is 0x14 | 0xC0 = 0xD4. Coupling 0 at
// range 8 gives 0x08 | 0x40 = 0x48, the idle relay byte.
uint8_t relayForSettingsKXB(uint32_t coupling, uint64_t range, uint64_t& calibrationRange) {
  if (coupling == kUnipolarCoupling) {
    calibrationRange = rangeOfResistanceRangeKXB(range);
    return relayOfRangeKXB(calibrationRange) | 0xC0;
  }
  calibrationRange = std::min<uint64_t>(range, kRangeCountKXB - 1);
  return relayOfRangeKXB(range) | (coupling == 0 ? 0x40 : 0x00);
}

}  // namespace

// Only takes the mutex; continueLinkTest already runs under it and therefore calls startLocked
// directly.
bool HardwareOscilloscopeKXB::start(const OscilloscopeSettings& settings, bool initialiseOnly) {
  std::lock_guard lock(driverMutex);
  return startLocked(settings, initialiseOnly);
}

// Configures the FPGA only when the source changes; m_clockSource begins at 1, so a first start
// with index 1 loads nothing. An invalid index throws, which makes the start return false.
void HardwareOscilloscopeKXB::selectClockSource(uint32_t index) {
  if (index == m_clockSource)
    return;
  // Remembered only once configured: a failed configuration is tried again
  // by the next start instead of being taken for done.
  configureFpgaKXB(*controller, index);
  m_clockSource = index;
  controller->writeRegisterU8(kRegisterControlStartKXB, kControlRunningStartKXB);
}

// Programs the active channels and records enabled state, coupling and range for all four, which
// the raw limits and resistance conversion use later. Inactive channels keep their relay and
// offset. The result tells the caller whether a settling wait is needed.
bool HardwareOscilloscopeKXB::applyFrontEnds(const OscilloscopeSettings& settings) {
  const bool linkTest = settings.linkTest;
  bool changed = false;
  for (int c = 0; c < kChannelCountKXB; ++c) {
    const ChannelSettings* channel =
      static_cast<size_t>(c) < settings.channels.size() ? &settings.channels[c] : nullptr;
    const bool active = linkTest ? m_linkTest.channel == c : channel != nullptr && channel->enabled;
    channels[c].enabled = active;
    if (active) {
      uint8_t relay = kLinkTestRelayKXB;
      uint64_t range = kLinkTestRangeKXB;
      // Must precede the two writes below, which overwrite the cached values that restore brings
      // back.
      if (linkTest)
        m_frontEnd.save(c);
      else
        relay = relayForSettingsKXB(channel->coupling, channel->rangeIndex, range);
      // Both writes are made before their results are combined, so a changed relay cannot cause
      // the offset write to be skipped.
      const bool relayChanged = writeRelayKXB(c, relay);
      const bool offsetChanged = writeOffsetDacKXB(c, m_calibration.offset[c][range]);
      changed = changed || relayChanged || offsetChanged;
    }
    channels[c].coupling = linkTest || channel == nullptr ? 0 : channel->coupling;
    rangeIndex[c] = linkTest ? kLinkTestRangeKXB : channel == nullptr ? 0 : channel->rangeIndex.load();
  }
  return changed;
}

bool HardwareOscilloscopeKXB::startLocked(const OscilloscopeSettings& settings,
                                          bool initialiseOnly) {
  const StartAttempt attempt(*this);
  try {
    // Only the first step enters here. Later steps find the sequence active and keep its channel,
    // its results and its settings. The settings are copied because those steps run after the
    // caller's start has returned.
    if (settings.linkTest && !m_linkTest.active) {
      m_linkTest.settings.reset();
      m_linkTest.active = true;
      m_linkTest.settings = std::make_unique<OscilloscopeSettings>(settings);
      std::fill(m_linkTestResults.begin(), m_linkTestResults.end(), 0);
      m_linkTest.channel = nextLinkTestChannel(settings, -1);
    }
    selectClockSource(settings.clockSource);
    if (applyFrontEnds(settings))
      usbWait(kFrontEndSettleKXB);
    if (initialiseOnly)
      return true;
    // Cleared before the measurement starts, since eventTriggered keeps the old flags when its
    // status read fails.
    for (auto& flag : m_flags.channel)
      flag = false;
    m_flags.external = false;
    m_flags.timeout = false;
    m_flags.forced = false;

    // A LinkTest measures in blocks even if the settings ask for streaming.
    const bool stream = settings.measureMode == MeasureMode::Stream && !settings.linkTest;
    MeasurementContextKXB context;
    context.linkTest = settings.linkTest;
    context.combineMode = combineMode;
    context.calibration = &m_calibration;
    context.capabilities = &capabilities;
    context.streamMaxPacketSize = stream ? getStreamMaxPacketSize() : 0;
    context.findDecimationFactor = [this](double& rate, uint64_t& length, uint8_t bits,
                                          uint32_t mask) {
      std::vector<bool> enabled(kChannelCountKXB);
      // Unpacks the channel mask: 0b0101 enables channels 0 and 2.
      for (int c = 0; c < kChannelCountKXB; ++c)
        enabled[c] = (mask >> c & 1) != 0;
      return findDecimationFactor(&rate, &length, bits, enabled);
    };
    MeasurementPlanKXB plan;
    if (!planMeasurementKXB(settings, context, plan))
      return false;
    resolution = plan.resolution;
    // Number of unused low bits in a 16-bit sample: 14 bits give 2, and 16 or more give 0.
    shift = static_cast<uint8_t>(16 - std::min<uint8_t>(plan.resolution, 16));
    recordLength = plan.recordLength;
    preSampleCount = plan.preSampleCount;
    preSampleLimit = plan.preSampleLimit;
    fullPreSamples = plan.fullPreSamples;
    decimationFactor = plan.decimationFactor;
    // Kept for eventDataReady, which adds it to the trigger address in combine mode 1 after an
    // external trigger.
    m_combinedSampleShift = plan.combinedSampleShift;
    // The stream is set up before the measurement command goes out, and a result of 0 ends the
    // start as failed.
    if (plan.stream &&
        startDataStream(recordLength, kStreamBuffersKXB, plan.sampleRate, kStreamTimeoutKXB) == 0)
      return false;
    return startMeasurement(plan.command.data(), MeasurementPlanKXB::commandSize);
  } catch (const std::exception&) {
    return false;
  }
}

bool HardwareOscilloscopeKXB::stop() {
  std::unique_lock lock(driverMutex);
  if (!stopMeasurement(lock))
    return false;
  if (m_linkTest.active)
    endLinkTest();
  return true;
}

// With channels 1 and 3 enabled, starting from -1, the calls give 1, then 3, then 4 for none left.
int HardwareOscilloscopeKXB::nextLinkTestChannel(const OscilloscopeSettings& settings, int after) {
  for (int c = after + 1; c < kChannelCountKXB; ++c)
    if (static_cast<size_t>(c) < settings.channels.size() && settings.channels[c].enabled)
      return c;
  return kChannelCountKXB;
}

void HardwareOscilloscopeKXB::endLinkTest() {
  m_linkTest.active = false;
  m_linkTest.channel = kChannelCountKXB;
  m_linkTest.settings.reset();
}

void HardwareOscilloscopeKXB::abandonLinkTest() {
  const int channel = m_linkTest.channel;
  // The channel can already be kChannelCountKXB, which would index past the results.
  if (channel < kChannelCountKXB) {
    m_linkTestResults[channel] = 0;
    try {
      m_frontEnd.restore(channel);
    } catch (const std::exception&) {
      // The next start programs the channel's front end again.
    }
  }
  endLinkTest();
}

bool HardwareOscilloscopeKXB::continueLinkTest() {
  const int channel = m_linkTest.channel;
  if (channel >= kChannelCountKXB) {
    endLinkTest();
    return false;
  }
  try {
    // Done before the evaluation, so the channel has its own front end back even if that throws.
    m_frontEnd.restore(channel);
    std::vector<float> expected(kChannelCountKXB);
    for (int c = 0; c < kChannelCountKXB; ++c)
      expected[c] = static_cast<float>(m_calibration.resistance[c].r0);
    evaluateLinkTest(linkTestModeLevel, expected, m_linkTestResults, false, 0.27);
  } catch (const std::exception&) {
    // A channel whose evaluation did not finish has no verdict.
    m_linkTestResults[channel] = 0;
    endLinkTest();
    return false;
  }
  const int next = nextLinkTestChannel(*m_linkTest.settings, channel);
  if (next >= kChannelCountKXB) {
    endLinkTest();
    return false;
  }
  m_linkTest.channel = next;
  // Kept before the step so that a step that fails early still gives the
  // channel its own front end back.
  m_frontEnd.save(next);
  // The settings passed are the sequence's own copy. Because active is still true, startLocked
  // does not reset them while it reads them.
  if (startLocked(*m_linkTest.settings, false))
    return true;
  // Nothing will report this step: end the sequence here, so the caller
  // hears data ready instead of waiting for ever.
  m_frontEnd.restore(next);
  endLinkTest();
  return false;
}

}  // namespace Zorvan
