/*
 * Compiles an acquisition request into a plan without touching the device: sample and clock
 * counts, the acquisition mode and a 112-byte image of registers 20 to 131. planKxfAcquisition()
 * first has kxfBranchLayout() work out how the converter branches are stepped for the ADC mode and
 * rate, reorders that for streams of several channels, then lets kxfChannelRecord() build the
 * comparator data of channels with a trigger. Those records also write to one shared
 * KxfTimeConditions and one trigger mode byte, so the order of the channels matters and the image
 * is filled last. Unsupported modes and trigger kinds throw.
 */
#include "usb/kxf/kxf_acquisition_image.h"

#include "usb/checked_integer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

namespace Zorvan {
namespace {

constexpr uint32_t kKxfMaxClocks = 0xFFFFFFFF;
constexpr uint32_t kKxfMaxTime = 0x3FFFFFF;
constexpr uint32_t kKxfMinTime = 40;
constexpr uint64_t kKxfLinkTestRecord = 75000;

// Offsets into the image.
constexpr size_t kxfAt(size_t reg) { return reg - KxfAcquisitionPlan::firstRegister; }

// Stores the low byte first: the 16-bit code 0x0288 at register 117 puts 0x88 in 117 and 0x02 in
// 118. The bytes must stay within registers 20 to 131, as the index is not checked.
void kxfPut(std::array<uint8_t, 112>& image, size_t reg, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    image[kxfAt(reg) + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

struct KxfBranchLayout {
  std::array<uint8_t, 8> pattern{};
  std::array<uint8_t, 8> phases{};
  std::array<uint8_t, 4> order{};  // registers 54 to 57
  // The four sample steps differ by at most one: minimumStep is the smaller, and bit k of stepBits
  // marks step k as the longer.
  uint32_t minimumStep = 0;
  uint32_t branchStep = 0;
  uint8_t stepBits = 0;
};

// Rows of the branch tables.
constexpr std::array<std::array<uint8_t, 8>, 4> kKxfOneChannelRows{{
  {0xFF, 0, 0, 0, 0, 0, 0, 0},
  {0x33, 0xCC, 0, 0, 0, 0, 0, 0},
  {0x11, 0x22, 0x44, 0x88, 0, 0, 0, 0},
  {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},
}};
// Picked by the branch step, not by the factor. A lone channel in these modes steps by 2, 4 or 8,
// so rows 1 to 3 are used and row 0 stays empty.
constexpr std::array<std::array<uint8_t, 8>, 4> kKxfTwoModeLoneRows{{
  {0, 0, 0, 0, 0, 0, 0, 0},
  {0x0F, 0xF0, 0, 0, 0, 0, 0, 0},
  {0x03, 0x0C, 0x30, 0xC0, 0, 0, 0, 0},
  {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},
}};
constexpr std::array<std::array<uint8_t, 4>, 3> kKxfTwoModePairRows{{
  {0xFF, 0, 0, 0},
  {0x33, 0xCC, 0, 0},
  {0x11, 0x22, 0x44, 0x88},
}};
constexpr std::array<std::array<uint8_t, 8>, 4> kKxfFourModeLoneRows{{
  {0, 0, 0, 0, 0, 0, 0, 0},
  {0, 0, 0, 0, 0, 0, 0, 0},
  {0x03, 0x0C, 0x30, 0xC0, 0, 0, 0, 0},
  {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},
}};
constexpr std::array<std::array<uint8_t, 4>, 3> kKxfFourModePairRows{{
  {0, 0, 0, 0},
  {0x33, 0xCC, 0, 0},
  {0x11, 0x22, 0x44, 0x88},
}};
constexpr std::array<std::array<uint8_t, 2>, 2> kKxfFourModeManyRows{{{0xFF, 0}, {0x55, 0xAA}}};

template <size_t N, size_t M>
const std::array<uint8_t, N>& kxfRow(const std::array<std::array<uint8_t, N>, M>& rows,
                                     size_t index) {
  return rows.at(index);
}

// Works out how the converter branches share the samples at the given rate. Mode 0 with one
// channel at 2e8 gives divider 5 and factor 8, positions 0, 1, 1, 2 and steps 0, 1, 0, 1, hence
// minimumStep 0, stepBits 0b1010, branchStep 8 and phases 0, 5, 2, 7, 4, 1, 6, 3.
KxfBranchLayout kxfBranchLayout(uint32_t mode, double effectiveRate,
                                const std::vector<uint16_t>& enabled) {
  static constexpr double baseRates[6] = {1e9, 5e8, 2e8, 5e8, 2e8, 2e8};
  static constexpr uint64_t factors[5] = {1, 2, 4, 8, 16};
  static constexpr size_t largestIndex[6] = {3, 2, 1, 3, 2, 1};
  static constexpr uint64_t branches[6] = {8, 4, 2, 8, 4, 2};
  static constexpr size_t modeChannels[6] = {1, 2, 4, 1, 2, 4};
  static constexpr uint64_t lanes[5] = {8, 8, 4, 2, 2};
  if (mode > 5)
    throw std::runtime_error("Should not happen!");
  const uint64_t divider =
    checkedInteger<uint64_t>(baseRates[mode] / effectiveRate, 1, kKxfMaxClocks, 1);
  // Takes the smallest factor that reaches the divider, or the mode's largest when none does: in
  // mode 0 a divider of 5 gives 8, and so does one of 1000.
  size_t fi = largestIndex[mode];
  for (size_t i = 0; i <= largestIndex[mode]; ++i)
    if (factors[i] >= divider) {
      fi = i;
      break;
    }
  const uint64_t f = factors[fi];
  uint64_t q[5] = {0, 0, 0, 0, 0};
  // Taking differences of rounded-down positions spreads an uneven step over four samples instead
  // of letting the error pile up. A divider of 1000 with factor 8 gives 125 four times and leaves
  // no bits set.
  for (uint64_t k = 1; k <= 4; ++k)
    q[k] = (k * divider) / f;
  const uint64_t d[4] = {q[1], q[2] - q[1], q[3] - q[2], q[4] - q[3]};
  const uint64_t m = *std::min_element(d, d + 4);
  KxfBranchLayout layout;
  layout.minimumStep = static_cast<uint32_t>(m);
  uint8_t bits = 0;
  for (int k = 0; k < 4; ++k)
    if (m < d[k])
      bits = static_cast<uint8_t>(bits | 1u << k);
  const uint64_t g = branches[mode];
  const size_t count = enabled.size();
  layout.branchStep = static_cast<uint32_t>((lanes[std::min<size_t>(count, 4)] / g) * f);
  // With fewer channels than the mode serves, the step pattern is repeated to fill eight bits:
  // 0b1010 becomes 0xAA, in mode 4 from all four bits and otherwise from the lowest two.
  if (count < modeChannels[mode]) {
    if (mode == 4)
      bits = static_cast<uint8_t>(bits | bits << 4);
    else
      bits = static_cast<uint8_t>((bits & 3) | (bits & 3) << 2 | (bits & 3) << 4 | bits << 6);
  }
  layout.stepBits = bits;
  std::array<uint8_t, 8> ph{};
  for (uint64_t k = 0; k < 8; ++k)
    ph[k] = static_cast<uint8_t>((k * divider) % g);
  const size_t r = layout.branchStep == 2 ? 1 : layout.branchStep == 4 ? 2
                 : layout.branchStep == 8 ? 3 : 0;
  std::array<uint8_t, 8> order{};  // o0 unused
  switch (mode) {
    case 0:
    case 3:
      layout.pattern = kxfRow(kKxfOneChannelRows, fi);
      order = {0, 1, 2, 3, 4, 5, 6, 7};
      layout.phases = ph;
      break;
    case 1:
    case 4:
      order = {0, 2, 4, 6, 0, 2, 4, 6};
      if (count == 1) {
        layout.pattern = kxfRow(kKxfTwoModeLoneRows, r);
        layout.phases = {ph[0], ph[1], ph[2], ph[3], 0, ph[1], ph[2], ph[3]};
      } else {
        const auto& row = kxfRow(kKxfTwoModePairRows, fi);
        std::copy(row.begin(), row.end(), layout.pattern.begin());
        // In these modes ph stays within 0 to 3, so adding 4 keeps the second channel's phases
        // apart from the first's: a divider of 3 gives 0, 3, 2, 1 and then 4, 7, 6, 5.
        layout.phases = {ph[0], ph[1], ph[2], ph[3], 4, static_cast<uint8_t>(ph[1] + 4),
                         static_cast<uint8_t>(ph[2] + 4), static_cast<uint8_t>(ph[3] + 4)};
      }
      break;
    default: {
      const auto pair = [mode](uint16_t c) {
        return std::array<uint8_t, 2>{static_cast<uint8_t>(2 * c),
                                      static_cast<uint8_t>(mode == 2 ? 2 * c + 1 : 2 * c)};
      };
      if (count == 1) {
        layout.pattern = kxfRow(kKxfFourModeLoneRows, r);
        const auto [a, b] = pair(enabled[0]);
        layout.phases = {a, b, a, b, a, b, a, b};
      } else if (count == 2) {
        const auto& row = kxfRow(kKxfFourModePairRows, r);
        std::copy(row.begin(), row.end(), layout.pattern.begin());
        const auto [a1, b1] = pair(enabled[0]);
        const auto [a2, b2] = pair(enabled[1]);
        layout.phases = {a1, b1, a1, b1, a2, b2, a2, b2};
      } else {
        const auto& row = kxfRow(kKxfFourModeManyRows, std::min<size_t>(fi, 1));
        std::copy(row.begin(), row.end(), layout.pattern.begin());
        // With two branches the phases alternate for an odd divider, so order becomes 0, 4, 0, 4
        // and so on and packs to 0x40 four times. An even divider makes all phases, and so all
        // these order values, 0.
        for (size_t k = 1; k < 8; ++k)
          order[k] = static_cast<uint8_t>(ph[k] == 0 ? 0 : 4);
        const auto p1 = ph[1];
        layout.phases = {0, p1, 2, static_cast<uint8_t>(p1 + 2), 4, static_cast<uint8_t>(p1 + 4),
                         6, static_cast<uint8_t>(p1 + 6)};
        break;
      }
      layout.order = {0x40, 0x40, 0x40, 0x40};
      return layout;
    }
  }
  // Two values share a byte, the odd one in the high nibble: an order of 0 to 7 packs to 0x10,
  // 0x32, 0x54, 0x76. order[0] is left out of the first byte.
  layout.order = {static_cast<uint8_t>(order[1] << 4),
                  static_cast<uint8_t>(order[3] << 4 | order[2]),
                  static_cast<uint8_t>(order[5] << 4 | order[4]),
                  static_cast<uint8_t>(order[7] << 4 | order[6])};
  return layout;
}

// A stream measurement of several channels reads its slots in the order the
// data path de-interleaves them.
void kxfRemapStreamSlots(KxfBranchLayout& layout, const std::vector<uint16_t>& enabled) {
  // slots[i] names the old slot that moves to position i. For two channels the old slots 0 to 3
  // belong to the first and 4 to 7 to the second, so the new order alternates between them.
  std::array<uint8_t, 8> slots{};
  if (enabled.size() == 2) {
    slots = {0, 4, 1, 5, 2, 6, 3, 7};
  } else if (enabled.size() == 4) {
    slots = {0, 2, 4, 6, 1, 3, 5, 7};
  } else if (enabled.size() == 3) {
    for (size_t j = 0; j < 3; ++j) {
      slots[j] = static_cast<uint8_t>(2 * enabled[j]);
      slots[j + 3] = static_cast<uint8_t>(2 * enabled[j] + 1);
    }
    // The idle channel's two slots fill the last positions to keep this a full permutation:
    // channels 0, 1 and 3 give 0, 2, 6, 1, 3, 7, then 4 and 5 for channel 2.
    uint16_t disabled = 0;
    while (std::find(enabled.begin(), enabled.end(), disabled) != enabled.end())
      ++disabled;
    slots[6] = static_cast<uint8_t>(2 * disabled);
    slots[7] = static_cast<uint8_t>(2 * disabled + 1);
  } else {
    return;
  }
  const KxfBranchLayout old = layout;
  for (size_t i = 0; i < 8; ++i) {
    layout.phases[i] = old.phases[slots[i]];
    for (size_t byte = 0; byte < 8; ++byte) {
      // Bits move like the phases: for two channels a pattern byte of 0x33 turns into 0x0F.
      const uint8_t bit = static_cast<uint8_t>((old.pattern[byte] >> slots[i]) & 1);
      layout.pattern[byte] = static_cast<uint8_t>((layout.pattern[byte] & ~(1u << i)) | bit << i);
    }
  }
}

// The global time-condition state that channel records add to.
struct KxfTimeConditions {
  // The A fields hold one condition and the B fields a second; bitsB stays 0 unless a pulse or
  // interval condition 3 or 4 sets it.
  uint8_t bitsA = 0;
  uint8_t bitsB = 0;
  uint16_t codeA = 0;
  uint16_t codeB = 0;
  uint32_t time1 = 0;
  uint32_t time2 = 0;
};

// Clears bits 3 and 5, then sets bit 5: 0x09 becomes 0x21 and 0x0D becomes 0x25. Doing it again
// for another channel changes nothing.
void kxfWindowMode(uint8_t& triggerMode) {
  triggerMode = static_cast<uint8_t>((triggerMode & 0xD7) | 0x20);
}

uint32_t kxfTimeSamples(double seconds, double rate) {
  return checkedInteger<uint32_t>(seconds * rate, kKxfMinTime, kKxfMaxTime, kKxfMinTime);
}

struct KxfKindRow {
  std::array<double, 4> values;
  uint8_t flags;
  uint8_t compare1;
  uint8_t compare2;
};

// The comparator record of one channel, with what it adds to the time
// conditions and the trigger mode.
std::array<uint8_t, 11> kxfChannelRecord(const KxfAcquisitionRequest& request, uint16_t channel,
                                         uint32_t spc, KxfTimeConditions& time,
                                         uint8_t& triggerMode) {
  const KxfTriggerChannel& c = request.channels[channel];
  const double l0 = c.levels[0];
  const double l1 = c.levels[1];
  const double h0 = c.hysteresis[0];
  const double h1 = c.hysteresis[1];
  const double lo = std::min(l0, l1);
  const double hi = std::max(l0, l1);
  const bool first = channel == 0;
  const uint32_t condition = c.condition;
  bool timed = false;
  bool both = false;
  KxfKindRow row{};
  // Window, enter and exit kinds take a time condition only on channel 0; on other channels the
  // condition is passed over without an error. Condition 0 means none.
  const auto windowCondition = [&](uint8_t bits, uint16_t code, const char* error) {
    if (!first || condition == 0)
      return;
    if (condition != 2)
      throw std::runtime_error(error);
    time.codeA = code;
    time.bitsA |= bits;
    kxfWindowMode(triggerMode);
    timed = true;
  };
  const auto enterExitCondition = [&](uint8_t bits1, uint8_t bits2) {
    if (!first || condition == 0)
      return;
    if (condition != 1 && condition != 2)
      throw std::runtime_error("Should not happen!");
    time.bitsA |= condition == 1 ? bits1 : bits2;
    kxfWindowMode(triggerMode);
    timed = true;
  };
  // Unlike the window kinds, pulse and interval kinds work on any channel and throw for condition
  // 0. Conditions 1 and 2 use one time condition, 3 and 4 use both.
  const auto pulseCondition = [&]() {
    switch (condition) {
      case 1: kxfWindowMode(triggerMode); break;
      case 2:
        time.bitsA |= 0x08;
        kxfWindowMode(triggerMode);
        break;
      case 3:
        time.bitsA |= 0x08;
        triggerMode |= 0x28;
        both = true;
        break;
      case 4:
        time.bitsB |= 0x08;
        kxfWindowMode(triggerMode);
        both = true;
        break;
      default: throw std::runtime_error("Should not happen!");
    }
    timed = true;
  };
  const auto intervalCondition = [&]() {
    switch (condition) {
      case 1:
        time.bitsA = 0x10;
        kxfWindowMode(triggerMode);
        break;
      case 2:
        time.bitsA = 0x18;
        kxfWindowMode(triggerMode);
        break;
      case 3:
        time.bitsA = 0x18;
        time.bitsB = 0x10;
        triggerMode |= 0x28;
        both = true;
        break;
      case 4:
        time.bitsA = 0x10;
        time.bitsB = 0x18;
        kxfWindowMode(triggerMode);
        both = true;
        break;
      default: throw std::runtime_error("Should not happen!");
    }
    timed = true;
  };
  switch (c.kind) {
    case 0: row = {{l0 - h0, l0 - h0, l0, l0}, 0x0D, 0xA0, 0x21}; break;
    case 1: row = {{l0 + h0, l0 + h0, l0, l0}, 0x0D, 0x05, 0x21}; break;
    case 2:
      row = {{lo, hi, lo, hi}, 0x09, 0x20, 0};
      windowCondition(0x28, 0x0022, "Should not happen! tkInsideWindow");
      break;
    case 3:
      row = {{lo, hi, lo, hi}, 0x05, 0x80, 0};
      windowCondition(0x48, 0x0088, "Should not happen! tkOutsideWindow");
      break;
    case 4: row = {{l0 - h0, l0 + h0, l0, l0}, 0x0D, 0x24, 0x21}; break;
    case 5:
      row = {{lo - h1, hi + h0, lo, hi}, 0x0D, 0x24, 0x21};
      time.codeA = 0x0089;
      enterExitCondition(0x40, 0x48);
      break;
    case 6:
      row = {{lo + h1, hi - h0, lo, hi}, 0x0D, 0x81, 0x33};
      time.codeA = 0x0022;
      enterExitCondition(0x20, 0x28);
      break;
    case 7:
      row = {{l0 + h0, l0, l0, l0 + h0}, 0x01, 0x01, 0x01};
      time.codeA = time.codeB = 0x0288;
      pulseCondition();
      break;
    case 8:
      row = {{l0 - h0, l0, l0, l0 - h0}, 0x01, 0x20, 0x01};
      time.codeA = time.codeB = 0x0204;
      pulseCondition();
      break;
    case 13:
      row = {{l0 - h0, l0 - h0, l0, l0}, 0x01, 0x22, 0x01};
      time.codeA = time.codeB = 0x0288;
      intervalCondition();
      break;
    case 14:
      row = {{l0 + h0, l0 + h0, l0, l0}, 0x01, 0x01, 0x01};
      time.codeA = time.codeB = 0x0204;
      intervalCondition();
      break;
    default: throw std::runtime_error("Trigger kind not supported!");
  }
  if (timed) {
    const uint8_t bit = spc == 8 ? 0x01 : spc == 4 ? 0x02 : 0x04;
    time.bitsA |= bit;
    if (both)
      time.bitsB |= bit;
  }
  // The time limits are shared by the whole measurement: a later channel with a condition
  // overwrites those of an earlier one.
  if (c.kind >= 2 && c.kind != 4 && condition >= 1 && condition <= 4) {
    time.time1 = kxfTimeSamples(c.times[0], request.effectiveRate);
    time.time2 = kxfTimeSamples(c.times[1], request.effectiveRate);
  }
  std::array<uint16_t, 4> codes{};
  for (size_t i = 0; i < codes.size(); ++i) {
    double value = row.values[i];
    if (request.levelValue)
      value = request.levelValue(channel, value);
    codes[i] = kxfLevelCode(value, c.span, c.zeroCode);
  }
  // Three control bytes, then four codes with the low byte first, fill bytes 0 to 10: a code of
  // 48768 (0xBE80) is stored as 0x80, 0xBE.
  std::array<uint8_t, 11> record{row.flags, row.compare1, row.compare2};
  for (size_t i = 0; i < codes.size(); ++i) {
    record[3 + 2 * i] = static_cast<uint8_t>(codes[i]);
    record[4 + 2 * i] = static_cast<uint8_t>(codes[i] >> 8);
  }
  return record;
}

}  // namespace

uint32_t kxfSamplesPerClock(uint32_t enabledChannels) {
  return enabledChannels < 2 ? 8 : enabledChannels == 2 ? 4 : 2;
}

uint64_t kxfRecordLength(const KxfAcquisitionRequest& request) {
  return request.linkTest ? kKxfLinkTestRecord : request.recordLength;
}

// A value of 0.5 is mid-scale and lands on 32768 for any span. Value 0.75 with span 8000 and
// zeroCode 8192 gives 0.25 * 8000 / 8192 + 0.5 = 0.744140625, which times 65536 is 48768.
uint16_t kxfLevelCode(double value, double span, double zeroCode) {
  // Codes past either end of the comparator's scale would wrap to the
  // other end; they stay at the end instead.
  return checkedInteger<uint16_t>(((value - 0.5) * span / zeroCode + 0.5) * 65536.0, 0, 0xFFFF,
                                  0x8000);
}

KxfAcquisitionPlan planKxfAcquisition(const KxfAcquisitionRequest& request) {
  KxfAcquisitionPlan plan;
  std::vector<uint16_t> enabled;
  for (uint16_t ch = 0; ch < request.channels.size(); ++ch)
    if (request.channels[ch].enabled)
      enabled.push_back(ch);
  const auto count = static_cast<uint32_t>(enabled.size());
  const bool stream = request.measureMode == 0;

  plan.recordLength = kxfRecordLength(request);
  if (!request.linkTest) {
    plan.preSamples = checkedInteger<uint64_t>(
      static_cast<double>(request.recordLength) * request.preSampleRatio, 0,
      request.recordLength, 0);
    plan.preTriggerTarget = request.presamplesValid ? plan.preSamples : 0;
    plan.delaySamples = checkedInteger<uint64_t>(request.settingsRate * request.triggerDelay, 0,
                                                 kKxfMaxClocks, 0);
    // A delay eats into the samples needed before the trigger: 2500 with a delay of 1000 leave
    // 1500. The comparison stops the unsigned difference from wrapping when the delay is larger.
    if (plan.delaySamples != 0 && request.presamplesValid)
      plan.preTriggerTarget = plan.preTriggerTarget > plan.delaySamples
                                ? plan.preTriggerTarget - plan.delaySamples
                                : 0;
  }

  KxfBranchLayout layout = kxfBranchLayout(request.adcMode, request.effectiveRate, enabled);
  if (stream && count >= 2)
    kxfRemapStreamSlots(layout, enabled);
  plan.minimumStep = layout.minimumStep;
  plan.branchStep = layout.branchStep;
  const uint32_t spc = kxfSamplesPerClock(count);
  plan.samplesPerClock = spc;

  // Rounding up covers a last, partly used clock: 10000 samples with 2500 before the trigger at 8
  // per clock give ceil(937.5) + 26 = 964, and with valid presamples preClocks below becomes 313 +
  // 6 + 9 = 328.
  const double postClocks =
    std::ceil((static_cast<double>(plan.recordLength) - static_cast<double>(plan.preSamples) +
               static_cast<double>(plan.delaySamples)) /
              spc) +
    26.0;
  const double extra = count < 2 ? 6.0 : count == 2 ? 12.0 : 24.0;
  const double preClocks =
    std::ceil(static_cast<double>(plan.preTriggerTarget) / spc) + extra + 9.0;

  uint8_t triggerMode = 0;
  uint32_t timeoutClocks = 0;
  if (!stream) {
    const uint8_t normal = spc == 8 ? 0x09 : spc == 4 ? 0x0A : 0x0B;
    const auto withTimeout = static_cast<uint8_t>(normal + 4);
    const double t = request.triggerTimeout;
    if (request.linkTest) {
      triggerMode = withTimeout;
    } else if (std::isfinite(t) && std::fabs(t + 1.0) <= DBL_EPSILON * std::max(1.0, std::fabs(t))) {
      triggerMode = normal;
    } else {
      // An infinite time-out is not the endless wait of -1: it takes the
      // time-out branch and saturates there, as a huge one does.
      triggerMode = withTimeout;
      // Zero, NaN and negative values other than -1 keep 0 clocks. 1 ms at 1e8 samples per second
      // and 8 per clock gives 12500. The cap by min() before the conversion turns infinity into
      // 4294967295.
      if (t > 0)
        timeoutClocks = checkedInteger<uint32_t>(
          std::trunc(std::min(t * request.effectiveRate / spc, 4294967295.0)), 1, kKxfMaxClocks,
          kKxfMaxClocks);
    }
  }

  KxfTimeConditions time;
  std::array<std::array<uint8_t, 11>, 4> records{};
  if (request.triggerArmed)
    for (uint16_t ch = 0; ch < request.channels.size(); ++ch)
      if (request.channels[ch].enabled && request.channels[ch].triggerEnabled)
        records[ch] = kxfChannelRecord(request, ch, spc, time, triggerMode);

  // The comparator slots are shared out by channel count: a lone channel fills all four, two
  // channels take two each, and otherwise the slot number is the channel number.
  std::array<std::array<uint8_t, 11>, 4> slots{};
  if (count == 1) {
    slots.fill(records[enabled[0]]);
  } else if (count == 2) {
    slots = {records[enabled[0]], records[enabled[0]], records[enabled[1]], records[enabled[1]]};
  } else {
    slots = records;
  }

  uint8_t inputBits = 0;
  for (size_t i = 0; i < std::min<size_t>(request.inputs.size(), 2); ++i)
    if (request.inputs[i].enabled) {
      inputBits = static_cast<uint8_t>(inputBits | 1u << i);
      if (request.inputs[i].kind == 0)
        inputBits = static_cast<uint8_t>(inputBits | 1u << (4 + i));
      plan.inputKinds[i] = request.inputs[i].kind;
    }
  uint8_t outputBits = 0;
  for (size_t i = 0; i < std::min<size_t>(request.outputs.size(), 2); ++i)
    if (request.outputs[i].enabled) {
      outputBits = static_cast<uint8_t>(outputBits | 1u << i);
      if (request.outputs[i].event == 4)
        outputBits = static_cast<uint8_t>(outputBits | 1u << (4 + i));
    }

  uint32_t transferUnit = 0;
  if (stream) {
    plan.acquisitionMode = count != 0 ? 4 : 0;
    transferUnit = request.transferUnit;
  } else {
    plan.acquisitionMode = 1;
    // Mode 3 applies when the time after the trigger plus the delay exceeds 100 µs: 10000 samples
    // at 1e8 per second with ratio 0.25 take 75 µs and stay in mode 1, while a delay of 30 µs
    // makes 105 µs and picks mode 3.
    if (request.triggerArmed &&
        static_cast<double>(plan.recordLength) * (1.0 - request.preSampleRatio) /
              request.effectiveRate +
            request.triggerDelay >
          0.0001)
      plan.acquisitionMode = 3;
  }

  auto& image = plan.image;
  kxfPut(image, 20, transferUnit, 4);
  static constexpr uint8_t resolutionCodes[6] = {0, 0, 0, 3, 3, 6};
  image[kxfAt(29)] = request.resolution == 16 ? 14 : resolutionCodes[request.adcMode];
  image[kxfAt(30)] = static_cast<uint8_t>(count);
  image[kxfAt(31)] = static_cast<uint8_t>(plan.acquisitionMode);
  image[kxfAt(33)] = outputBits;
  image[kxfAt(34)] = static_cast<uint8_t>(spc);
  image[kxfAt(35)] = 1;
  // Stored as the step minus one; 0 stays 0, since subtracting would wrap to 0xFFFFFFFF.
  kxfPut(image, 36, layout.minimumStep == 0 ? 0 : layout.minimumStep - 1, 4);
  image[kxfAt(40)] = static_cast<uint8_t>(layout.branchStep - 1);
  image[kxfAt(41)] = layout.stepBits;
  for (size_t i = 0; i < 4; ++i) {
    image[kxfAt(42 + i)] =
      static_cast<uint8_t>(layout.phases[2 * i + 1] << 4 | (layout.phases[2 * i] & 0x0F));
    image[kxfAt(54 + i)] = layout.order[i];
  }
  std::copy(layout.pattern.begin(), layout.pattern.end(), image.begin() + kxfAt(46));
  kxfPut(image, 58, checkedInteger<uint32_t>(postClocks), 4);
  kxfPut(image, 62, checkedInteger<uint32_t>(preClocks), 4);
  kxfPut(image, 67, timeoutClocks, 4);
  image[kxfAt(71)] = triggerMode;
  // Records of 11 bytes start at 72, 83, 94 and 105 and end at 115, right below bitsA at 116; a
  // longer record would run into it.
  for (size_t s = 0; s < 4; ++s)
    std::copy(slots[s].begin(), slots[s].end(), image.begin() + kxfAt(72 + 11 * s));
  image[kxfAt(116)] = time.bitsA;
  kxfPut(image, 117, time.codeA, 2);
  kxfPut(image, 119, time.time1, 4);
  image[kxfAt(123)] = time.bitsB;
  kxfPut(image, 124, time.codeB, 2);
  kxfPut(image, 126, time.time2, 4);
  image[kxfAt(130)] = inputBits;
  image[kxfAt(131)] = request.syncOutput ? 1 : 0;
  return plan;
}

}  // namespace Zorvan
