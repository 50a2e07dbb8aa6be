/*
 * Works out how many samples before a trigger hold measured data, and how many samples a block
 * read can deliver from that.
 */
#include "usb/fx2_block_position.h"

#include "usb/checked_integer.h"

#include <algorithm>

namespace Zorvan {

TriggerPosition triggerPosition(const PreSampleSettings& s, uint64_t address) {
  TriggerPosition position;
  const uint64_t p = address + s.triggerAddressOffset;
  position.readStart = p;
  const bool counted = s.fullPreSamples ? s.preSampleCount != 0 : s.preSampleLimit != 0;
  if (!counted)
    return position;
  const int64_t d = s.preSampleMargin;
  // With preSampleCount 300 and margin 16, p = 1000 gives g = 684 and 300 valid; p = 100 gives g =
  // 16 and 84 valid.
  const int64_t e = static_cast<int64_t>(p) - static_cast<int64_t>(s.preSampleCount) - d;
  const uint64_t g = static_cast<uint32_t>(e > d ? e : d);
  // A trigger inside the margin has no valid pre-samples: the difference
  // must not wrap around.
  const uint64_t recorded = p > g ? p - g : 0;
  position.validPreSamples = std::min(s.preSampleCount, recorded);
  if (!s.fullPreSamples)
    position.validPreSamples = std::min(position.validPreSamples, s.preSampleLimit);
  return position;
}

uint64_t blockReadCount(uint64_t recordLength, uint64_t preSampleCount,
                        uint64_t validPreSamples, uint64_t length) {
  // With 300 pre-samples requested and 84 valid, a record of 1000 holds 784 samples.
  const uint64_t recorded = recordLength - preSampleCount + validPreSamples;
  return std::min(recorded, length);
}

uint16_t toHundredths(double value) {
  // Written as a negation so that NaN also gives 0.
  if (!(value > 0))
    return 0;
  return checkedInteger<uint16_t>(value * 100.0, 0, 65535, 0);
}

}  // namespace Zorvan
