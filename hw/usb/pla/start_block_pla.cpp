/*
 * Translates oscilloscope settings into the bytes the PLA hardware takes: the front end's port
 * byte, its calibration command and the 27-byte start payload. The functions do no I/O and keep no
 * state, so the caller sends the results. buildStartBlockPLA also returns the divider, pre-sample
 * count and time-out flag it worked out, so that the caller need not derive them again.
 */
#include "usb/pla/start_block_pla.h"

#include "models/samples_from_time.h"
#include "usb/checked_integer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace Zorvan {

namespace {

constexpr double kClockPLA = 100'000'000.0;
constexpr uint32_t kStartOffsetPLA = 4;
constexpr uint16_t kLevelTopPLA = 65535;

// Every entry is even, so adding 1 for coupling 0 only sets the lowest bit. Range 0 gives 0x37
// with coupling 0 and 0x36 with any other.
constexpr std::array<uint8_t, 12> kFrontEndBytesPLA = {0x36, 0x76, 0xB6, 0xC6, 0xD6, 0xE6,
                                                       0xCA, 0xDA, 0xEA, 0xCC, 0xDC, 0xEC};

// Stores only the low width bytes, and higher bits of the value are dropped.
void putLittleEndianPLA(StartBlockPLA& block, size_t offset, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i)
    block[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The high part of a calibration word as the front end counts it.
int highPartPLA(uint16_t word) {
  // The result stays within 1 to 254 because the command sends it both plus and minus one, and
  // each must fit a byte. 0x0034 gives 1 and 0xFF12 gives 254.
  const int high = word < 256 ? 1 : word >> 8;
  return high == 255 ? 254 : high;
}

uint16_t levelCodePLA(double fraction) {
  return checkedInteger<uint16_t>(fraction * kLevelTopPLA, 0, kLevelTopPLA, 0);
}

}  // namespace

uint8_t frontEndBytePLA(uint64_t rangeIndex, uint32_t coupling) {
  return static_cast<uint8_t>(kFrontEndBytesPLA.at(rangeIndex) + (coupling == 0 ? 1 : 0));
}

uint8_t reverseBitsPLA(uint8_t value) {
  uint8_t reversed = 0;
  // The lowest bit is taken first and ends up highest, so 0x06 becomes 0x60.
  for (int bit = 0; bit < 8; ++bit)
    reversed = static_cast<uint8_t>(reversed << 1 | ((value >> bit) & 1));
  return reversed;
}

FrontEndCommandPLA frontEndCommandPLA(uint16_t offset, uint16_t gain) {
  const int offsetHigh = highPartPLA(offset);
  const int gainHigh = highPartPLA(gain);
  // Six groups of four bytes follow the '$', which makes 25. For offset 0x1234 the first three
  // values are 0x13, 0x11 and 0xCB. The offset's low byte is sent inverted, the gain's is not.
  const struct {
    uint8_t selector;
    int value;
  } groups[6] = {{0x80, offsetHigh + 1},
                 {0xA0, offsetHigh - 1},
                 {0xC0, static_cast<uint8_t>(~offset)},
                 {0x00, gainHigh + 1},
                 {0x20, gainHigh - 1},
                 {0x40, gain & 0xFF}};
  FrontEndCommandPLA command{};
  command[0] = '$';
  for (size_t g = 0; g < 6; ++g) {
    command[1 + 4 * g] = 0x04;
    command[2 + 4 * g] = 0x02;
    command[3 + 4 * g] = groups[g].selector;
    command[4 + 4 * g] = reverseBitsPLA(static_cast<uint8_t>(groups[g].value));
  }
  return command;
}

uint32_t sampleRateDividerPLA(double sampleRate) {
  return checkedInteger<uint32_t>(kClockPLA / sampleRate, 1, std::numeric_limits<uint32_t>::max(),
                                  1);
}

bool isEndlessTimeoutPLA(double timeout) {
  // An infinite time-out would pass the relative comparison with -1.
  return std::isfinite(timeout) &&
         std::fabs(timeout + 1.0) <=
           std::numeric_limits<double>::epsilon() * std::max(1.0, std::fabs(timeout));
}

StartPlanPLA buildStartBlockPLA(const StartInputsPLA& in) {
  if (in.triggerKind > 3)
    throw std::runtime_error("Trigger kind not supported!");
  StartPlanPLA plan;
  const bool endless = isEndlessTimeoutPLA(in.triggerTimeout);
  // An endless wait of -1 also sets this flag, since only its magnitude is tested. Streaming or a
  // time-out of zero clears it.
  plan.timeoutFlag = !in.stream && std::fabs(in.triggerTimeout) >= 1e-12;
  plan.divider = sampleRateDividerPLA(in.sampleRate);
  plan.preSamples = checkedInteger<uint64_t>(static_cast<double>(in.recordLength) * in.preSampleRatio,
                                             0, in.recordLength, 0);

  // With 1000 samples and a ratio of 0.5, post is 501, or 500 at divider 1. Four are then taken
  // off, so 497 or 496 is sent. Counts below 5 go out unchanged, because the subtraction would
  // wrap for the smallest ones.
  uint64_t post = in.recordLength - plan.preSamples + 1;
  if (plan.divider == 1)
    --post;
  const uint64_t postSent = post < 5 ? post : post - 4;
  const uint32_t timeoutSamples =
    in.stream || endless ? 0 : samplesFromTime(in.triggerTimeout, in.sampleRate);

  const uint16_t l0 = levelCodePLA(in.triggerLevels[0]);
  const uint16_t l1 = levelCodePLA(in.triggerLevels[1]);
  const uint16_t h = levelCodePLA(in.triggerHysteresis);
  uint16_t levelA = 0;
  uint16_t levelB = 0;
  // Kinds 0 and 1 place the second threshold one hysteresis below or above the level, held at 0 or
  // 65535 instead of wrapping. Kinds 2 and 3 ignore the hysteresis and sort the two levels, so the
  // caller may give them in either order.
  switch (in.triggerKind) {
    case 0:
      levelA = static_cast<uint16_t>(l0 > h ? l0 - h : 0);
      levelB = l0;
      break;
    case 1:
      levelA = static_cast<uint16_t>(std::min<uint32_t>(uint32_t{l0} + h, kLevelTopPLA));
      levelB = l0;
      break;
    default:
      levelA = std::min(l0, l1);
      levelB = std::max(l0, l1);
      break;
  }

  StartBlockPLA& b = plan.block;
  b[0] = 5;
  b[1] = static_cast<uint8_t>((in.stream ? 0x01 : 0) | (plan.timeoutFlag ? 0x02 : 0) |
                              (endless ? 0 : 0x08));
  // The divider is sent less one, so 4 goes out as 3. It is at least 1, which keeps this from
  // wrapping.
  putLittleEndianPLA(b, 2, plan.divider - 1, 4);
  // Without valid pre-samples only the fixed offset of 4 is sent, though plan.preSamples still
  // reports the computed count.
  putLittleEndianPLA(b, 6, kStartOffsetPLA + (in.presamplesValid ? plan.preSamples : 0), 4);
  putLittleEndianPLA(b, 10, postSent, 4);
  putLittleEndianPLA(b, 14, timeoutSamples, 4);
  putLittleEndianPLA(b, 18, in.maxPacketSize / 2, 2);
  b[20] = plan.timeoutFlag ? 1 : 3;
  b[21] = static_cast<uint8_t>(in.triggerKind);
  putLittleEndianPLA(b, 22, levelA, 2);
  putLittleEndianPLA(b, 24, levelB, 2);
  // Streaming is tested first, so it decides this byte even when the time-out is endless.
  b[26] = in.stream ? 22 : endless ? 2 : 34;
  return plan;
}

}  // namespace Zorvan
