/*
 * Turns oscilloscope settings and the context of one start into the 34 bytes that start a KXA
 * measurement. The builder fills them in stages: flags, clock, sample counts, block-mode triggers,
 * fixed fields. A last stage replaces some of these when the measure mode is not 1, so the order
 * of the stages matters. Nothing is sent here; the snapped rate and the pre-sample count go back
 * to the caller beside the bytes.
 */
#include "usb/kxa/start_command_kxa.h"

#include "devices/set_value_status.h"
#include "models/kxa/clock_rules_kxa.h"
#include "models/quantize_to_steps.h"
#include "usb/checked_integer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Zorvan {

namespace {

namespace StartFlagKXA {
constexpr uint8_t stream = 0x01;
constexpr uint8_t block = 0x02;
constexpr uint8_t timeout = 0x08;
}  // namespace StartFlagKXA

namespace TriggerSourceKXA {
constexpr uint8_t ext1 = 0x04;
constexpr uint8_t generatorStart = 0x08;
constexpr uint8_t combiningBus = 0x40;
constexpr uint8_t immediate = 0x80;
}  // namespace TriggerSourceKXA

void putLE16KXA(StartCommandBytesKXA& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void putLE32KXA(StartCommandBytesKXA& bytes, size_t at, uint32_t value) {
  putLE16KXA(bytes, at, static_cast<uint16_t>(value));
  putLE16KXA(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

// Levels L1, L2 and the code of one channel's trigger.
struct ChannelTriggerKXA {
  double first;
  double second;
  uint8_t code;
};

// Hysteresis moves only the first level: with level 0.5 and hysteresis 0.1, kind 0 gives 0.4 and
// 0.5, kind 1 gives 0.6 and 0.5. Kind 3 sorts its two levels, so their order in the settings does
// not matter; kind 2 keeps it.
ChannelTriggerKXA channelTriggerKXA(const ChannelSettings& channel) {
  const double level0 = channel.triggerLevels[0];
  const double level1 = channel.triggerLevels[1];
  const double hysteresis = channel.triggerHysteresis[0];
  switch (channel.triggerKind) {
    case 0: return {std::clamp(level0 - hysteresis, 0.0, 1.0), level0, 1};
    case 1: return {std::clamp(level0 + hysteresis, 0.0, 1.0), level0, 2};
    case 2: return {level0, level1, 9};
    case 3: return {std::min(level0, level1), std::max(level0, level1), 5};
    default: throw std::runtime_error("Trigger kind not supported!");
  }
}

}  // namespace

// Full scale is 65536 steps, one more than 16 bits can hold: 0.5 becomes 32768, while 1.0 gives
// 65536 and is limited to 65535.
uint16_t triggerLevelCodeKXA(double level) {
  return checkedInteger<uint16_t>(((level - 0.5) + 0.5) * 65536.0, 0, 65535, 0);
}

StartCommandKXA buildStartCommandKXA(const OscilloscopeSettings& s,
                                     const StartContextKXA& context) {
  StartCommandKXA result;
  auto& bytes = result.bytes;
  bytes[0] = 0x05;
  const bool linkTest = context.linkTest;
  result.stream = s.measureMode == 0 && !linkTest;
  const bool waitsForever = is_equal_approx(s.triggerTimeout, -1.0);
  // A link test keeps its timeout even when the settings ask to wait forever (-1); a stream never
  // has one.
  const bool timeoutEnabled = !result.stream && !(waitsForever && !linkTest);
  if (result.stream)
    bytes[1] |= StartFlagKXA::stream;
  if (timeoutEnabled)
    bytes[1] |= StartFlagKXA::timeout;

  double rate = context.sampleRate;
  // The call adjusts rate in place, so the result carries the snapped rate, not the requested one.
  const uint32_t clock = snapSampleRateKXA(rate, s.resolution);
  result.sampleRate = rate;
  bytes[9] = static_cast<uint8_t>((clock & 0xFF) + (s.clockSource == 0 ? 1 : 0));
  putLE16KXA(bytes, 10, static_cast<uint16_t>(clock >> 16));

  const uint64_t length = context.recordLength;
  result.preSamples =
    linkTest ? 0
             : std::min(length, checkedInteger<uint64_t>(static_cast<double>(length) *
                                                         s.preSampleRatio));
  const uint64_t postSamples = length - result.preSamples;
  // A post-sample count of zero is sent as one: 1000 samples at ratio 0.25 send 750, at ratio 1
  // they send 1.
  putLE32KXA(bytes, 4, postSamples == 0 ? 1 : static_cast<uint32_t>(postSamples));

  if (s.measureMode == 1 && !linkTest) {
    bytes[1] |= StartFlagKXA::block;
    bytes[14] = 2;
    uint8_t mask = 0;
    if (timeoutEnabled) {
      // Counted in steps of 0.01 and stored high byte first, unlike the 16-bit fields written by
      // putLE16KXA: 300 steps become 1 and 44. Zero steps select the immediate source.
      const auto steps = static_cast<uint16_t>(quantizeToSteps(65535, s.triggerTimeout, 0.01));
      bytes[32] = static_cast<uint8_t>(steps >> 8);
      bytes[33] = static_cast<uint8_t>(steps);
      if (steps == 0)
        mask |= TriggerSourceKXA::immediate;
    }
    const auto inputEnabled = [&](size_t k) {
      return k < s.triggerInputs.size() && s.triggerInputs[k].enabled;
    };
    if (inputEnabled(0) && context.combineMode != 1) {
      mask |= TriggerSourceKXA::ext1;
      bytes[27] = static_cast<uint8_t>(2 + (s.triggerInputs[0].kind == 1 ? 1 : 0));
    }
    // Inputs 1 to 3 take mask bits 0x08, 0x10 and 0x20.
    for (size_t k = 1; k <= 3; ++k)
      if (inputEnabled(k))
        mask |= static_cast<uint8_t>(TriggerSourceKXA::generatorStart << (k - 1));
    if (context.combineMode == 1) {
      mask |= TriggerSourceKXA::combiningBus;
      bytes[14] = 3;
    }
    for (size_t channel = 0; channel < 2 && channel < s.channels.size(); ++channel) {
      const ChannelSettings& settings = s.channels[channel];
      if (!settings.enabled || !settings.triggerEnabled)
        continue;
      mask |= static_cast<uint8_t>(1u << channel);
      const ChannelTriggerKXA trigger = channelTriggerKXA(settings);
      const double first = context.triggerLevel ? context.triggerLevel(channel, trigger.first)
                                                : trigger.first;
      const double second = context.triggerLevel ? context.triggerLevel(channel, trigger.second)
                                                 : trigger.second;
      // Five bytes per channel: 17 to 21 for channel 0, 22 to 26 for channel 1.
      const size_t at = 17 + 5 * channel;
      putLE16KXA(bytes, at, triggerLevelCodeKXA(first));
      putLE16KXA(bytes, at + 2, triggerLevelCodeKXA(second));
      bytes[at + 4] = trigger.code;
    }
    bytes[15] = mask;
  }
  if (linkTest)
    bytes[15] = TriggerSourceKXA::immediate;
  putLE16KXA(bytes, 2, 1);
  putLE16KXA(bytes, 12, 2);
  putLE16KXA(bytes, 28, 0x01FF);
  bytes[30] = 1;
  bytes[31] = 22;
  // Has to come after the writes above, because it overrides the sample count, the trigger mask
  // and bytes 28, 29 and 31.
  if (s.measureMode != 1) {
    const bool highSpeed = context.maxPacketSize == 512;
    bytes[8] = static_cast<uint8_t>((highSpeed ? 7 : 4) + (s.resolution == 8 ? 1 : 0));
    putLE32KXA(bytes, 4, 0);
    bytes[14] = 2;
    bytes[15] = TriggerSourceKXA::immediate;
    std::fill(bytes.begin() + 16, bytes.begin() + 28, 0);
    putLE16KXA(bytes, 28, 0x00FF);
    bytes[31] = 43;
  }
  return result;
}

}  // namespace Zorvan
