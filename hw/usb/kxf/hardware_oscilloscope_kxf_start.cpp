/*
 * Starts a measurement on the oscilloscope or, with initialiseOnly, just prepares the converter
 * and the front ends. start() holds driverMutex and calls startLocked(), which settles the ADC
 * mode, clock and rate, runs setUpChannel() for the channels and ends in arm(). The order carries
 * data: setUpChannel() needs adcMode and resolution for its calibration lookup, and arm() needs
 * the span, rawZero and currentCode left in measurement[] to turn trigger levels into comparator
 * codes. arm() has the acquisition planned as a register image, writes it and sends the command
 * block last.
 */
#include "usb/kxf/hardware_oscilloscope_kxf.h"

#include "models/kxf/verify_kxf.h"
#include "usb/kxf/combi_detect_qmb_kxf.h"
#include "usb/kxf/kxf_calibration_lookup.h"
#include "usb/kxf/kxf_command_entry.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace Zorvan {
namespace {

constexpr uint32_t kKxfRangeBits[9] = {0x8200, 0x8000, 0x8400, 0x4200, 0x4000,
                                       0x4400, 0x2200, 0x2000, 0x2400};
constexpr uint32_t kKxfBandwidthBits[4] = {0x80000, 0, 0x100000, 0x180000};
constexpr uint64_t kKxfLinkTestRange = 8;
constexpr uint32_t kKxfDisabledWord = 0x82400;
constexpr uint32_t kKxfSyncWord = 0x182600;
constexpr uint32_t kKxfDcVolt = 0;
constexpr uint32_t kKxfAcVolt = 1;
constexpr uint8_t kKxfRegCurrent = 27;
constexpr uint8_t kKxfRegLinkTest = 31;
constexpr uint8_t kKxfFullScaleDefault = 0x20;
constexpr uint16_t kKxfRegWireless = 134;
constexpr uint16_t kKxfRegStreamLanes = 35;
constexpr uint16_t kKxfRegReadSelect = 15;
constexpr uint32_t kKxfMaxTransferUnit = 0xC000;

uint8_t kxfFrontEnd(uint16_t channel) { return static_cast<uint8_t>(0x30 | channel); }

}  // namespace

// Called by startLocked() once the channel list has passed its size check, so a start refused for
// too few channels keeps the former trigger and position state, while a later failure leaves it
// cleared.
void HardwareOscilloscopeKXF::resetMeasurement() {
  trigger = {};
  triggerPosition = 0;
  syncPosition = 0;
  syncOffset = 0;
  measuredPreSamples = 0;
  positionKnown = true;
  dataReadyTaken = false;
  blockArmed = false;
  pending.store(false);
}

bool HardwareOscilloscopeKXF::start(const OscilloscopeSettings& settings, bool initialiseOnly) {
  std::lock_guard lock(driverMutex);
  try {
    return startLocked(settings, initialiseOnly);
  } catch (const std::exception&) {
    // Registers and fields already changed when the exception came are not rolled back, so after
    // false the device may be partly set up.
    return false;
  }
}

bool HardwareOscilloscopeKXF::startLocked(const OscilloscopeSettings& s, bool initialiseOnly) {
  if (s.channels.size() < channelCount)
    throw std::invalid_argument("channel settings");
  resetMeasurement();
  const bool linkTest = s.linkTest;
  if (linkTest && linkTestState == 0)
    linkTestState = 1;
  std::vector<uint16_t> enabled;
  uint8_t mask = 0;
  for (uint16_t ch = 0; ch < channelCount; ++ch)
    if (s.channels[ch].enabled) {
      enabled.push_back(ch);
      mask = static_cast<uint8_t>(mask | 1u << ch);
    }
  uint8_t bits = s.resolution;
  double rate = s.sampleRate;
  if (linkTest) {
    rate = 2e6;
    if (bits == 8 || bits == 16)
      bits = 14;
  }
  combined = !linkTest && combineMode == 1;
  clockMaster = combineClockOutput;
  if (auto* detect = dynamic_cast<CombiDetectQMBKXF*>(combiDetect.get()))
    detect->setClockLine(clockMaster && combined);

  uint32_t mode = KxfChipControl::adcModeNone;
  uint32_t clockIndex = 4;
  selectAdcMode(VerifyDataKXF{}, mode, clockIndex, bits, true, rate);
  // mode indexes the six-entry branchPairs table below, so a value past 5 must stop the start
  // here.
  if (mode > 5)
    throw std::runtime_error("Should not happen!");
  // The remembered ADC mode has to be dropped before setAdcMode() runs, not after it; the result
  // of that call is later handed to setAdcFullScale().
  if (setClock(clockIndex, s.clockSource, s.clockSourceFrequencyIndex, s.clockOutput))
    chips.forgetAdcMode();
  const bool adcReprogrammed = setAdcMode(mode, mask);

  adcMode = mode;
  sampleRate = rate;
  chips.setAdcFineGains(kxfBranchGains(deviceData, mode, enabled));
  static constexpr std::array<std::array<uint16_t, 2>, 6> branchPairs{
    {{16, 8}, {8, 4}, {0, 0}, {16, 8}, {8, 4}, {0, 0}}};
  branchNumbers = branchPairs[mode];
  branchNumbersSet = true;

  resolution = bits;
  rawType = bits == 8 ? DataRawType::UInt8 : DataRawType::UInt16;
  shift = static_cast<uint8_t>(bits == 8 ? 0 : 16 - bits);
  // One full-scale value serves all channels. An enabled channel whose calibration carries one
  // replaces it, so the highest such channel decides, and 0x20 remains if none does.
  uint8_t fullScale = kKxfFullScaleDefault;
  for (uint16_t ch = 0; ch < channelCount; ++ch)
    setUpChannel(s, ch, linkTest, enabled, fullScale);
  chips.setAdcFullScale(fullScale, adcReprogrammed);

  // A time-out of 0 leaves the triggers unarmed, while the endless wait of -1 still arms them
  // because the magnitude is compared.
  triggerArmed = s.measureMode == MeasureMode::Block && !linkTest &&
                 std::fabs(s.triggerTimeout) >= 1e-12;
  if (initialiseOnly)
    return true;
  return arm(s);
}

// Works out the front-end word and offset of one channel and refills its measurement entry.
// Disabled channels pass through too and are written with kKxfDisabledWord, so the word of an
// earlier start does not linger.
void HardwareOscilloscopeKXF::setUpChannel(const OscilloscopeSettings& s, uint16_t ch,
                                           bool linkTest, const std::vector<uint16_t>& enabled,
                                           uint8_t& fullScale) {
  const ChannelSettings& c = s.channels[ch];
  const ChannelCapabilities& caps = capabilities.channels.at(ch);
  const uint64_t range = c.rangeIndex.load();
  const bool resistance = c.coupling == kUnipolarCoupling;
  const bool differential = caps.isDifferential;
  ChannelMeasurement& m = measurement[ch];
  m = {};
  // range stays the user's index, while rangeCode selects the hardware bits. They part in a link
  // test, which uses 8, and for resistance, where the front end is set to the volt range behind
  // the ohm range.
  uint64_t rangeCode = linkTest ? kKxfLinkTestRange : range;
  if (c.enabled && resistance) {
    m.resistance = kxfResistanceRange(differential, range);
    m.circuit = !differential          ? KxfResistanceCircuit::SingleEnded
                : c.earthLockEnabled ? KxfResistanceCircuit::DifferentialEarthLock
                                     : KxfResistanceCircuit::Differential;
    m.volts = caps.ranges[kKxfDcVolt].at(m.resistance.voltRange);
    m.ohms = caps.ranges[kUnipolarCoupling].at(range);
    if (!linkTest)
      rangeCode = m.resistance.voltRange;
  } else if (c.enabled && !combineSyncOutput) {
    // A range the channel does not have fails the start. The sync
    // measurement's coupling has no range list of its own: its channels
    // take the fixed sync word, whatever their range.
    caps.ranges.at(c.coupling).at(range);
  }
  uint32_t word = kKxfDisabledWord;
  uint16_t offset = 0x800;
  if (c.enabled) {
    if (combineSyncOutput) {
      word = kKxfSyncWord;
    } else {
      if (c.bandwidthIndex > 3 || rangeCode > kKxfLinkTestRange)
        throw std::out_of_range("bandwidth or range");
      // With bandwidth index 2, range code 4 and DC coupling the finished word is 0x100000 |
      // 0x4000 | 0x800 = 0x104800.
      word = kKxfBandwidthBits[c.bandwidthIndex] | kKxfRangeBits[rangeCode];
      if (linkTest) {
        if (c.coupling == kKxfDcVolt || resistance)
          word |= 0x800;
      } else if (resistance && differential && !c.earthLockEnabled) {
        word |= (range < 9 ? 0x120u : 0x48u) | 0x800u;
      } else if (resistance) {
        word |= (m.resistance.source == 0 ? 0x100u : 0x08u) | 0x800u;
      } else if (c.coupling == kKxfDcVolt) {
        word |= 0x800;
      } else if (c.coupling != kKxfAcVolt) {
        throw std::out_of_range("coupling");
      }
    }
    if (!linkTest && resistance &&
        (deviceData.resistanceKind == 1 || deviceData.resistanceKind == 2))
      setResistanceCurrent(ch, kxfResistanceCurrentTarget(resistanceRecords[ch], m.circuit,
                                                          m.volts, m.ohms, m.resistance.source));
    // The calibration tables have rows for the nine volt ranges; a
    // resistance range past them reads the row of the volt range the front
    // end is set to.
    const uint64_t row = resistance && range > 8 ? rangeCode : range;
    const KxfChannelCalibration calibration =
      lookUpKxfCalibration(deviceData, adcMode, resolution, enabled, ch, row, c.bandwidthIndex);
    offset = calibration.offset;
    m.span = calibration.span;
    if (calibration.fullScale)
      fullScale = *calibration.fullScale;
  }
  m.range = linkTest ? kKxfLinkTestRange : range;
  m.earthLock = c.earthLockEnabled;
  // Raw codes are unsigned with zero at mid-scale: 14 bits give rawZero 8192, and a span of 8000
  // then limits the channel to 192 through 16192.
  m.rawZero = int64_t{1} << (resolution - 1);
  m.rawMin = m.rawZero - m.span;
  m.rawMax = m.rawZero + m.span;
  channels[ch].enabled = c.enabled;
  // Storing coupling 0 for resistance in a link test makes levelValue() return its input
  // unchanged, which fits because no resistance current was set.
  channels[ch].coupling = linkTest && resistance ? 0 : c.coupling;
  if (combineSyncOutput)
    offset = (ch == 0 || ch == 2) ? 0 : 0xFFF;
  chips.writeFrontEndConfig(ch, word, offset);
  if (linkTest && c.enabled)
    controller->i2cWriteRegisterU8(kxfFrontEnd(ch), kKxfRegLinkTest,
                                   differential && !c.earthLockEnabled ? 3 : 1);
}

// Writes the register only if the code differs from the cached one. The cache is updated after the
// write, so a write that throws is tried again next time. The comparison uses the whole code, the
// register just its low 12 bits.
uint16_t HardwareOscilloscopeKXF::setResistanceCurrent(uint16_t ch, double target) {
  const uint16_t code = kxfResistanceCurrentCode(resistanceRecords.at(ch), target);
  if (code != currentCodes.at(ch))
    controller->i2cWriteRegisterU16(kxfFrontEnd(ch), kKxfRegCurrent,
                                    static_cast<uint16_t>(code & 0xFFF));
  currentCodes[ch] = code;
  measurement[ch].currentCode = code;
  return code;
}

// Converts a trigger level in a resistance range with the current code that was set for the
// channel, so it must run after setUpChannel(). Other couplings and other resistanceKind values
// pass through unchanged.
double HardwareOscilloscopeKXF::levelValue(uint16_t ch, double value) const {
  const ChannelMeasurement& m = measurement[ch];
  if (channels[ch].coupling != kUnipolarCoupling ||
      (deviceData.resistanceKind != 1 && deviceData.resistanceKind != 2))
    return value;
  return kxfResistanceLevel(resistanceRecords[ch], m.circuit, m.currentCode, m.resistance.source,
                            m.ohms, m.volts, value);
}

// Returns false, before its own register writes, if a stream gets no decimation factor or
// startDataStream() yields zero bytes. A stream is planned twice, since its rate and record length
// are settled in between.
bool HardwareOscilloscopeKXF::arm(const OscilloscopeSettings& s) {
  KxfAcquisitionRequest request;
  request.measureMode = s.measureMode;
  request.linkTest = s.linkTest;
  request.recordLength = s.recordLength;
  request.preSampleRatio = s.preSampleRatio;
  request.presamplesValid = s.presamplesValid;
  request.triggerDelay = s.triggerDelay;
  request.triggerTimeout = s.triggerTimeout;
  request.settingsRate = s.sampleRate;
  request.effectiveRate = sampleRate;
  request.resolution = resolution;
  request.adcMode = adcMode;
  request.triggerArmed = triggerArmed;
  request.syncOutput = combineSyncOutput;
  request.inputs = s.triggerInputs;
  request.outputs = s.triggerOutputs;
  for (uint16_t ch = 0; ch < channelCount; ++ch) {
    const ChannelSettings& c = s.channels[ch];
    KxfTriggerChannel& t = request.channels[ch];
    t.enabled = c.enabled;
    t.triggerEnabled = c.triggerEnabled;
    t.kind = c.triggerKind;
    t.condition = c.triggerCondition;
    t.levels = {c.triggerLevels[0].load(), c.triggerLevels[1].load()};
    t.hysteresis = c.triggerHysteresis;
    t.times = c.triggerTimes;
    t.span = measurement[ch].span;
    t.zeroCode = static_cast<double>(measurement[ch].rawZero);
  }
  request.levelValue = [this](uint16_t ch, double value) { return levelValue(ch, value); };
  const bool stream = s.measureMode == MeasureMode::Stream;
  measureMode = stream ? measureModeStream : measureModeBlock;
  // Trigger kinds and conditions are checked before anything is written.
  KxfAcquisitionPlan planned = planKxfAcquisition(request);
  const size_t count = enabledChannelCount();
  if (stream) {
    // The stream preparation may oversample short records so that each
    // transfer stays efficient; the record and rate become the verified
    // ones.
    double rate = sampleRate;
    uint64_t length = kxfRecordLength(request);
    decimationFactor = findDecimationFactor(&rate, &length, resolution, enabledChannels());
    if (decimationFactor == 0)
      return false;
    sampleRate = rate;
    request.effectiveRate = rate;
    request.recordLength = length;
    const uint32_t bytes = startDataStream(length, 32, rate, 10.0);
    if (bytes == 0)
      return false;
    const uint32_t packet = std::max<uint32_t>(getStreamMaxPacketSize(), 1);
    // Half the bytes, rounded up to whole packets, capped and shifted down: 20001 bytes with
    // 512-byte packets give 10001, then 10240, then 5120 for 14-bit data or 2560 for 8-bit data.
    uint64_t unit = (uint64_t{bytes} + 1) / 2;
    unit = (unit + packet - 1) / packet * packet;
    unit = std::min<uint64_t>(unit, kKxfMaxTransferUnit);
    unit >>= resolution == 8 ? 2 : 1;
    request.transferUnit = static_cast<uint32_t>(unit);
    planned = planKxfAcquisition(request);
  }
  controller->writeRegisterU8(kKxfRegWireless, combineMode == 2 && stream ? 1 : 0);
  plan = planned;
  if (plan.image != imageCache) {
    controller->writeRegister(KxfAcquisitionPlan::firstRegister, plan.image.data(),
                              static_cast<uint32_t>(plan.image.size()));
    imageCache = plan.image;
  }
  // Bit 5 marks the clock master and bit 4 a combined measurement: with both set, a stream sends
  // 0x3E and a block run 0x32.
  const auto v = static_cast<uint8_t>((clockMaster ? 1 : 0) << 5 | (combined ? 1 : 0) << 4);
  std::vector<uint8_t> block;
  if (stream) {
    static constexpr uint8_t lanes[5] = {0, 0, 1, 3, 3};
    // Register 35 lies inside the image, which sets it to 1, so the lane value has to follow the
    // image write or it would be overwritten.
    controller->writeRegisterU8(kKxfRegStreamLanes, lanes[std::min<size_t>(count, 4)]);
    uint8_t select[4] = {0x10, 0x9D, 0xF5, 0x03};
    if (count == 3 && resolution == 8)
      std::copy_n(std::array<uint8_t, 4>{0x50, 0x17, 0xFA, 0x02}.begin(), 4, select);
    else if (count == 3)
      select[3] = 0x02;
    controller->writeRegister(kKxfRegReadSelect, select, sizeof select);
    addKxfCommandEntry(block, 0x13, {0x02});
    addKxfCommandEntry(block, 0x13, {0x82});
    addKxfCommandEntry(block, 0x18, {static_cast<uint8_t>(v | 0x0E)});
  } else {
    addKxfCommandEntry(block, 0x18, {0x00});
    addKxfCommandEntry(block, 0x19, {0x00, 0x00, 0x00, 0x00});
    addKxfCommandEntry(block, 0x18, {static_cast<uint8_t>(v | 0x02)});
  }
  sendCommandBlock(block);
  // Set last, so a failed command does not leave a block run marked as armed.
  blockArmed = !stream;
  return true;
}

// Sends all entries in one bulk write, zero-padded to the packet size. commandPacketSize() must
// return at least entries.size(), because the copy does not check the room.
void HardwareOscilloscopeKXF::sendCommandBlock(const std::vector<uint8_t>& entries) {
  std::vector<uint8_t> block(FX3::commandPacketSize(static_cast<uint32_t>(entries.size())), 0);
  std::copy(entries.begin(), entries.end(), block.begin());
  if (!controller->writeBulkLocked(block.data(), static_cast<uint32_t>(block.size())))
    throw std::runtime_error("cmd failed");
}

}  // namespace Zorvan
