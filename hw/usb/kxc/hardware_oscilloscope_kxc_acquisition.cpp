/*
 * Turns the settings of a start into register writes and one command block that sets the
 * measurement going. LinkTest, block and stream runs share the path, with LinkTest treated as a
 * block run that has its own length and rate. Sample counts are worked out first, then converted
 * to clocks, lanes and trigger records, and the command goes out last, when the registers it
 * relies on are written. The sampleRate member must be final before the trigger records, the
 * divider and the timeout are computed, since all of them read it.
 */
#include "usb/kxc/hardware_oscilloscope_kxc.h"

#include "devices/oscilloscope_capabilities.h"
#include "models/kxc/clock_rules_kxc.h"
#include "models/kxc/verify_kxc.h"
#include "usb/checked_integer.h"
#include "usb/kxc/acquisition_kxc.h"
#include "usb/kxc/front_end_kxc.h"
#include "usb/kxc/ohm_source_kxc.h"

#include <cmath>
#include <cstring>

namespace Zorvan {
namespace {

// Indexed by the position in the settings' trigger inputs. The bits are not consecutive, so a
// shift would not do: input 3 is 0x20, not 0x08.
constexpr uint8_t kTriggerInputBitsKXC[] = {0x01, 0x02, 0x04, 0x20, 0x40, 0x80};
// Covers the last three entries of the table above.
constexpr uint8_t kGeneratorInputsKXC = 0xE0;
constexpr size_t kTriggerOutputsKXC = 3;
constexpr uint32_t kOutputEventBitKXC = 4;
constexpr uint32_t kStreamMemoryWordsKXC = 0x4000000;
// Indexed by the number of enabled channels, capped at 3.
constexpr uint8_t kStreamEnabledWordsKXC[] = {0, 0, 1, 0x32};
constexpr uint16_t kStreamBuffersKXC = 32;
constexpr double kStreamSecondsKXC = 10.0;
constexpr double kArmedTimeoutKXC = 1e-12;
constexpr uint32_t kPreTriggerMarginKXC = 24;

enum KxcRegister : uint16_t {
  kTriggerInputsRegisterKXC = 0x44,
  kLevelInputsRegisterKXC = 0x45,
  kTriggerTimeoutRegisterKXC = 0x61,
  kLanesHighRegisterKXC = 0x69,
  kLanePhaseRegisterKXC = 0x6D,
  kCombinedClockRegisterKXC = 0x6E,
  kQualifier0RegisterKXC = 0x6F,
  kQualifier1RegisterKXC = 0x70,
  kSegmentsRegisterKXC = 0x5B,
  kMemoryRegisterKXC = 0x5D,
  kClearRegisterKXC = 0x78,
  kStreamWordsRegisterKXC = 0x7B,
  kTriggerOutputsRegisterKXC = 0x7D,
  kWirelessStreamRegisterKXC = 0x7F,
  kLaneEnableRegisterKXC = 0x84,
  kLaneOrderRegisterKXC = 0x86,
  kLaneMaskRegisterKXC = 0x8A,
  kLaneSelectRegisterKXC = 0x8B,
  kCountRegisterKXC = 0x93,
};

// Reads the float at a float index, not a byte offset. It copies the bytes because a byte vector
// promises no float alignment. Data that is too short gives 0: index 3 needs 16 bytes.
float sourceFloatKXC(const std::vector<uint8_t>& data, size_t index) {
  float value = 0;
  if (data.size() >= 4 * (index + 1))
    std::memcpy(&value, data.data() + 4 * index, sizeof value);
  return value;
}

// Sends the least significant byte first whatever the host's byte order. The length may be at most
// 8, the size of the buffer.
void writeLE64KXC(FX2& controller, uint16_t reg, uint64_t value, uint32_t length) {
  uint8_t bytes[8];
  for (size_t i = 0; i < 8; ++i)
    bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  controller.writeRegister(reg, bytes, length);
}

}  // namespace

// Samples of memory kept free beside the record. In combine mode 2 that is 3 ms of data, so 100
// MHz reserves 300000 samples. Otherwise the verifier states it, with 1024 when the verifier is
// missing or of another type.
uint32_t HardwareOscilloscopeKXC::reserveSamples(double rate) const {
  if (combineMode == 2)
    return checkedInteger<uint32_t>(rate / 1e8 * 300000, 0, UINT32_MAX, 0);
  if (const auto* twin = dynamic_cast<const HardwareOscilloscopeVerifyKXC*>(verify.get()))
    return twin->data.reservedSamples;
  return 1024;
}

// Builds one channel's trigger record. It stays at its defaults when the run is not armed or the
// channel does not trigger, yet still passes through the resistance conversion below.
KxcTriggerRecord HardwareOscilloscopeKXC::channelTriggerRecord(const OscilloscopeSettings& s,
                                                               unsigned c, uint32_t mode,
                                                               bool armed) {
  const ChannelSettings& channel = s.channels.at(c);
  KxcTriggerRecord record;
  if (armed && channel.triggerEnabled)
    record = triggerRecordKXC(channel, mode, sampleRate);
  const uint16_t kind = calibration.resistanceKind;
  // Only the first two channels with resistance kind 2 or 3 need their levels converted; all
  // others return the record as it is.
  if (c >= 2 || channel.coupling != kUnipolarCoupling || (kind != 2 && kind != 3))
    return record;
  // The comparators see the voltage the resistance makes, not the
  // resistance.
  const uint64_t r = channel.rangeIndex.load();
  // The route translates the resistance range into the voltage range the input really measures
  // with, and picks the series resistor. An index outside either range list throws through at().
  const KxcResistanceRoute route = resistanceRouteKXC(kind, r);
  const auto& ranges = capabilities.channels.at(c).ranges;
  KxcResistanceDivider divider;
  divider.resistanceRange = ranges.at(kUnipolarCoupling).at(r);
  divider.voltageRange = ranges.at(0).at(route.calibrationIndex);
  const std::vector<uint8_t>& data = calibration.channels[c].resistanceSource;
  // Kind 2 keeps its source data as plain floats, so the series selector is an index into that
  // data. Under kind 3 it indexes the decoded seriesResistance list instead.
  if (kind == 2) {
    divider.sourceVoltage = sourceFloatKXC(data, 3);
    divider.seriesResistance = sourceFloatKXC(data, route.seriesSelector);
    divider.parallelResistance = sourceFloatKXC(data, 2);
  } else {
    const KxcOhmSource source = ohmSourceOfKXC(data);
    // The reference comes from a member, not from the calibration, so it must be up to date before
    // trigger records are built.
    divider.sourceVoltage = ohmSourceReference[c];
    divider.seriesResistance = source.seriesResistance[route.seriesSelector];
    divider.parallelResistance = source.parallelResistance;
  }
  applyResistanceDividerKXC(record, divider);
  return record;
}

// Returns false when a stream finds no decimation factor or its transfer cannot start; registers
// written by then keep their new values. The resolution, the combine mode and, for a LinkTest, its
// rate and length must be set beforehand.
bool HardwareOscilloscopeKXC::configureAcquisition(const OscilloscopeSettings& s, uint32_t mode,
                                                   uint8_t mask, bool initialiseOnly) {
  const bool linkTest = s.linkTest;
  const bool block = linkTest || s.measureMode == MeasureMode::Block;
  const bool stream = !block;
  int64_t delaySamples = 0;
  if (linkTest) {
    recordLength = linkTestRecordLength;
    preSampleCount = 0;
    preSampleLimit = 0;
    triggerAddressOffset = 0;
  } else {
    recordLength = s.recordLength;
    // A record of 10000 samples with a ratio of 0.25 has 2500 pre-samples.
    preSampleCount = checkedInteger<uint64_t>(static_cast<double>(recordLength) * s.preSampleRatio,
                                              0, recordLength, 0);
    preSampleLimit = s.presamplesValid ? preSampleCount : 0;
    delaySamples = checkedInteger<int64_t>(s.sampleRate * s.triggerDelay, 0, INT64_MAX / 2, 0);
    triggerAddressOffset = static_cast<uint64_t>(delaySamples);
    if (delaySamples != 0 && s.presamplesValid) {
      // A trigger delay moves the record later and uses up pre-samples: of 2500, a delay of 1000
      // samples leaves 1500 to wait for, and one of 3000 leaves none. The subtraction is signed so
      // that the second case does not wrap.
      const int64_t valid = static_cast<int64_t>(preSampleLimit) - delaySamples;
      preSampleLimit = valid > 0 ? static_cast<uint64_t>(valid) : 0;
    }
  }
  // The magnitude is compared, so a negative timeout arms the trigger as well; only one of
  // practically zero leaves it unarmed.
  const bool armed = !linkTest && block && std::fabs(s.triggerTimeout) >= kArmedTimeoutKXC;
  fullPreSamples = armed;
  // The sample counts above are stored in either case; an initialise-only call returns before
  // anything is written to the controller.
  if (initialiseOnly)
    return true;

  const unsigned channelCount = static_cast<unsigned>(channels.size());
  size_t enabledCount = 0;
  for (unsigned c = 0; c < channelCount && c < s.channels.size(); ++c)
    enabledCount += s.channels[c].enabled ? 1 : 0;
  const uint32_t segments = linkTest ? 1 : s.segmentCount;
  // False for exactly two enabled channels; none, one or three count as a single pair.
  singlePair = enabledCount != 2;

  const double requestedRate = linkTest ? linkTestRate : s.sampleRate;
  // A record length beyond 32 bits asks for more than the memory holds,
  // never for a wrapped-around small one.
  const auto memoryRecord = static_cast<uint32_t>(std::min<uint64_t>(recordLength, UINT32_MAX));
  const uint32_t memoryWords =
    recordLengthSamplesKXC(memoryRecord, singlePair, reserveSamples(requestedRate));

  uint8_t inputs = 0;
  uint8_t levelInputs = 0;
  // Entries beyond the table are ignored. A level bit is set only along with its input bit, so
  // levelInputs stays a subset of inputs.
  for (size_t i = 0; i < s.triggerInputs.size() && i < std::size(kTriggerInputBitsKXC); ++i) {
    if (!s.triggerInputs[i].enabled)
      continue;
    inputs |= kTriggerInputBitsKXC[i];
    if (s.triggerInputs[i].kind == 0)
      levelInputs |= kTriggerInputBitsKXC[i];
  }
  controller->writeRegisterU8(kTriggerInputsRegisterKXC, inputs);
  controller->writeRegisterU8(kLevelInputsRegisterKXC, levelInputs);
  uint8_t outputs = 0;
  // The low bits enable an output and the same bit four places up selects its event: output 1 with
  // event 4 gives 0x02 | 0x20 = 0x22.
  for (size_t i = 0; i < s.triggerOutputs.size() && i < kTriggerOutputsKXC; ++i) {
    if (!s.triggerOutputs[i].enabled)
      continue;
    outputs |= static_cast<uint8_t>(1u << i);
    if (s.triggerOutputs[i].event == kOutputEventBitKXC)
      outputs |= static_cast<uint8_t>(0x10u << i);
  }
  controller->writeRegisterU8(kTriggerOutputsRegisterKXC, outputs);

  sampleRate = requestedRate;
  if (stream) {
    std::vector<bool> enabled = {s.channels.size() > 0 && s.channels[0].enabled,
                                 s.channels.size() > 1 && s.channels[1].enabled};
    // Takes rate and record length by pointer and can adjust both. The code below therefore reads
    // the members and not the requested values in s.
    decimationFactor = findDecimationFactor(&sampleRate, &recordLength, s.resolution, enabled);
    if (decimationFactor == 0)
      return false;
  }
  controller->writeRegisterU8(kWirelessStreamRegisterKXC, combineMode == 2 && stream ? 1 : 0);

  const uint32_t spc = samplesPerClockKXC(mode);
  KxcAcquisitionBlock command;
  if (stream)
    command.flags |= 0x01;
  // Set for a single segment only, whereas the timeout register further down receives the armed
  // state for any segment count.
  if (segments == 1 && armed)
    command.flags |= 0x02;
  if (!linkTest && combineMode == 1)
    command.flags |= combineClockOutput ? 0x30 : 0x10;
  if (linkTest && calibration.resistanceKind == 3)
    command.flags |= 0x40;
  // Built from the pre-samples that must be valid, not from all requested ones. With 4 samples per
  // clock, 1000 of them give (1000 + 24) / 4 = 256 clocks, or 376 in combine mode 1.
  uint64_t preClocks = (preSampleLimit + kPreTriggerMarginKXC) / spc;
  if (combineMode == 1)
    preClocks += 120;
  if (combineMode == 2 && combineClockOutput)
    preClocks += 200;
  // Calculated in double, since the sum mixes unsigned counts with a signed delay. 10000 samples
  // less 2500 pre-samples plus a delay of 1000 make 8500, which at 4 samples per clock is 2125 +
  // 20 = 2145 clocks.
  const double postSamples = static_cast<double>(recordLength) -
                             static_cast<double>(preSampleCount) +
                             static_cast<double>(delaySamples);
  double postClocks = std::ceil(postSamples / spc) + 20;
  if (inputs != 0)
    postClocks += 4;
  // These inputs also satisfy the test before, so they add 9 clocks in total.
  if ((inputs & kGeneratorInputsKXC) != 0)
    postClocks += 5;
  command.preTriggerClocks = checkedInteger<uint32_t>(static_cast<double>(preClocks));
  command.postTriggerClocks = checkedInteger<uint32_t>(postClocks);
  sampleRateDivider = sampleRateDividerKXC(mode, sampleRate);

  const bool channel0 = s.channels.size() > 0 && s.channels[0].enabled;
  const KxcLaneSetting lanes = laneSettingKXC(mode, !singlePair, channel0, sampleRateDivider);
  // The field holds the divider minus one, so 5 is sent as 4. The member keeps the real divider
  // even when the lanes bypass it.
  command.dividerField = lanes.dividerBypassed ? 0 : sampleRateDivider - 1;
  const uint8_t enables[2] = {lanes.enable0, lanes.enable1};
  controller->writeRegister(kLaneEnableRegisterKXC, enables, 2);
  controller->writeRegister(kLaneOrderRegisterKXC, lanes.order.data(), 4);
  controller->writeRegisterU8(kLaneMaskRegisterKXC, lanes.mask);
  writeLE64KXC(*controller, kLaneSelectRegisterKXC, lanes.select, 8);
  // The 64-bit lane word is split: the upper half goes into this register, the lower half travels
  // in the command block. Both must come from the same lane setting.
  controller->writeRegisterU32(kLanesHighRegisterKXC, static_cast<uint32_t>(lanes.lanes >> 32));
  controller->writeRegisterU8(kLanePhaseRegisterKXC, lanes.phase);
  command.phase = lanes.blockPhase;
  command.lanes = static_cast<uint32_t>(lanes.lanes);
  if (combineMode == 1)
    controller->writeRegisterU8(kCombinedClockRegisterKXC, static_cast<uint8_t>(spc));

  if (inputs & 0x07)
    command.triggerInputFlags |= 0x20;
  if (inputs & kGeneratorInputsKXC)
    command.triggerInputFlags |= 0x40;
  if (!linkTest && combineMode == 1)
    command.triggerInputFlags |= 0x10;

  uint8_t qualifiers[2] = {0, 0};
  for (unsigned c = 0; c < channelCount && c < s.channels.size(); ++c) {
    // The first two channels fill their slots even when disabled. A disabled third channel must be
    // skipped, or it would replace the second channel's record.
    if (c >= 2 && !s.channels[c].enabled)
      continue;
    // The third channel shares the second record, and its qualifier.
    const unsigned slot = c == 0 ? 0 : 1;
    command.records[slot] = channelTriggerRecord(s, c, mode, armed);
    qualifiers[slot] = command.records[slot].qualifier;
  }
  // In mode 0 both slots carry the first channel's record and qualifier, replacing whatever the
  // loop put into the second.
  if (mode == 0) {
    command.records[1] = command.records[0];
    qualifiers[1] = qualifiers[0];
  }
  // Mode in bits 0 and 1, channel mask in bits 2 and 3, bit 4 for 8-bit resolution. Mode 1 with
  // mask 3 at 8 bits gives 0x01 | 0x0C | 0x10 = 0x1D.
  command.modeByte = static_cast<uint8_t>((mode & 3) | (mask & 3) << 2 | (resolution == 8 ? 0x10 : 0));

  if (stream) {
    command.packetSize = getStreamMaxPacketSize();
    // The host side of the stream starts before the command does, so its buffers are there when
    // data begins to arrive.
    if (startDataStream(recordLength, kStreamBuffersKXC, sampleRate, kStreamSecondsKXC) == 0)
      return false;
  }
  controller->writeRegisterU32(kTriggerTimeoutRegisterKXC,
                               triggerTimeoutRegisterKXC(armed, s.triggerTimeout, sampleRate, spc));
  const uint32_t words = stream ? kStreamMemoryWordsKXC : memoryWords;
  // Clamped before narrowing, because 65536 segments would otherwise become 0.
  const auto segmentWord = static_cast<uint16_t>(stream ? 1 : std::min<uint32_t>(segments, 0xFFFF));
  controller->writeRegisterU16(kSegmentsRegisterKXC, segmentWord);
  controller->writeRegisterU32(kMemoryRegisterKXC, words / 4);
  // The count depends on the mode while the memory register does not: 4096 words write 1024 to
  // memory, and 512, 1024 or 4096 here for mode 0, mode 1 and the rest.
  controller->writeRegisterU32(kCountRegisterKXC, mode == 0 ? words >> 3 : mode == 1 ? words >> 2 : words);
  controller->writeRegisterU8(kQualifier0RegisterKXC, qualifiers[0]);
  controller->writeRegisterU8(kQualifier1RegisterKXC, qualifiers[1]);
  controller->writeRegisterU8(kClearRegisterKXC, 6);
  if (stream)
    controller->writeRegisterU8(kStreamWordsRegisterKXC,
                                kStreamEnabledWordsKXC[std::min<size_t>(enabledCount, 3)]);
  // Must come before startMeasurement, so that the first record of the new run meets an empty
  // store. It receives the clamped segment count, the same number the instrument was given.
  resetSegmentStore(segmentWord, words);
  const auto bytes = command.bytes();
  return startMeasurement(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace Zorvan
