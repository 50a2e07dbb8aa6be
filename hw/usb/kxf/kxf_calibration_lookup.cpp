/*
 * Finds a channel's calibration and the ADC branch gains in flat byte tables that hold one section
 * after another per ADC mode. lookUpKxfCalibration checks its indices once, picks the section
 * bases by mode and reads through bounds-checked helpers, so a table that is too short throws. The
 * two-channel modes 1 and 4 need the enabled list in ascending order, because a channel's place in
 * it decides which half of the pair's entries it gets. Nothing is kept between calls.
 */
#include "usb/kxf/kxf_calibration_lookup.h"

#include <stdexcept>

namespace Zorvan {
namespace {

constexpr size_t kKxfRows = 9;
constexpr size_t kKxfBandwidths = 4;

// Numbers the ascending pairs (0,1), (0,2), (0,3), (1,2), (1,3), (2,3) as 0 to 5; (1,2), for
// example, gives 1 + 2 = 3.
size_t kxfPairIndex(uint16_t first, uint16_t second) {
  return first == 0 ? second - 1u : size_t{first} + second;
}

// Index of [a][bw][r] in a table of rows.
size_t kxfRowIndex(size_t outer, uint64_t bandwidth, uint64_t row) {
  return (outer * kKxfBandwidths + bandwidth) * kKxfRows + row;
}

uint8_t kxfByte(const std::vector<uint8_t>& table, size_t offset) { return table.at(offset); }

// Words are stored low byte first, and the offset counts bytes, not words.
uint16_t kxfWord(const std::vector<uint8_t>& table, size_t offset) {
  return static_cast<uint16_t>(table.at(offset) | table.at(offset + 1) << 8);
}

}  // namespace

KxfChannelCalibration lookUpKxfCalibration(const KxfDeviceData& data, uint32_t mode,
                                           uint8_t resolution,
                                           const std::vector<uint16_t>& enabled, uint16_t ch,
                                           uint64_t r, uint64_t bw) {
  if (mode == 6)
    throw std::runtime_error("Should not happen!");
  // Checked up front because a flat index hides a bad row: row 9 of bandwidth 0 would silently
  // read row 0 of bandwidth 1.
  if (r >= kKxfRows || bw >= kKxfBandwidths || ch >= 4)
    throw std::out_of_range("calibration row");
  const auto& offsets = data.offsets;
  const auto& spans = data.rangeAdjustments;
  const auto& scales = data.fullScale;
  const size_t plain = kxfRowIndex(ch, bw, r);
  KxfChannelCalibration result;
  switch (mode) {
    case 0:
      result.offset = kxfWord(offsets, 2 * (ch * kKxfRows + r));
      result.span = kxfByte(spans, plain);
      result.fullScale = kxfByte(scales, plain);
      break;
    case 2:
      result.offset = kxfWord(offsets, 198 + 2 * (ch * kKxfRows + r));
      result.span = kxfByte(spans, 720 + plain);
      result.fullScale = kxfByte(scales, 294);
      break;
    case 3:
      result.offset = kxfWord(offsets, 270 + 2 * plain);
      result.span = kxfWord(spans, 864 + 2 * plain);
      result.fullScale = kxfByte(scales, 295 + plain);
      break;
    case 5:
      result.offset = kxfWord(offsets, 1062 + 2 * plain);
      result.span = kxfWord(spans, 2304 + 2 * plain);
      // The stored span is rescaled for 12 and 16 bits and used as it is for other resolutions;
      // the division drops the remainder.
      if (resolution == 12)
        result.span /= 4;
      else if (resolution == 16)
        result.span *= 4;
      result.fullScale = kxfByte(scales, 589);
      break;
    case 1:
    case 4: {
      const bool wide = mode == 4;
      const size_t offsetBase = wide ? 558 : 72;
      // Mode 1 offsets have no bandwidth dimension.
      const auto offsetAt = [&](size_t slot) {
        return wide ? kxfWord(offsets, offsetBase + 2 * kxfRowIndex(slot, bw, r))
                    : kxfWord(offsets, offsetBase + 2 * (slot * kKxfRows + r));
      };
      const auto spanAt = [&](size_t index) {
        return wide ? uint32_t{kxfWord(spans, 2 * index)} : uint32_t{kxfByte(spans, index)};
      };
      // A sole channel has its own rows, found by channel number; the list's content is not read,
      // so it may be empty.
      if (enabled.size() < 2) {
        result.offset = offsetAt(ch);
        result.span = spanAt((wide ? 1152 / 2 : 144) + plain);
        result.fullScale = kxfByte(scales, (wide ? 439 : 144) + plain);
        break;
      }
      const uint16_t first = enabled[0];
      const uint16_t second = enabled[1];
      const size_t pair = kxfPairIndex(first, second);
      const size_t pairBase = wide ? 1440 / 2 : 288;
      if (ch == first) {
        result.offset = offsetAt(ch);
        result.span = spanAt(pairBase + kxfRowIndex(pair * 2, bw, r));
        result.fullScale = kxfByte(scales, (wide ? 583 : 288) + pair);
      } else if (ch == second) {
        // Offset slots 0 to 3 serve a sole or first channel, slots 4 to 6 the second one, which is
        // channel 1 to 3. The pair has one full scale, handed out with the first channel, so it
        // stays unset here.
        result.offset = offsetAt(ch + 3u);
        result.span = spanAt(pairBase + kxfRowIndex(pair * 2 + 1, bw, r));
      }
      break;
    }
    default: break;
  }
  return result;
}

// Modes 0 and 3 read eight gains for the first enabled channel. Modes 1 and 4 read four per
// channel, using the same slot + 3 rule as the offsets; with one channel the last four stay zero,
// as do all gains in other modes.
std::array<int8_t, 8> kxfBranchGains(const KxfDeviceData& data, uint32_t mode,
                                     const std::vector<uint16_t>& enabled) {
  std::array<int8_t, 8> gains{};
  if (enabled.empty())
    return gains;
  const auto& table = data.branchGains;
  const auto take = [&](size_t offset, size_t count, size_t into) {
    for (size_t i = 0; i < count; ++i)
      gains[into + i] = static_cast<int8_t>(table.at(offset + i));
  };
  switch (mode) {
    case 0: take(enabled[0] * 8u, 8, 0); break;
    case 3: take(60 + enabled[0] * 8u, 8, 0); break;
    case 1:
    case 4: {
      const size_t base = mode == 1 ? 32 : 92;
      take(base + enabled[0] * 4u, 4, 0);
      if (enabled.size() > 1)
        take(base + (enabled[1] + 3u) * 4u, 4, 4);
      break;
    }
    default: break;
  }
  return gains;
}

}  // namespace Zorvan
