/*
 * Builds the 50-byte start command from the oscilloscope settings and leaves in the plan the
 * values it was built with. planMeasurementKXB settles resolution, rate, record length and
 * pre-samples first, because the clock divider and the sample counts are derived from them. It
 * then fills either the trigger part or the stream part. Mode bits collect in a local byte that is
 * stored once both parts can no longer add to it. A LinkTest step replaces the measuring settings
 * with fixed values and runs without a trigger.
 */
#include "usb/kxb/measurement_command_kxb.h"

#include "core/byte_order.h"
#include "models/kxb/verify_kxb.h"
#include "usb/checked_integer.h"
#include "usb/kxb/front_end_kxb.h"
#include "usb/kxb/resistance_kxb.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

namespace Zorvan {

namespace {

constexpr uint8_t kModeStreamKXB = 0x01;
constexpr uint8_t kModeTriggerTimeoutKXB = 0x02;
constexpr uint8_t kModeTimeoutCountingKXB = 0x08;
constexpr uint8_t kModeCombinedKXB = 0x10;
constexpr uint8_t kAcquireKXB = 0x01;
constexpr uint8_t kAcquireStreamKXB = 0x07;
constexpr uint8_t kAcquireTimeoutSamplesKXB = 0x20;
constexpr uint8_t kNoTriggerKXB = 2;
constexpr uint8_t kExternalTriggerBitKXB = 0x10;
constexpr uint32_t kResistanceCouplingKXB = 4;
constexpr double kLinkTestRateKXB = 5e7;
constexpr uint64_t kLinkTestRecordLengthKXB = 1000;
constexpr uint8_t kLinkTestResolutionKXB = 12;
// The combining bus adds this many samples ahead of the trigger.
constexpr uint64_t kCombinedPreSamplesKXB = 20;

// -1 stands for waiting without end. The tolerance grows with the magnitude, so an infinite
// time-out passes as well, since both sides of the comparison are then infinite.
bool isWaitForEverKXB(double timeout) {
  return std::fabs(timeout + 1) <= DBL_EPSILON * std::max(1.0, std::fabs(timeout));
}

uint8_t resolutionCodeKXB(uint8_t resolution) {
  return resolution == 12 ? 0 : resolution == 14 ? 1 : 2;
}

// The trigger's two levels as fractions of the range, in the order the
// FPGA compares them.
std::pair<double, double> triggerLevelsKXB(const ChannelSettings& channel) {
  // Kinds 0 and 1 put the hysteresis level first and the trigger level second: a level of 0.5 with
  // hysteresis 0.05 gives {0.45, 0.5} for kind 0 and {0.55, 0.5} for kind 1. Kinds 2 and 3 ignore
  // the hysteresis and sort the two levels, so the caller may set them in either order.
  const double l0 = channel.triggerLevels[0];
  const double l1 = channel.triggerLevels[1];
  const double h = channel.triggerHysteresis[0];
  switch (channel.triggerKind) {
  case 0:
    return {std::min(std::max(l0 - h, 0.0), 1.0), l0};
  case 1:
    return {std::min(std::max(l0 + h, 0.0), 1.0), l0};
  case 2:
  case 3:
    return {std::min(l0, l1), std::max(l0, l1)};
  default:
    throw std::runtime_error("Trigger kind not supported!");
  }
}

double rangeValueKXB(const OscilloscopeCapabilities* capabilities, size_t channel,
                     uint32_t coupling, uint64_t range) {
  if (capabilities == nullptr || channel >= capabilities->channels.size())
    return 0;
  const auto& ranges = capabilities->channels[channel].ranges[coupling];
  return range < ranges.size() ? ranges[range] : 0;
}

void writeChannelTriggersKXB(const OscilloscopeSettings& settings,
                             const MeasurementContextKXB& context, MeasurementPlanKXB& plan,
                             uint8_t& mask) {
  const size_t count = std::min<size_t>(settings.channels.size(), kChannelCountKXB);
  for (size_t c = 0; c < count; ++c) {
    const ChannelSettings& channel = settings.channels[c];
    if (!channel.enabled || !channel.triggerEnabled)
      continue;
    mask |= static_cast<uint8_t>(1u << c);
    auto [a, b] = triggerLevelsKXB(channel);
    // The clamp keeps the index inside the calibration's gain table even when the settings hold a
    // larger one.
    const uint64_t r = std::min<uint64_t>(channel.rangeIndex, kRangeCountKXB - 1);
    if (channel.coupling == kResistanceCouplingKXB) {
      const double ohms = rangeValueKXB(context.capabilities, c, kResistanceCouplingKXB, r);
      const double volts = rangeValueKXB(context.capabilities, c, 0, rangeOfResistanceRangeKXB(r));
      const auto& network = context.calibration->resistance[c];
      // Goes from a fraction of the ohm range to ohms, through the network to volts, and back to a
      // fraction of the voltage range, where 0.5 is zero volts. A network level of 1 V on a 2 V
      // range becomes 1 / 2 * 0.5 + 0.5 = 0.75.
      const auto level = [&](double x) {
        return resistanceLevelKXB(network, x * ohms) / volts * 0.5 + 0.5;
      };
      a = level(a);
      b = level(b);
    }
    const uint16_t gain = context.calibration->gain[c][r];
    // Each channel owns five bytes from byte 24 on: two 16-bit level codes and the kind. Channel 1
    // therefore starts at byte 29.
    uint8_t* field = plan.command.data() + 24 + 5 * c;
    writeLE16(field, triggerLevelCodeKXB(a, gain));
    writeLE16(field + 2, triggerLevelCodeKXB(b, gain));
    field[4] = static_cast<uint8_t>(channel.triggerKind);
  }
}

// Enabled channels are packed without gaps, each as its own code. With channels 0 and 2 enabled,
// byte 45 is 0x10, byte 46 is 0x54 and byte 49 is 2 * 2 - 1 = 3.
void writeStreamChannelsKXB(const OscilloscopeSettings& settings, MeasurementPlanKXB& plan) {
  size_t enabled = 0;
  const size_t count = std::min<size_t>(settings.channels.size(), kChannelCountKXB);
  for (size_t c = 0; c < count; ++c)
    if (settings.channels[c].enabled)
      plan.command[45 + enabled++] = static_cast<uint8_t>(0x10 + 0x22 * c);
  plan.command[49] = static_cast<uint8_t>(2 * enabled - 1);
}

}  // namespace

uint16_t triggerLevelCodeKXB(double level, uint16_t gain) {
  // The gain scales the distance from mid-range, so 0.5 stays at 32768 for every gain. Level 0.75
  // gives 49152 at gain 32768 and 40960 at gain 16384. Level 1 at gain 32768 gives 65536, one more
  // than the field holds, hence the bounds.
  const double g = gain / 32768.0;
  return checkedInteger<uint16_t>(((level - 0.5) * g + 0.5) * 65536, 0, 65535, 0);
}

bool planMeasurementKXB(const OscilloscopeSettings& settings, const MeasurementContextKXB& context,
                        MeasurementPlanKXB& plan) {
  const bool linkTest = context.linkTest;
  auto& command = plan.command;
  // Later steps OR bits into byte 2 and leave unused fields alone, so a plan that is used again
  // must start from zeros.
  command.fill(0);
  command[0] = 5;
  plan.stream = settings.measureMode == MeasureMode::Stream && !linkTest;
  uint8_t mode = plan.stream ? kModeStreamKXB : 0;
  if (!plan.stream && (linkTest || !isWaitForEverKXB(settings.triggerTimeout)))
    mode |= kModeTimeoutCountingKXB;
  if (!linkTest && context.combineMode == 1)
    mode |= kModeCombinedKXB;

  plan.resolution = linkTest ? kLinkTestResolutionKXB : settings.resolution;
  command[3] = resolutionCodeKXB(plan.resolution);
  plan.sampleRate = linkTest ? kLinkTestRateKXB : settings.sampleRate;
  plan.recordLength = linkTest ? kLinkTestRecordLengthKXB : settings.recordLength;
  // Bounded by the record length because the samples after the trigger are the difference of the
  // two: 10000 samples at a ratio of 0.25 give 2500 before and 7500 after.
  plan.preSampleCount =
    linkTest ? 0
             : checkedInteger<uint64_t>(static_cast<double>(plan.recordLength) * settings.preSampleRatio,
                                        0, plan.recordLength, 0);
  // When pre-samples need not be valid the limit is 0, although preSampleCount still shortens the
  // part after the trigger.
  plan.preSampleLimit = !linkTest && settings.presamplesValid ? plan.preSampleCount : 0;

  plan.decimationFactor = 1;
  if (plan.stream) {
    uint32_t channelMask = 0;
    for (size_t c = 0; c < std::min<size_t>(settings.channels.size(), kChannelCountKXB); ++c)
      if (settings.channels[c].enabled)
        channelMask |= 1u << c;
    // The callback takes rate and record length by reference and may change them, so it has to run
    // before the divider and the counts are written. A missing callback refuses the stream just as
    // a result of 0 does.
    plan.decimationFactor = context.findDecimationFactor
                              ? context.findDecimationFactor(plan.sampleRate, plan.recordLength,
                                                             plan.resolution, channelMask)
                              : 0;
    if (plan.decimationFactor == 0)
      return false;
  }
  writeLE32(command.data() + 4, clockDividerKXB(plan.sampleRate, plan.resolution));
  // The plan keeps the raised limit, while the margin goes into the command alone: a limit of 2500
  // becomes 2520 in the plan and 2527 in bytes 12 to 15.
  if (context.combineMode == 1 && plan.preSampleLimit != 0)
    plan.preSampleLimit += kCombinedPreSamplesKXB;
  writeLE32(command.data() + 8, static_cast<uint32_t>(plan.recordLength - plan.preSampleCount));
  writeLE32(command.data() + 12,
            static_cast<uint32_t>(plan.preSampleLimit + MeasurementPlanKXB::preSampleMargin));

  plan.fullPreSamples = false;
  plan.combinedSampleShift = 0;
  if (linkTest) {
    command[22] = kNoTriggerKXB;
  } else if (!plan.stream) {
    const double timeout = settings.triggerTimeout;
    // A time-out of practically zero means no trigger at all: no channel trigger is written and
    // fullPreSamples stays false.
    if (std::fabs(timeout) < 1e-12) {
      command[22] = kNoTriggerKXB;
    } else {
      plan.fullPreSamples = true;
      mode |= kModeTriggerTimeoutKXB;
      if (mode & kModeTimeoutCountingKXB) {
        writeLE32(command.data() + 16, timeoutSamplesKXB(timeout, settings.sampleRate));
        command[2] |= kAcquireTimeoutSamplesKXB;
      }
      uint8_t mask = 0;
      writeChannelTriggersKXB(settings, context, plan, mask);
      if (!settings.triggerInputs.empty() && settings.triggerInputs[0].enabled) {
        mask |= kExternalTriggerBitKXB;
        command[44] = settings.triggerInputs[0].kind == 1 ? 1 : 0;
      }
      command[22] = 0;
      command[23] = mask;
      // The shift is ten samples at 50 MS/s and scales with the rate, so 25 MS/s gives -5. The
      // lower bound is INT32_MIN + 1 because INT32_MIN could not be negated.
      if (context.combineMode == 1)
        plan.combinedSampleShift =
          -checkedInteger<int32_t>(plan.sampleRate * 10 / 5e7, INT32_MIN + 1, INT32_MAX, 0);
    }
  }
  // Stored only here because the trigger branch above may still have added its bit.
  command[1] = mode;
  if (plan.stream) {
    writeStreamChannelsKXB(settings, plan);
    writeLE16(command.data() + 20, context.streamMaxPacketSize);
    command[2] |= kAcquireStreamKXB;
  } else {
    command[2] |= kAcquireKXB;
  }
  return true;
}

}  // namespace Zorvan
