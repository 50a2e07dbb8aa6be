/*
 * Translates a channel's trigger settings into the record of comparator words, mode bytes and time
 * count, and serialises it into bytes. Levels are fractions of full scale, turned into 16-bit
 * words. For a resistance channel the finished words can then be converted from the resistance
 * scale to the voltage scale, which overwrites them and so must happen only once per record.
 */
#include "usb/kxc/trigger_record_kxc.h"

#include "usb/checked_integer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Zorvan {
namespace {

constexpr uint32_t kHighestKindKXC = 8;
constexpr int64_t kWordMaxKXC = 0xFFFF;
constexpr uint32_t kTimeMinKXC = 8;
constexpr uint32_t kTimeMaxKXC = 0x3FFFFFF;

[[noreturn]] void unexpectedConditionKXC() { throw std::runtime_error("Should not happen!"); }

// Maps 0 to 1 onto 0 to 65535. The result is a 64-bit integer so that adding or subtracting
// hysteresis can leave the word range without wrapping.
int64_t levelWordKXC(double part) { return checkedInteger<int64_t>(part * 65535.0, 0, kWordMaxKXC, 0); }

uint16_t storedWordKXC(int64_t word) {
  return static_cast<uint16_t>(std::clamp<int64_t>(word, 0, kWordMaxKXC));
}

bool hasTimedConditionKXC(uint32_t kind) { return kind == 2 || kind == 3 || (kind >= 5 && kind <= 8); }

}  // namespace

// Words and time are stored low byte first, whatever the host's byte order. The qualifier is not
// among these bytes, so a caller that needs it has to take it from the record.
std::array<uint8_t, KxcTriggerRecord::size> KxcTriggerRecord::bytes() const {
  std::array<uint8_t, size> out{};
  out[0] = a;
  out[1] = b;
  out[2] = c;
  for (size_t i = 0; i < 4; ++i) {
    out[3 + 2 * i] = static_cast<uint8_t>(words[i]);
    out[4 + 2 * i] = static_cast<uint8_t>(words[i] >> 8);
  }
  out[11] = d;
  out[12] = e;
  for (size_t i = 0; i < 4; ++i)
    out[13 + i] = static_cast<uint8_t>(time >> (8 * i));
  return out;
}

// Checks kind and condition before building anything. Kinds 0, 1 and 4 ignore the condition, while
// 7 and 8 accept only 1 and 2.
KxcTriggerRecord triggerRecordKXC(const ChannelSettings& channel, uint32_t adcMode,
                                  double sampleRate) {
  const uint32_t kind = channel.triggerKind;
  const uint32_t condition = channel.triggerCondition;
  if (kind > kHighestKindKXC)
    throw std::runtime_error("Trigger kind not supported!");
  if ((kind == 5 || kind == 6) && condition > 2)
    unexpectedConditionKXC();
  if ((kind == 7 || kind == 8) && condition != 1 && condition != 2)
    unexpectedConditionKXC();
  const int64_t l0 = levelWordKXC(channel.triggerLevels[0].load());
  const int64_t l1 = levelWordKXC(channel.triggerLevels[1].load());
  const int64_t h0 = levelWordKXC(channel.triggerHysteresis[0]);
  const int64_t h1 = levelWordKXC(channel.triggerHysteresis[1]);
  // Sorting the two levels makes the window kinds independent of the order in which they were set.
  const int64_t lo = std::min(l0, l1);
  const int64_t hi = std::max(l0, l1);
  const bool second = condition == 2;
  KxcTriggerRecord r;
  std::array<int64_t, 4> w{};
  switch (kind) {
    case 0:
      r.a = 0x0D, r.b = 0x21, r.c = 0xF0, w = {l0 - h0, l0 - h0, l0, l0};
      break;
    case 1:
      r.a = 0x0D, r.b = 0x21, r.c = 0x0F, w = {l0 + h0, l0 + h0, l0, l0};
      break;
    case 2:
      r.a = 0x09, r.c = 0x30, w = {lo, hi, lo, hi};
      r.e = second ? 0x22 : 0;
      r.qualifier = second ? 0x83 : 0;
      break;
    case 3:
      r.a = 0x05, r.c = 0xC0, w = {lo, hi, lo, hi};
      r.e = second ? 0x88 : 0;
      r.qualifier = second ? 0x85 : 0;
      break;
    case 4:
      r.a = 0x0D, r.b = 0x21, r.c = 0x3C, w = {l0 - h1, l0 + h0, l0, l0};
      break;
    case 5:
      r.a = condition == 1 ? 0x09 : 0x0D;
      r.b = condition == 1 ? 0 : 0x21;
      // Hysteresis widens the window here, while kind 6 narrows it.
      r.c = 0x24, w = {lo - h1, hi + h0, lo, hi};
      r.e = condition == 0 ? 0 : 0x88;
      r.qualifier = condition == 1 ? 0x45 : second ? 0x05 : 0;
      break;
    case 6:
      r.a = 0x0D, r.b = 0x21, r.c = 0x81, w = {lo + h1, hi - h0, lo, hi};
      r.e = condition == 0 ? 0 : 0x22;
      r.qualifier = condition == 1 ? 0x43 : second ? 0x03 : 0;
      break;
    case 7:
      r.a = 0x01, r.b = 1, r.c = 1, w = {l0 + h0, l0, l0, l0 + h0};
      r.d = second ? 0x22 : 2;
      r.e = 0xA0;
      r.qualifier = second ? 0x01 : 0x41;
      break;
    default:  // 8
      r.a = 0x01, r.b = second ? 0x11 : 1, r.c = 0x20, w = {l0 - h0, l0, l0, l0 - h0};
      r.d = 0x22;
      r.e = 4;
      r.qualifier = second ? 0x01 : 0x41;
      break;
  }
  if (adcMode == 0)
    r.a = static_cast<uint8_t>(r.a + 2);
  // Limits are applied only now, after the hysteresis: a level of 1000 with hysteresis 2000 gives
  // -1000 and is stored as 0.
  for (size_t i = 0; i < 4; ++i)
    r.words[i] = storedWordKXC(w[i]);
  // The time is counted in samples and kept between 8 and the maximum. Condition 1 stores one
  // less, so 100 samples become 99, and the smallest stored count is 7. In other cases the time
  // keeps its default.
  if (hasTimedConditionKXC(kind) && condition >= 1 && condition <= 4) {
    const uint32_t t = checkedInteger<uint32_t>(channel.triggerTimes[0] * sampleRate, kTimeMinKXC,
                                                kTimeMaxKXC, kTimeMinKXC);
    r.time = condition == 1 ? t - 1 : t;
  }
  return r;
}

// Computes the voltage that each word's resistance, in parallel with the source's own, takes from
// the divider. With 1000 ohms in parallel with 1000, 500 in series and a 2 V source, this is 1 V;
// on a 2 V range the word becomes 49151.
void applyResistanceDividerKXC(KxcTriggerRecord& record, const KxcResistanceDivider& p) {
  for (uint16_t& word : record.words) {
    const double resistance = word / 65535.0 * p.resistanceRange;
    double volts = 0;
    // Zero resistance would divide by zero; it means 0 V, which lands mid-scale at 32767 because
    // the voltage scale runs from minus to plus the range.
    if (resistance > 0)
      volts = p.sourceVoltage -
              p.sourceVoltage * p.seriesResistance /
                (1.0 / (1.0 / resistance + 1.0 / p.parallelResistance) + p.seriesResistance);
    const double scaled = (volts * 0.5 / p.voltageRange + 0.5) * 65535.0;
    // Truncated, as the front end's comparator words are.
    word = checkedInteger<uint16_t>(std::isfinite(scaled) ? std::trunc(scaled) : scaled, 0,
                                    0xFFFF, 0);
  }
}

}  // namespace Zorvan
