/*
 * Turns channel settings and calibration data into the words that set up the analog inputs,
 * without touching the hardware. For channels 0 and 1, frontEndChoiceKXC picks a relay byte and a
 * calibration index, and that index then selects the settling time, gain codes and offset word.
 * The third channel takes its own path, from front-end word tables and a calibration block laid
 * out by coupling group, ADC mode and range. Range indexes are checked against the tables, and one
 * that is too large throws.
 */
#include "usb/kxc/front_end_kxc.h"

#include "core/byte_order.h"
#include "devices/oscilloscope_capabilities.h"

#include <stdexcept>

namespace Zorvan {
namespace {

// Relay and gain byte by voltage range (calibration index).
constexpr std::array<uint8_t, 9> kRangeRelayKXC = {0x10, 0x14, 0x18, 0x20, 0x24,
                                                   0x28, 0x40, 0x44, 0x48};
// The range bytes leave bits 0, 1 and 7 clear, so the source bits and this one can be OR-ed in
// without changing the range.
constexpr uint8_t kDirectCouplingBitKXC = 0x80;
constexpr std::array<int, 9> kSettleMillisecondsKXC = {50, 20, 10, 10, 10, 0, 0, 0, 0};
constexpr uint64_t kLinkTestIndexKind3KXC = 8;
constexpr uint64_t kLinkTestIndexKXC = 4;
constexpr size_t kRangesPerModeKXC = 9;

const std::array<uint64_t, 10> kKind1IndexKXC = {0, 1, 2, 2, 2, 3, 3, 4, 4, 4};
// Entries 0 to 4 use the first source setting and 5 to 13 the second, which is why the voltage
// range starts again at 0.
const std::array<uint64_t, 14> kKind2IndexKXC = {1, 2, 3, 3, 3, 0, 1, 2, 3, 3, 3, 4, 4, 4};
const std::array<uint64_t, 14> kKind3IndexKXC = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 2, 2};
// The range from which the second source setting (and series resistor) is
// used.
constexpr uint64_t kKind2SecondSourceKXC = 5;
constexpr uint64_t kKind3SecondSourceKXC = 9;

// Third-channel front-end words by range index.
const std::array<uint8_t, 11> kThirdDirectKXC = {0x80, 0x80, 0x80, 0x80, 0x40, 0x40,
                                                 0x40, 0x20, 0x20, 0x20, 0x20};
const std::array<uint16_t, 9> kThirdAlternateKXC = {0x884, 0x884, 0x884, 0x884, 0x844, 0, 0, 0, 0};
const std::array<uint16_t, 10> kThirdResistanceKXC = {0x597, 0x597, 0x597, 0x595, 0x497,
                                                      0x495, 0x596, 0x594, 0x496, 0x494};
constexpr uint16_t kThirdDisabledKXC = 0x20;

// Where a coupling group's tables start in the third channel's block, and
// how far apart the ADC modes lie.
struct ThirdChannelTableKXC {
  // Byte positions in the block. Each mode holds 4-byte offsets followed by 2-byte trims, so for
  // {2, 46, 66} there are 11 ranges: 44 bytes of offsets, 22 of trims, and 66 to the next mode.
  size_t offsets;
  size_t trims;
  size_t modeStride;
};

ThirdChannelTableKXC thirdChannelTableKXC(uint32_t coupling) {
  if (coupling == 2 || coupling == 3)
    return {266, 286, 30};
  if (coupling == kUnipolarCoupling)
    return {386, 426, 60};
  return {2, 46, 66};
}

const uint8_t* blockBytesKXC(const std::vector<uint8_t>& block, size_t offset, size_t size) {
  // Checked before the pointer is formed, since the little-endian readers get no length.
  if (offset + size > block.size())
    throw std::out_of_range("third channel calibration");
  return block.data() + offset;
}

}  // namespace

// Kind 2 with range 5 gives voltage range 0, source bits 2 and series resistor 1. A kind other
// than 1 or 2 uses the kind-3 table.
KxcResistanceRoute resistanceRouteKXC(uint16_t kind, uint64_t r) {
  switch (kind) {
    case 1:
      return {kKind1IndexKXC.at(r), 1, 0};
    case 2:
      return {kKind2IndexKXC.at(r), static_cast<uint8_t>(r < kKind2SecondSourceKXC ? 1 : 2),
              r < kKind2SecondSourceKXC ? 0u : 1u};
    default:
      return {kKind3IndexKXC.at(r), static_cast<uint8_t>(r < kKind3SecondSourceKXC ? 1 : 2),
              r < kKind3SecondSourceKXC ? 0u : 1u};
  }
}

KxcFrontEndChoice frontEndChoiceKXC(const ChannelSettings& channel, bool linkTest,
                                    uint32_t linkTestPhase, uint16_t kind) {
  KxcFrontEndChoice choice;
  // Loaded once, so that the relay, the calibration index and the stored range all come from the
  // same value.
  const uint64_t range = channel.rangeIndex.load();
  if (linkTest) {
    // LinkTest ignores the channel's range. Kind 3 uses index 8, so its relay byte is 0x48, and
    // 0x4A in phase 1, before the coupling bit is added.
    choice.calibrationIndex = kind == 3 ? kLinkTestIndexKind3KXC : kLinkTestIndexKXC;
    choice.relay = kRangeRelayKXC.at(choice.calibrationIndex);
    if (linkTestPhase == 1)
      choice.relay |= kind == 1 ? 1 : 2;
  } else if (channel.coupling == kUnipolarCoupling) {
    const KxcResistanceRoute route = resistanceRouteKXC(kind, range);
    choice.calibrationIndex = route.calibrationIndex;
    // Kind 2 with range 5 gives 0x10 | 2 = 0x12, and the direct coupling bit below makes it 0x92.
    choice.relay = kRangeRelayKXC.at(route.calibrationIndex) | route.sourceBits;
    choice.drivesOhmSource = kind == 3;
    choice.resistanceRange = range;
  } else {
    choice.calibrationIndex = range;
    choice.relay = kRangeRelayKXC.at(range);
  }
  if (channel.coupling == 0 || channel.coupling == kUnipolarCoupling)
    choice.relay |= kDirectCouplingBitKXC;
  // A LinkTest run measures volts even on a resistance channel, so coupling 0 is stored in place
  // of the resistance coupling.
  choice.storedCoupling = linkTest && channel.coupling == kUnipolarCoupling ? 0 : channel.coupling;
  choice.storedRange = linkTest ? choice.calibrationIndex : range;
  return choice;
}

// Index 0 waits 50 ms and indexes 5 to 8 do not wait at all.
std::chrono::milliseconds ohmSourceSettleKXC(uint64_t calibrationIndex) {
  return std::chrono::milliseconds(kSettleMillisecondsKXC.at(calibrationIndex));
}

void gainCodesKXC(const KxcCalibration& calibration, unsigned channel, uint32_t adcMode,
                  uint64_t k, std::array<uint8_t, 8>& codes) {
  // The gain tables are indexed without a check of their own, so this test has to come first.
  if (k >= kRangesPerModeKXC)
    throw std::out_of_range("calibration index");
  const KxcChannelCalibration& own = calibration.channels.at(channel);
  const size_t first = 4 * size_t{channel};
  switch (adcMode) {
    case 0:
      // Mode 0 uses all eight bytes and takes them from channel 0's table, whichever channel is
      // passed.
      for (size_t i = 0; i < 8; ++i)
        codes[i] = calibration.channels[0].gainsMode0[8 * k + i];
      return;
    case 1:
      // Channel 1 with index 2 copies entries 8 to 11 into bytes 4 to 7. The other channel's bytes
      // stay as they were, so both can be filled in turn.
      for (size_t i = 0; i < 4; ++i)
        codes[first + i] = own.gainsMode1[4 * k + i];
      return;
    case 3:
      codes[first] = own.gainsMode3[2 * k];
      codes[first + 1] = own.gainsMode3[2 * k + 1];
      codes[first + 2] = 0;
      codes[first + 3] = 0;
      return;
    default:
      throw std::runtime_error("Should not happen!");
  }
}

uint16_t offsetWordKXC(const KxcChannelCalibration& channel, uint32_t adcMode, uint64_t k) {
  // at() alone would miss this: index 9 in mode 0 would land on the first word of mode 1.
  if (k >= kRangesPerModeKXC)
    throw std::out_of_range("calibration index");
  return channel.offsets.at(adcMode * kRangesPerModeKXC + k);
}

KxcThirdChannelSetting thirdChannelSettingKXC(const std::vector<uint8_t>& block,
                                              const ChannelSettings& channel, uint32_t adcMode) {
  const uint64_t r = channel.rangeIndex.load();
  // A disabled channel reads the tables of coupling 0, so its range index and block still have to
  // be valid.
  const uint32_t coupling = channel.enabled ? channel.coupling : 0;
  KxcThirdChannelSetting setting;
  if (!channel.enabled)
    setting.frontEnd = kThirdDisabledKXC;
  else if (coupling == 0)
    setting.frontEnd = kThirdDirectKXC.at(r) | 0x10;
  else if (coupling == 2)
    setting.frontEnd = kThirdAlternateKXC.at(r) | 0x814;
  else if (coupling == 3)
    setting.frontEnd = kThirdAlternateKXC.at(r) | 0x804;
  else if (coupling == kUnipolarCoupling)
    setting.frontEnd = kThirdResistanceKXC.at(r);
  else
    setting.frontEnd = kThirdDirectKXC.at(r);
  // Beyond 2^32 the offsets below would wrap; no table is that long.
  if (r > block.size())
    throw std::out_of_range("third channel calibration");
  const ThirdChannelTableKXC table = thirdChannelTableKXC(coupling);
  const size_t mode = adcMode;
  // Coupling 0, mode 1 and range 3 read the offsets at 2 + 66 + 12 = 80 and the trims at 46 + 66 +
  // 6 = 118.
  setting.offsets = readLE32(blockBytesKXC(block, table.offsets + table.modeStride * mode + 4 * r, 4));
  setting.trims = readLE16(blockBytesKXC(block, table.trims + table.modeStride * mode + 2 * r, 2));
  return setting;
}

}  // namespace Zorvan
