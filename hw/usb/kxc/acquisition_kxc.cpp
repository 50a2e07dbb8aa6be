/*
 * Computes the values that start an acquisition: the converter mode, the clock divider, the lane
 * routing, the trigger time-out and the 63-byte command block. The ADC mode from adcModeChoiceKXC
 * is what the clock, divider and lane functions take as input. All of them work on their arguments
 * alone, and KxcAcquisitionBlock only lays out fields that were set beforehand.
 */
#include "usb/kxc/acquisition_kxc.h"

#include "models/kxc/clock_rules_kxc.h"
#include "usb/checked_integer.h"

#include <cfloat>
#include <cmath>
#include <stdexcept>

namespace Zorvan {
namespace {

constexpr double kInterleavedLimitKXC = 1e8;
constexpr double kSingleCoreLimitKXC = 2e8;
constexpr uint8_t kBlockStartCommandKXC = 0x05;
constexpr uint32_t kWaitForEverKXC = 0x80000000u;
constexpr uint32_t kNoWaitKXC = 2;
constexpr uint32_t kLongestWaitKXC = 0x7FFFFFFF;

void putLE32KXC(uint8_t* p, uint32_t value) {
  for (size_t i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

KxcAdcChoice adcModeChoiceKXC(const OscilloscopeSettings& s, uint8_t mask, uint32_t current,
                              uint16_t kind) {
  KxcAdcChoice choice;
  if (s.linkTest) {
    const bool fast = current == 1;
    choice.adcMode = fast ? 1 : 3;
    choice.linkTestRate = fast ? 4e7 : 1e7;
    // Record length and rate change together, so both modes measure for the same time: 100
    // microseconds, or 15 milliseconds for kind 3.
    choice.linkTestRecordLength = fast ? (kind == 3 ? 600000 : 4000) : (kind == 3 ? 150000 : 1000);
    return choice;
  }
  // The order of the tests matters: more than 12 bits forces mode 3 at any rate. Mode 0 needs a
  // rate above 200 MS/s and neither channel 1 nor channel 2 enabled; with one of them on, the same
  // rate falls through to mode 1.
  if (s.resolution > 12) {
    choice.adcMode = 3;
  } else if (s.sampleRate > kSingleCoreLimitKXC && (mask & 0x06) == 0) {
    choice.adcMode = 0;
  } else if (s.sampleRate > kInterleavedLimitKXC) {
    choice.adcMode = 1;
  } else {
    // Snapping works on a copy because only the mode it returns is wanted here.
    double rate = s.sampleRate;
    choice.adcMode = snapSampleRateKXC(rate);
  }
  return choice;
}

uint32_t samplesPerClockKXC(uint32_t adcMode) {
  return adcMode == 0 ? 8 : adcMode == 1 ? 4 : 1;
}

double dividerClockKXC(uint32_t adcMode) {
  static constexpr double clocks[] = {5e8, 2e8, 1e8, 1e8};
  return clocks[adcMode < 4 ? adcMode : 3];
}

// In mode 1 a rate of 40 MS/s gives 2e8 / 4e7 = 5, the divider that laneSettingKXC treats
// specially. The lower bound keeps the divider from becoming 0.
uint32_t sampleRateDividerKXC(uint32_t adcMode, double sampleRate) {
  return checkedInteger<uint32_t>(dividerClockKXC(adcMode) / sampleRate, 1, UINT32_MAX, 1);
}

KxcLaneSetting laneSettingKXC(uint32_t adcMode, bool twoChannels, bool channel0, uint32_t divider) {
  KxcLaneSetting lanes;
  switch (adcMode) {
    case 0:
      return lanes;
    case 1:
      // A single channel gets all four enable bits and the other none. If it is not channel 0 it
      // is taken to be channel 1. Two channels keep the defaults.
      if (!twoChannels) {
        lanes.enable0 = channel0 ? 0x0F : 0x00;
        lanes.enable1 = channel0 ? 0x00 : 0x0F;
        lanes.order = channel0 ? std::array<uint8_t, 4>{0x10, 0x32, 0x10, 0x32}
                               : std::array<uint8_t, 4>{0x54, 0x76, 0x54, 0x76};
        lanes.mask = 1;
        lanes.select = 0xF00F;
      }
      // Divider 5 has its own lane pattern and phases, for one channel and for two, and marks the
      // divider as bypassed.
      if (divider == 5) {
        lanes.lanes = 0x88442211;
        lanes.phase = 8;
        lanes.blockPhase = 3;
        lanes.dividerBypassed = true;
      }
      return lanes;
    case 3:
      if (twoChannels) {
        lanes.enable0 = 0x01;
        lanes.enable1 = 0x01;
        lanes.order = {0x00, 0x00, 0x44, 0x44};
        lanes.mask = 3;
        lanes.select = 0x88442211;
      } else {
        lanes.enable0 = channel0 ? 0x01 : 0x00;
        lanes.enable1 = channel0 ? 0x00 : 0x01;
        lanes.order = channel0 ? std::array<uint8_t, 4>{0, 0, 0, 0}
                               : std::array<uint8_t, 4>{0x44, 0x44, 0x44, 0x44};
        lanes.mask = 7;
        lanes.select = 0x8040201008040201;
      }
      return lanes;
    default:
      throw std::runtime_error("Should not happen!");
  }
}

// Counts converter clocks, not samples: 0.01 s at 100 MS/s with 4 samples per clock gives 250000.
// Negative time-outs other than -1 mean no waiting.
uint32_t triggerTimeoutRegisterKXC(bool armed, double timeout, double sampleRate,
                                   uint32_t samplesPerClock) {
  // Checked first: an infinite time-out would pass the relative comparison
  // with -1 below.
  if (!armed || !std::isfinite(timeout))
    return kNoWaitKXC;
  if (std::fabs(timeout + 1.0) <= DBL_EPSILON * std::max(1.0, std::fabs(timeout)))
    return kWaitForEverKXC;
  if (!(timeout > 0))
    return kNoWaitKXC;
  // Clamped, never wrapped: a long time-out stays the longest one instead of
  // becoming an immediate one.
  return checkedInteger<uint32_t>(timeout * sampleRate / samplesPerClock, kNoWaitKXC,
                                  kLongestWaitKXC, kNoWaitKXC);
}

std::array<uint8_t, KxcAcquisitionBlock::size> KxcAcquisitionBlock::bytes() const {
  std::array<uint8_t, size> out{};
  out[0] = kBlockStartCommandKXC;
  out[1] = flags;
  putLE32KXC(&out[2], dividerField);
  putLE32KXC(&out[6], preTriggerClocks);
  putLE32KXC(&out[10], postTriggerClocks);
  out[16] = static_cast<uint8_t>(packetSize);
  out[17] = static_cast<uint8_t>(packetSize >> 8);
  out[18] = triggerInputFlags;
  // The records start at bytes 19 and 36 and the phase is at 53, so each has room for 17 bytes; a
  // longer one would run into the next field.
  const auto first = records[0].bytes();
  const auto second = records[1].bytes();
  std::copy(first.begin(), first.end(), out.begin() + 19);
  std::copy(second.begin(), second.end(), out.begin() + 36);
  out[53] = phase;
  putLE32KXC(&out[54], lanes);
  out[58] = 0x10;
  out[59] = 0x32;
  out[60] = 0x54;
  out[61] = 0x76;
  out[62] = modeByte;
  return out;
}

}  // namespace Zorvan
