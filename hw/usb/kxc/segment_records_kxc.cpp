/*
 * Interprets the registers read for a measured segment and locates its samples in ring memory. The
 * trigger's sub-sample offset is found first, since latency, sync position and trigger position
 * all build on it. The remaining functions size the ring reads, turn a position into a start index
 * and copy the samples out across the ring's end.
 */
#include "usb/kxc/segment_records_kxc.h"

#include "usb/checked_integer.h"
#include "usb/kxc/acquisition_kxc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zorvan {
namespace {

// Sub-sample trigger offsets of the trigger inputs per ADC mode.
constexpr int64_t kGeneratorInputOffsetKXC[4] = {195, 97, 0, 4};
constexpr int64_t kExternalInputOffsetKXC[4] = {184, 95, 0, 4};
constexpr uint8_t kInputBitsKXC = 0x38;
constexpr uint32_t kAddressMaskKXC = 0x3FFFFFF;
constexpr uint32_t kAddressWrapBitKXC = 1u << 26;
constexpr uint32_t kRecordPreTriggerMarginKXC = 24;
constexpr unsigned kSecondChannelFirstBitKXC = 4;
constexpr unsigned kSecondChannelBitCountKXC = 5;

std::array<bool, 3> inputBitsKXC(uint8_t bits) {
  return {(bits & 0x08) != 0, (bits & 0x10) != 0, (bits & 0x20) != 0};
}

// The trigger's sub-sample offset, and the causes found on the way.
int64_t triggerOffsetKXC(const KxcSegmentRegisters& r, const KxcRecordContext& c,
                         KxcSegmentRecord& record) {
  if (!c.armed)
    return 0;
  // Modes above 3 use the last table entry, and a divider of 0 counts as 1, which keeps the index
  // and the divisions valid.
  const uint32_t mode = c.adcMode < 4 ? c.adcMode : 3;
  const double divider = std::max<uint32_t>(c.divider, 1);
  const int64_t spc = samplesPerClockKXC(c.adcMode);
  // Channel bits take precedence over input bits, and generator bits over external ones. These
  // inputs fill entries 3 to 5 of the record, the external ones 0 to 2.
  if (r.channelBits == 0 && (r.generatorBits & kInputBitsKXC) != 0) {
    const auto bits = inputBitsKXC(r.generatorBits);
    std::copy(bits.begin(), bits.end(), record.inputTriggered.begin() + 3);
    int64_t offset = kGeneratorInputOffsetKXC[mode];
    if (mode == 1 && c.divider == 5)
      offset -= 71;
    // In mode 3 at 16 bits with divider 16, the offset is 4 + 1 + 1 = 6, as 22 / 16 rounds to 1.
    if (mode == 3) {
      offset += std::lround(22.0 / divider);
      if (c.resolution == 16 && (c.divider == 16 || c.divider == 48))
        offset += 1;
    }
    return offset;
  }
  if (r.channelBits == 0 && (r.externalBits & kInputBitsKXC) != 0) {
    const auto bits = inputBitsKXC(r.externalBits);
    std::copy(bits.begin(), bits.end(), record.inputTriggered.begin());
    int64_t offset = kExternalInputOffsetKXC[mode];
    if (mode == 1 && c.divider == 5)
      offset -= 73;
    if (mode == 3)
      offset += std::lround(20.0 / divider);
    return offset;
  }
  // With no comparator bit set, a forced or timed-out trigger counts as one whole clock of
  // samples.
  if (r.channelBits == 0)
    return (r.status & 3) != 0 ? spc : 0;
  // The first comparator step of either channel within the clock.
  int64_t first = -1;
  for (int64_t bit = 0; bit < spc && first < 0; ++bit)
    if ((r.channelBits >> bit & 1) != 0)
      first = bit;
  if (first >= 0)
    record.channelTriggered[c.channelEnabled[0] ? 0 : 1] = true;
  // The second channel's steps begin at bit 4. With both channels enabled and four samples per
  // clock, bits 0x28 give step 3 for the first and step 1 for the second, so the earlier second
  // channel takes the trigger and the first loses its mark. On a tie both stay marked.
  if (c.channelEnabled[1]) {
    const int64_t bits = std::min<int64_t>(spc, kSecondChannelBitCountKXC);
    for (int64_t i = 0; i < bits; ++i) {
      const unsigned bit = kSecondChannelFirstBitKXC + static_cast<unsigned>(i);
      if (bit >= 8 || (r.channelBits >> bit & 1) == 0)
        continue;
      if (first < 0 || i < first) {
        record.channelTriggered[0] = false;
        first = i;
      }
      record.channelTriggered[1] = true;
      break;
    }
  }
  return first < 0 ? 0 : first;
}

}  // namespace

// The result is truncated: mode 3 at 110 MHz gives 7 + 27.5, so 34. Modes not listed have no
// latency.
uint32_t acquisitionLatencyKXC(uint32_t adcMode, double sampleRate) {
  double latency = 0;
  switch (adcMode) {
    case 0:
      latency = 44 + sampleRate * 3.9e-7;
      break;
    case 1:
      latency = 28 + sampleRate * 4.83e-7;
      break;
    case 3:
      latency = 7 + sampleRate * 2.5e-7;
      break;
    default:
      return 0;
  }
  return checkedInteger<uint32_t>(std::trunc(latency), 0, UINT32_MAX, 0);
}

KxcSegmentRecord segmentRecordKXC(const KxcSegmentRegisters& r, const KxcRecordContext& c) {
  KxcSegmentRecord record;
  const auto offset = static_cast<uint32_t>(triggerOffsetKXC(r, c, record));
  record.latency = offset + acquisitionLatencyKXC(c.adcMode, c.sampleRate);
  record.syncPosition = static_cast<uint16_t>(r.syncWord + offset);
  // The instrument's counters are 32 bits wide and wrap.
  const uint32_t spc = samplesPerClockKXC(c.adcMode);
  // Unsigned arithmetic lets intermediate values wrap. With period 1000, one sample per clock,
  // address 100, offset 4 and no delay, p is 1000 - 7 - 100 + 4 = 897. The wrap bit adds another
  // 1000, which raises the valid pre-samples but leaves the position the same.
  const uint32_t period = c.positionPeriod;
  uint32_t p = static_cast<uint32_t>(c.delaySamples);
  if ((r.address & kAddressWrapBitKXC) != 0)
    p += period;
  p += spc - 8 * spc;
  p += period - (r.address & kAddressMaskKXC) * spc;
  p += offset;
  const bool preSamplesValid =
    c.armed ? c.preSamples != 0 : c.validPreSampleLimit != 0;
  // A trigger inside the margin after the start has no valid pre-samples:
  // the difference must not wrap around to claim them all.
  record.validPreSamples =
    preSamplesValid && p > kRecordPreTriggerMarginKXC ? p - kRecordPreTriggerMarginKXC : 0;
  // Two channels share the period, so each has half of it: 897 becomes 397 for a period of 1000.
  const uint32_t wrap = c.twoChannels ? period / 2 : period;
  record.position = wrap != 0 ? p % wrap : p;
  record.forceTriggered = (r.status & 1) != 0;
  record.timeoutTriggered = (r.status & 2) != 0;
  record.triggerOrigin = (r.status & 4) != 0 && c.combineMode == 1;
  return record;
}

// pendingCount and positionPeriod keep their values.
void KxcSegmentStore::clear() {
  records.clear();
  for (Ring& ring : rings) {
    ring.bytes = {};
    ring.readOffset = 0;
  }
}

uint64_t ringBytesKXC(uint64_t queued, uint64_t segmentBytes) {
  constexpr uint64_t kOneRead = 0x200000;
  constexpr uint64_t kReadChunk = 0x100000;
  if (queued < 2 || segmentBytes >= kReadChunk || segmentBytes == 0)
    return segmentBytes;
  if (queued * segmentBytes <= kOneRead)
    return queued * segmentBytes;
  // Rounds up to whole segments: ten queued segments of 300000 bytes exceed the single-read limit,
  // so four are fetched, 1200000 bytes.
  return (kReadChunk + segmentBytes - 1) / segmentBytes * segmentBytes;
}

uint64_t segmentStartIndexKXC(uint64_t period, uint64_t start, uint64_t half, uint64_t position,
                              uint64_t preSamples) {
  if (half == 0)
    return 0;
  // period + start + half + position - preSamples, brought into 1..half.
  const uint64_t ahead = (period % half + start % half + position % half) % half;
  // Adding half before subtracting keeps the unsigned value from going below zero. With half 1000,
  // ahead 100 and 150 pre-samples the index is 950.
  const uint64_t remainder = (ahead + half - preSamples % half) % half;
  return remainder == 0 ? half : remainder;
}

void copySegmentSamplesKXC(const uint8_t* segment, uint64_t half, uint64_t j, uint32_t length,
                           uint32_t sampleSize, void* destination) {
  // Arguments outside the segment leave the destination untouched.
  if (j > half || length > half)
    return;
  // With half 1000, j 950 and length 100, 50 samples come from the end and 50 from the start. If j
  // equals half, the first part is empty.
  const uint64_t first = std::min<uint64_t>(half - j, length);
  const auto copy = [&](uint64_t from, uint64_t count, uint64_t to) {
    if (sampleSize == 2) {
      std::memcpy(static_cast<uint8_t*>(destination) + 2 * to, segment + 2 * from, 2 * count);
      return;
    }
    auto* bytes = static_cast<uint8_t*>(destination);
    for (uint64_t i = 0; i < count; ++i)
      bytes[to + i] = segment[2 * (from + i) + 1];
  };
  copy(j, first, 0);
  copy(0, length - first, first);
}

}  // namespace Zorvan
