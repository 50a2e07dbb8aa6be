/*
 * Keeps the settings of one oscilloscope and lets a driver's verification decide what they may
 * hold. A request goes to the verification object, the answer is judged against the capabilities,
 * and what passes is stored in the settings that the driver is started with. The settings lean on
 * one another: a new measure mode or resolution runs through changeAcquisition, which verifies
 * record length and then sample rate again, and a new sample rate brings trigger delay, trigger
 * time-out and the channels' triggers with it. An answer that cannot be held ends in
 * EInvalidValue. The constructor sends its own defaults down the same path before the device can
 * be used.
 */
#include "devices/oscilloscope.h"

#include "core/bit_mask.h"
#include "devices/invalid_value.h"
#include "devices/set_value_status.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace Zorvan {

namespace {

// The constructor compares a coupling with this before using it as an index into the channel's
// ranges.
constexpr uint32_t kNoCoupling = 5;
constexpr uint32_t kExternalClockSource = 0;
constexpr uint32_t kFixedFrequencyClockOutput = 2;
constexpr uint64_t kInitialRecordLength = 5000;
constexpr double kInitialTriggerTimeout = 0.1;
// Software time-outs count whole hundredths of a second, up to a year.
constexpr double kSoftwareTimeoutMax = 31'536'000;
// At this step the longest software time-out is 3,153,600,000 steps, a whole number that a double
// holds exactly.
constexpr double kSoftwareTimeoutStep = 0.01;

constexpr uint32_t kIoAllowStartWithoutChannels = 0x50014;
constexpr uint32_t kIoPrepareStart = 0x50012;
constexpr uint32_t kIoStreamDataRateMax = 81;

// The frequency getters return references, so their empty answer has to be an object that outlives
// the call.
const std::vector<double> kNoFrequencies;

// Returns count itself when none of the lowest count bits is set, so callers can tell "none" from
// a real index. With count 5, mask 0b00110 gives 1, while 0b100000 has only an unknown bit and
// gives 5. Count must stay below 64, since a shift by the full width is undefined.
uint32_t lowestBit(uint64_t mask, uint32_t count) {
  const uint64_t known = mask & ((uint64_t{1} << count) - 1);
  return known == 0 ? count : static_cast<uint32_t>(std::countr_zero(known));
}

// Within a rounding of -1, which means wait for ever.
bool isWaitForever(double timeout) {
  // The finite test is needed: for an infinite time-out both sides of the comparison below are
  // infinite, and it would count as -1.
  return std::isfinite(timeout) &&
         std::fabs(timeout + 1.0) <= std::max(1.0, std::fabs(timeout)) * DBL_EPSILON;
}

// The index of the nearest entry of an ascending list; exactly midway takes
// the higher entry. The list is not empty and the value not NaN.
uint64_t nearestIndex(const std::vector<double>& list, double value) {
  // Unsigned arithmetic: an empty list would wrap round to a huge index, so callers test for one
  // first.
  const uint64_t last = list.size() - 1;
  if (value <= list.front())
    return 0;
  if (value >= list.back() || last == 0)
    return last;
  // The value now lies strictly between the first and last entry, so j is at least 1 and the entry
  // before it exists.
  const auto j = static_cast<uint64_t>(std::lower_bound(list.begin(), list.end(), value) -
                                       list.begin());
  // For the list 10, 20 the midpoint is 15: a value of 14 picks 10, and 15 itself picks 20.
  return (list[j - 1] + list[j]) / 2 > value ? j - 1 : j;
}

// Runs while the base class is being initialised, ahead of all members, so a null driver throws
// before the initialisers that dereference it.
std::shared_ptr<AbstractHardware> deviceHardware(
    const std::shared_ptr<AbstractHardwareOscilloscope>& hardware) {
  if (!hardware)
    throw std::invalid_argument("No oscilloscope driver");
  return hardware;
}

// The cast gives null both for a driver without a verification object and for one of another kind,
// and either stops the construction. The other methods can therefore use m_verify without testing
// it.
std::shared_ptr<AbstractHardwareOscilloscopeVerify> oscilloscopeVerify(
    const AbstractHardwareOscilloscope& hardware) {
  auto verify = std::dynamic_pointer_cast<AbstractHardwareOscilloscopeVerify>(hardware.getVerify());
  if (!verify)
    throw std::invalid_argument("No oscilloscope verification");
  return verify;
}

}  // namespace

// The base class takes its copy of the driver pointer before the parameter is moved into hardware.
// Members are initialised in the order of their declaration, so hardware has to be declared ahead
// of capabilities and m_verify, which are obtained through it.
Oscilloscope::Oscilloscope(std::shared_ptr<AbstractHardwareOscilloscope> hardwareIn,
                           bool ignoreHardwareEvents)
    : AbstractDevice(deviceHardware(hardwareIn)), hardware(std::move(hardwareIn)),
      capabilities(&hardware->getCapabilities()), m_verify(oscilloscopeVerify(*hardware)),
      ignoreHardwareEvents(ignoreHardwareEvents) {
  addInputs(capabilities->triggerInputs, settings.triggerInputs);
  addOutputs(capabilities->triggerOutputs, settings.triggerOutputs);

  // Each bit admits one mode of setAutoResolutionMode. With fewer than two resolutions there is
  // nothing to choose between, and only mode 0, off, is left.
  if (capabilities->resolutions.size() >= 2) {
    autoResolutionModes = 0b111;
    autoResolutionMode = 1;
  } else {
    autoResolutionModes = 0b001;
    autoResolutionMode = 0;
  }
  settings.resolution = capabilities->resolutions.empty() ? 0 : capabilities->resolutions[0];
  settings.clockSource = 1;
  settings.clockOutput = 0;
  // Block is preferred, then stream. The value 2 means neither, and the tests for a mode below 2
  // keep it from indexing the limits stored per mode.
  settings.measureMode = hasBit(capabilities->measureModes, MeasureMode::Block)    ? 1
                         : hasBit(capabilities->measureModes, MeasureMode::Stream) ? 0
                                                                                   : 2;
  settings.recordLength = kInitialRecordLength;
  // The maxima run parallel to the resolutions, so entry 0 belongs to the first resolution, which
  // was chosen above.
  settings.sampleRate = settings.measureMode < 2 &&
                                !capabilities->sampleRateMax[settings.measureMode].empty()
                            ? capabilities->sampleRateMax[settings.measureMode][0]
                            : 0;
  // No channel exists yet, so the verification sees an empty channel list here. In block mode the
  // count is verified again further down, with the channels in place.
  settings.segmentCount = acceptedSegmentCount(verifySegmentCountEx(
      1, settings.measureMode, kInitialRecordLength, getEnabledChannels()));
  settings.triggerTimeout = kInitialTriggerTimeout;

  // The channels keep pointers into this vector: it never grows again.
  const std::vector<ChannelCapabilities>& channelCapabilities = capabilities->channels;
  settings.channels.reserve(channelCapabilities.size());
  channels.reserve(channelCapabilities.size());
  for (size_t i = 0; i < channelCapabilities.size(); ++i) {
    const ChannelCapabilities& capability = channelCapabilities[i];
    ChannelSettings channel;
    channel.bandwidthIndex = capability.bandwidths.empty() ? 0 : capability.bandwidths.size() - 1;
    channel.coupling = lowestBit(capability.couplings, kCouplingCount);
    // Only a real coupling may index the ranges. Without one, or with an empty list, rangeIndex
    // keeps the default of ChannelSettings.
    if (channel.coupling != kNoCoupling && !capability.ranges[channel.coupling].empty())
      channel.rangeIndex = capability.ranges[channel.coupling].size() - 1;
    channel.earthLockEnabled = false;
    channel.earthLockThreshold = 0.03;
    channel.triggerEnabled = i == 0;
    channel.triggerKind = lowestBit(capability.triggerKinds, TriggerKind::Count);
    channel.triggerLevels = {0.5, 0.45};
    channel.triggerHysteresis = {0.05, 0.05};
    channel.triggerCondition = 2;
    channel.triggerTimes = {0.001, 0.002};
    // The settings must be in the vector before the channel is made: the channel is given a
    // reference to the stored element, and the local copy is gone at the end of this turn.
    settings.channels.push_back(channel);
    channels.push_back(std::make_unique<OscilloscopeChannel>(
        *this, static_cast<uint16_t>(i), capability, settings.channels.back()));
  }

  // The rate goes first because auto resolution may change the resolution here, and the length is
  // then verified at the resolution that was chosen.
  setSampleRate(settings.sampleRate);
  setRecordLength(settings.recordLength);
  // An answer no setting can hold fails the open, as it fails a setter:
  // nothing of it is ever stored or started.
  if (isBlockMode()) {
    // setRecordLength returns early when the length is unchanged, which leaves the segment count
    // unverified for the channels made above. It is therefore done here in any case.
    settings.segmentCount = acceptedSegmentCount(verifySegmentCountEx(
        settings.segmentCount, MeasureMode::Block, settings.recordLength, getEnabledChannels()));
    // setSampleRate likewise skips delay and time-out when the verified rate equals the default,
    // so both are verified here. Asking for DBL_MAX yields the longest delay; if that is not above
    // zero, the default delay is left alone.
    if (verifyTriggerDelayEx(MeasureMode::Block, DBL_MAX, settings.sampleRate) > 0)
      settings.triggerDelay = finiteAnswer(
          verifyTriggerDelayEx(settings.measureMode, settings.triggerDelay, settings.sampleRate));
    storeTriggerTimeout(finiteAnswer(
        verifyTriggerTimeoutEx(MeasureMode::Block, presentTriggerTimeout(), settings.sampleRate)));
  }
  // The channels come last, when mode, rate, length and time-out already hold verified values.
  for (const auto& channel : channels) {
    channel->setEnabled(channel->canBeEnabled());
    channel->fixTriggerCondition();
    channel->reverifyTriggerTimes();
  }
}

bool Oscilloscope::hasMeasureMode(uint32_t measureMode) const {
  return hasBit(capabilities->measureModes, measureMode);
}

// Guards what exists for blocks alone: segments, trigger delay, trigger time-out and valid
// presamples.
bool Oscilloscope::isBlockMode() const {
  return settings.measureMode == MeasureMode::Block && hasMeasureMode(MeasureMode::Block);
}

// An unsupported mode is ignored without an error. A supported one may still be refused by the
// verification; then the old mode is restored and the exception reaches the caller.
void Oscilloscope::setMeasureMode(uint32_t measureMode) {
  if (!hasMeasureMode(measureMode) || measureMode == settings.measureMode)
    return;
  changeAcquisition([&] { settings.measureMode = measureMode; });
}

// Modes 1 and 2 act at once, since setSampleRate asks the verification to select a resolution for
// the present rate.
void Oscilloscope::setAutoResolutionMode(uint32_t mode) {
  if (!hasBit(autoResolutionModes, mode) || mode == autoResolutionMode)
    return;
  autoResolutionMode = mode;
  // Switching off keeps the present resolution and rate as they are.
  if (mode == 1 || mode == 2)
    setSampleRate(settings.sampleRate);
}

void Oscilloscope::setResolution(uint8_t resolution) {
  const std::vector<uint8_t>& resolutions = capabilities->resolutions;
  if (std::find(resolutions.begin(), resolutions.end(), resolution) == resolutions.end())
    return;
  // A resolution chosen by hand ends auto resolution, changed or not.
  autoResolutionMode = 0;
  if (resolution == settings.resolution)
    return;
  // Auto resolution is off by now, so the setSampleRate call inside keeps this resolution instead
  // of selecting another.
  reapplyAcquisitionSettings([&] { settings.resolution = resolution; });
}

// The flags run parallel to the resolutions but may be fewer; a resolution without a flag counts
// as not enhanced. With resolutions 8, 12, 14 and flags false, true, the answer for 14 is false.
bool Oscilloscope::isResolutionEnhancedEx(uint8_t resolution) const {
  const std::vector<uint8_t>& resolutions = capabilities->resolutions;
  const auto found = std::find(resolutions.begin(), resolutions.end(), resolution);
  const auto i = static_cast<size_t>(found - resolutions.begin());
  return found != resolutions.end() && i < capabilities->resolutionEnhanced.size() &&
         capabilities->resolutionEnhanced[i];
}

void Oscilloscope::setClockSource(uint32_t source) {
  if (hasBit(capabilities->clockSources, source))
    settings.clockSource = source;
}

// Only the external source has frequencies to choose from. The reference points into the
// capabilities or to the shared empty list, so the caller must not keep it beyond the device.
const std::vector<double>& Oscilloscope::getClockSourceFrequenciesEx(uint32_t source) const {
  return source == kExternalClockSource && hasBit(capabilities->clockSources, source)
             ? capabilities->clockSourceFrequencies
             : kNoFrequencies;
}

// Zero means that no frequency applies: another source is selected, or the index has no entry in
// the list.
double Oscilloscope::getClockSourceFrequency() const {
  const std::vector<double>& list = capabilities->clockSourceFrequencies;
  if (settings.clockSource != kExternalClockSource ||
      settings.clockSourceFrequencyIndex >= list.size())
    return 0.0;
  return list[settings.clockSourceFrequencyIndex];
}

// Takes the nearest listed frequency, and anything outside the list, infinities included, goes to
// the nearer end. NaN is turned away first because it has no nearest entry. The chosen index
// survives a switch to another source and back.
void Oscilloscope::setClockSourceFrequency(double frequency) {
  const std::vector<double>& list = capabilities->clockSourceFrequencies;
  if (settings.clockSource != kExternalClockSource || list.empty() || std::isnan(frequency))
    return;
  settings.clockSourceFrequencyIndex = nearestIndex(list, frequency);
}

void Oscilloscope::setClockOutput(uint32_t output) {
  if (hasBit(capabilities->clockOutputs, output))
    settings.clockOutput = output;
}

// Follows the rule of the clock source list, with the fixed-frequency output as the one that has a
// choice.
const std::vector<double>& Oscilloscope::getClockOutputFrequenciesEx(uint32_t output) const {
  return output == kFixedFrequencyClockOutput && hasBit(capabilities->clockOutputs, output)
             ? capabilities->clockOutputFrequencies
             : kNoFrequencies;
}

double Oscilloscope::getClockOutputFrequency() const {
  const std::vector<double>& list = capabilities->clockOutputFrequencies;
  if (settings.clockOutput != kFixedFrequencyClockOutput ||
      settings.clockOutputFrequencyIndex >= list.size())
    return 0.0;
  return list[settings.clockOutputFrequencyIndex];
}

// The request is rounded to a listed frequency as for the clock source, and ignored while another
// output is selected.
void Oscilloscope::setClockOutputFrequency(double frequency) {
  const std::vector<double>& list = capabilities->clockOutputFrequencies;
  if (settings.clockOutput != kFixedFrequencyClockOutput || list.empty() || std::isnan(frequency))
    return;
  settings.clockOutputFrequencyIndex = nearestIndex(list, frequency);
}

// A ratio outside 0 to 1 leaves the old one in place rather than being clamped. NaN fails both
// comparisons and is ignored too.
void Oscilloscope::setPreSampleRatio(double ratio) {
  if (ratio >= 0 && ratio <= 1)
    settings.preSampleRatio = ratio;
}

bool Oscilloscope::hasPresamplesValid() const {
  return isBlockMode() && capabilities->hasPresamplesValid;
}

bool Oscilloscope::hasPresamplesValidEx(uint32_t measureMode) const {
  return measureMode == MeasureMode::Block && hasMeasureMode(measureMode) &&
         capabilities->hasPresamplesValid;
}

// Returns the state now in force, which is false wherever the mode or the instrument lacks the
// feature; the stored setting is then untouched.
bool Oscilloscope::setPresamplesValid(bool valid) {
  if (!hasPresamplesValid())
    return false;
  settings.presamplesValid = valid;
  return valid;
}

bool Oscilloscope::hasTriggerEx(uint32_t measureMode) const {
  return hasMeasureMode(measureMode) && measureMode == MeasureMode::Block;
}

// The maximum depends on the mode alone. Zero means that the mode is unsupported or has no
// maximum.
uint64_t Oscilloscope::getRecordLengthMaxEx(uint32_t measureMode, uint8_t /*resolution*/) const {
  return hasMeasureMode(measureMode) && measureMode < 2 ? capabilities->recordLengthMax[measureMode]
                                                        : 0;
}

uint64_t Oscilloscope::verifyRecordLength(uint64_t recordLength) const {
  return verifyRecordLengthEx(recordLength, settings.measureMode, settings.resolution,
                              getEnabledChannels());
}

// The smaller of two bounds wins: if the verification allows 2,000,000 samples and the
// capabilities 1,000,000, the answer is 1,000,000.
uint64_t Oscilloscope::verifyRecordLengthEx(uint64_t recordLength, uint32_t measureMode,
                                            uint8_t resolution,
                                            const std::vector<bool>& enabledChannels) const {
  if (!hasMeasureMode(measureMode))
    return 0;
  // The verification may bound a length only by the memory that holds it (a
  // remote instrument's stream records live in this host's memory); the
  // instrument's maximum bounds it as well, as a local verification does.
  return std::min(
      m_verify->verifyRecordLength(recordLength, measureMode, resolution, enabledChannels),
      getRecordLengthMaxEx(measureMode, resolution));
}

void Oscilloscope::setRecordLength(uint64_t recordLength) {
  const uint64_t verified = verifyRecordLength(recordLength);
  // A record of no samples is no length a mode with a maximum can measure;
  // it is what a verification that could not answer gives.
  if (verified == 0 && getRecordLengthMax() != 0)
    throw EInvalidValue();
  if (verified == settings.recordLength)
    return;
  // The segment count is verified against the new length before either is stored, so a refused
  // count leaves both old values standing.
  const uint32_t segmentCount =
      isBlockMode() ? acceptedSegmentCount(verifySegmentCountEx(
                          settings.segmentCount, MeasureMode::Block, verified, getEnabledChannels()))
                    : settings.segmentCount;
  settings.recordLength = verified;
  settings.segmentCount = segmentCount;
}

// With auto resolution off, this is the maximum at the present resolution; mode 1 takes the best
// over the resolutions that are not enhanced, and mode 2 the best over all. For resolutions 12,
// 14, 16 with maxima 500, 100, 6 and 14 selected, mode 0 gives 100 and mode 2 gives 500.
double Oscilloscope::getSampleRateMax() const {
  if (settings.measureMode >= 2)
    return 0.0;
  const std::vector<double>& rates = capabilities->sampleRateMax[settings.measureMode];
  const std::vector<uint8_t>& resolutions = capabilities->resolutions;
  if (autoResolutionMode == 0) {
    const auto found = std::find(resolutions.begin(), resolutions.end(), settings.resolution);
    const auto i = static_cast<size_t>(found - resolutions.begin());
    return found != resolutions.end() && i < rates.size() ? rates[i] : 0.0;
  }
  double best = 0.0;
  for (size_t i = 0; i < rates.size(); ++i) {
    // A rate with no resolution beside it is looked up as resolution 0, the value the constructor
    // stores when the instrument lists none.
    if (autoResolutionMode == 2 || !isResolutionEnhancedEx(i < resolutions.size() ? resolutions[i]
                                                                                   : 0))
      best = std::max(best, rates[i]);
  }
  return best;
}

// Judges against the widest limits of the mode, over all resolutions, not those of the present
// one. An empty list sets no limit on its side. With a highest maximum of 1e9, answers up to
// 1,000,000,001 pass.
bool Oscilloscope::isSampleRateWithinCapabilities(double sampleRate) const {
  if (!std::isfinite(sampleRate) || sampleRate < 0)
    return false;
  if (settings.measureMode >= 2)
    return true;
  const std::vector<double>& maxima = capabilities->sampleRateMax[settings.measureMode];
  const std::vector<double>& minima = capabilities->sampleRateMin[settings.measureMode];
  // Rounding of an answer that was meant to be a limit is allowed.
  const bool belowLowest =
      !minima.empty() && sampleRate < *std::min_element(minima.begin(), minima.end()) * (1 - 1e-9);
  const bool aboveHighest =
      !maxima.empty() && sampleRate > *std::max_element(maxima.begin(), maxima.end()) * (1 + 1e-9);
  return !belowLowest && !aboveHighest;
}

double Oscilloscope::verifySampleRate(double sampleRate) const {
  return verifySampleRateEx(sampleRate, settings.measureMode, settings.resolution,
                            getEnabledChannels());
}

// Returns the verification's answer unjudged; setSampleRate tests it before storing it.
double Oscilloscope::verifySampleRateEx(double sampleRate, uint32_t measureMode,
                                        uint8_t resolution,
                                        const std::vector<bool>& enabledChannels) const {
  if (!hasMeasureMode(measureMode))
    return 0.0;
  return m_verify->verifySampleRate(measureMode, resolution, enabledChannels, sampleRate);
}

void Oscilloscope::verifySampleRatesEx(double* sampleRates, uint64_t count, uint32_t measureMode,
                                       uint32_t autoResolutionMode, uint8_t resolution,
                                       const std::vector<bool>& enabledChannels) const {
  // The parameter autoResolutionMode hides the member of that name, so the caller's mode counts
  // here and not the device's.
  m_verify->verifySampleRates(sampleRates, count, measureMode, autoResolutionMode, resolution,
                              enabledChannels);
}

// Works in two phases: first it gathers and judges the resolution, rate, delay and time-out in
// local variables, then it stores them together. A refusal in the first phase throws with the
// settings unchanged.
void Oscilloscope::setSampleRate(double sampleRate) {
  const std::vector<bool> enabled = getEnabledChannels();
  const uint8_t resolution =
      autoResolutionMode == 1 || autoResolutionMode == 2
          ? m_verify->selectResolution(settings.measureMode, autoResolutionMode, enabled, sampleRate)
          : settings.resolution;
  // Every answer is judged before anything is stored, the resolution
  // chosen for the rate included.
  const double verified = verifySampleRateEx(sampleRate, settings.measureMode, resolution, enabled);
  if (!isSampleRateWithinCapabilities(verified))
    throw EInvalidValue();
  // Delay and time-out are verified against the rate, so with the rate unchanged only the
  // resolution can be new.
  if (is_equal_approx(verified, settings.sampleRate)) {
    settings.resolution = resolution;
    return;
  }
  double triggerDelay = settings.triggerDelay;
  // The time-out the user asked for, not the stored one: while the time-out runs in software the
  // stored value is -1, and verifying that would turn it into an endless wait.
  double triggerTimeout = presentTriggerTimeout();
  if (isBlockMode()) {
    if (verifyTriggerDelayEx(MeasureMode::Block, DBL_MAX, verified) > 0)
      triggerDelay =
          finiteAnswer(verifyTriggerDelayEx(settings.measureMode, triggerDelay, verified));
    triggerTimeout =
        finiteAnswer(verifyTriggerTimeoutEx(MeasureMode::Block, triggerTimeout, verified));
  }
  settings.resolution = resolution;
  // The rate must be stored before storeTriggerTimeout runs, because that reads it to find the
  // longest time-out the instrument can keep.
  settings.sampleRate = verified;
  if (isBlockMode()) {
    settings.triggerDelay = triggerDelay;
    storeTriggerTimeout(triggerTimeout);
  }
  // The channels follow once the new rate, delay and time-out are all in place.
  for (const auto& channel : channels) {
    channel->revalidateTrigger();
    channel->reverifyTriggerTimes();
  }
}

uint32_t Oscilloscope::getSegmentCountMax() const {
  return isBlockMode() ? capabilities->segmentCountMax : 0;
}

uint32_t Oscilloscope::getSegmentCountMaxEx(uint32_t measureMode) const {
  return measureMode == MeasureMode::Block ? capabilities->segmentCountMax : 0;
}

uint32_t Oscilloscope::getSegmentCount() const { return isBlockMode() ? settings.segmentCount : 0; }

// Ignored outside block mode. A refused answer throws before the assignment, so the old count
// stays.
void Oscilloscope::setSegmentCount(uint32_t segmentCount) {
  if (isBlockMode())
    settings.segmentCount = acceptedSegmentCount(verifySegmentCountEx(
        segmentCount, MeasureMode::Block, settings.recordLength, getEnabledChannels()));
}

// Every block holds one segment, whatever the capabilities say of more.
uint32_t Oscilloscope::acceptedSegmentCount(uint32_t verified) const {
  // With a capability of 0, a count of 1 is still accepted and 2 throws. Zero passes as well,
  // which is what verifySegmentCountEx gives outside block mode.
  if (verified > std::max(capabilities->segmentCountMax, 1u))
    throw EInvalidValue();
  return verified;
}

uint32_t Oscilloscope::verifySegmentCount(uint32_t segmentCount) const {
  return verifySegmentCountEx(segmentCount, settings.measureMode, settings.recordLength,
                              getEnabledChannels());
}

uint32_t Oscilloscope::verifySegmentCountEx(uint32_t segmentCount, uint32_t measureMode,
                                            uint64_t recordLength,
                                            const std::vector<bool>& enabledChannels) const {
  if (measureMode != MeasureMode::Block)
    return 0;
  return m_verify->verifySegmentCount(segmentCount, recordLength, enabledChannels);
}

// The verification is asked anew on each call, since whether a delay is possible may depend on the
// sample rate.
bool Oscilloscope::hasTriggerDelay() const {
  return isBlockMode() && verifyTriggerDelayEx(MeasureMode::Block, DBL_MAX, settings.sampleRate) > 0;
}

bool Oscilloscope::hasTriggerDelayEx(uint32_t measureMode) const {
  return measureMode == MeasureMode::Block && hasMeasureMode(measureMode) &&
         verifyTriggerDelayEx(MeasureMode::Block, DBL_MAX, settings.sampleRate) > 0;
}

double Oscilloscope::getTriggerDelayMax() const {
  return verifyTriggerDelayEx(settings.measureMode, DBL_MAX, settings.sampleRate);
}

double Oscilloscope::getTriggerDelayMaxEx(uint32_t measureMode, double sampleRate) const {
  return verifyTriggerDelayEx(measureMode, DBL_MAX, sampleRate);
}

// The stored delay is kept while it does not apply, and shows again once the mode and rate allow a
// delay.
double Oscilloscope::getTriggerDelay() const {
  return hasTriggerDelay() ? settings.triggerDelay : 0.0;
}

// An answer that is not finite throws before the assignment, leaving the old delay.
void Oscilloscope::setTriggerDelay(double delay) {
  if (hasTriggerDelay())
    settings.triggerDelay =
        finiteAnswer(verifyTriggerDelayEx(settings.measureMode, delay, settings.sampleRate));
}

double Oscilloscope::verifyTriggerDelay(double delay) const {
  return verifyTriggerDelayEx(settings.measureMode, delay, settings.sampleRate);
}

double Oscilloscope::verifyTriggerDelayEx(uint32_t measureMode, double delay,
                                          double sampleRate) const {
  return m_verify->verifyTriggerDelay(measureMode, delay, sampleRate);
}

// Asking for the largest double makes the verification answer with its upper limit, the longest
// time-out the instrument keeps by itself at this rate.
double Oscilloscope::hardwareTimeoutMax(double sampleRate) const {
  return m_verify->verifyTriggerTimeout(MeasureMode::Block, DBL_MAX, sampleRate);
}

// While software keeps the time, settings.triggerTimeout holds the -1 meant for the instrument, so
// the real value is read from softwareTimeout.
double Oscilloscope::presentTriggerTimeout() const {
  return softwareTimeoutActive ? softwareTimeout : settings.triggerTimeout;
}

double Oscilloscope::getTriggerTimeout() const {
  return isBlockMode() ? presentTriggerTimeout() : 0.0;
}

void Oscilloscope::setTriggerTimeout(double timeout) {
  if (isBlockMode())
    storeTriggerTimeout(
        finiteAnswer(verifyTriggerTimeoutEx(MeasureMode::Block, timeout, settings.sampleRate)));
}

double Oscilloscope::verifyTriggerTimeout(double timeout) const {
  return verifyTriggerTimeoutEx(settings.measureMode, timeout, settings.sampleRate);
}

// Chooses who would time the request. Up to the instrument's limit, and for an endless wait, the
// driver's verification answers; beyond it the value is rounded to software steps. With a limit of
// 10 s, 12.346 becomes 1235 steps, or 12.35 s, and an infinite request becomes the one-year
// maximum.
double Oscilloscope::verifyTriggerTimeoutEx(uint32_t measureMode, double timeout,
                                            double sampleRate) const {
  if (measureMode != MeasureMode::Block || !hasMeasureMode(MeasureMode::Block))
    return 0.0;
  if (!isWaitForever(timeout) && timeout > hardwareTimeoutMax(sampleRate)) {
    const double steps = std::round(std::min(kSoftwareTimeoutMax, timeout) / kSoftwareTimeoutStep);
    return steps * kSoftwareTimeoutStep;
  }
  return m_verify->verifyTriggerTimeout(MeasureMode::Block, timeout, sampleRate);
}

// The instrument waits for ever while the time-out is timed here.
void Oscilloscope::storeTriggerTimeout(double timeout) {
  // Repeats the choice on the verified value, as rounding can bring it back within reach: with a
  // limit of 10 s, 10.004 was rounded to 10.00 and goes to the instrument. A value of 12.35 is
  // kept in softwareTimeout instead.
  if (!isWaitForever(timeout) && timeout > hardwareTimeoutMax(settings.sampleRate)) {
    softwareTimeoutActive = true;
    softwareTimeout = timeout;
    settings.triggerTimeout = -1;
  } else {
    softwareTimeoutActive = false;
    settings.triggerTimeout = timeout;
  }
}

uint64_t Oscilloscope::getValidPreSampleCount() const { return hardware->getValidPreSampleCount(); }

bool Oscilloscope::hasLinkTest() const {
  return std::any_of(channels.begin(), channels.end(),
                     [](const auto& channel) { return channel->hasLinkTest(); });
}

// Null for an index past the end. The device owns the channel, so the pointer is good only as long
// as the device lives.
OscilloscopeChannel* Oscilloscope::getChannel(uint16_t index) const {
  return index < channels.size() ? channels[index].get() : nullptr;
}

// One flag per channel, in channel order. During construction the list is as short as the channels
// made so far.
std::vector<bool> Oscilloscope::getEnabledChannels() const {
  std::vector<bool> enabled(channels.size());
  for (size_t i = 0; i < channels.size(); ++i)
    enabled[i] = channels[i]->getEnabled();
  return enabled;
}

std::vector<bool> Oscilloscope::getTriggerEnabledChannels() const {
  std::vector<bool> enabled(channels.size());
  for (size_t i = 0; i < channels.size(); ++i)
    enabled[i] = channels[i]->getTriggerEnabled();
  return enabled;
}

// Revalidates the triggers even when the rate comes out the same, a case in which setSampleRate
// returns before it reaches the channels. If the change is refused, the exception skips this step.
void Oscilloscope::reapplyAcquisitionSettings(const std::function<void()>& change) {
  changeAcquisition(change);
  for (const auto& channel : channels)
    channel->revalidateTrigger();
}

// Applies a change and then pushes the present length and rate through their setters, so both fit
// the new situation. An empty function is allowed and simply verifies them again.
void Oscilloscope::changeAcquisition(const std::function<void()>& change) {
  // Setting the length and then the rate stores each only once it is
  // judged: these are all that a refusal can leave changed.
  const uint32_t measureMode = settings.measureMode;
  const uint8_t resolution = settings.resolution;
  const uint64_t recordLength = settings.recordLength;
  const uint32_t segmentCount = settings.segmentCount;
  const std::vector<bool> enabled = getEnabledChannels();
  try {
    if (change)
      change();
    // The length goes first: if the rate is refused afterwards, the saved length and segment count
    // are put back below.
    setRecordLength(settings.recordLength);
    setSampleRate(settings.sampleRate);
  } catch (...) {
    settings.measureMode = measureMode;
    settings.resolution = resolution;
    settings.recordLength = recordLength;
    settings.segmentCount = segmentCount;
    // The flags are written straight into the settings, so undoing starts no new verification that
    // could throw in turn.
    for (size_t i = 0; i < enabled.size(); ++i)
      settings.channels[i].enabled = enabled[i];
    throw;
  }
}

bool Oscilloscope::isAvailable(const TriggerInput& input) {
  return isAvailableEx(input, settings.measureMode);
}

bool Oscilloscope::isAvailableEx(const TriggerInput& /*input*/, uint32_t measureMode) {
  return measureMode == MeasureMode::Block;
}

// The device as a whole must have triggered before the driver is asked which input caused it.
bool Oscilloscope::isTriggered(const TriggerInput& input) {
  return isTriggered() && hardware->isTriggerInputTriggered(input.getId());
}

// Handles the oscilloscope's own codes and leaves the others to the base class. Argument shapes
// are tested before anything is changed or started, so a wrong call has no effect.
uint32_t Oscilloscope::io(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
                          uint32_t* outLength) {
  const bool noInput = in == nullptr && inLength == 0;
  const bool noOutput = out == nullptr && outLength == nullptr;
  switch (code) {
  case kIoAllowStartWithoutChannels:
    if (in == nullptr || inLength != 1)
      return IoResult::WrongInput;
    if (!noOutput)
      return IoResult::WrongOutput;
    allowStartWithoutChannels = in[0] != 0;
    return IoResult::Done;
  case kIoPrepareStart:
    if (!noInput)
      return IoResult::WrongInput;
    if (!noOutput)
      return IoResult::WrongOutput;
    return hardware->start(settings, true) ? IoResult::Done : IoResult::Failed;
  case kIoStreamDataRateMax: {
    const double rate = capabilities->streamDataRateMax;
    // On entry *outLength is the room in the buffer, and on return the bytes written. A larger
    // buffer is fine: with 16 bytes of room and an 8-byte double, the count comes back as 8.
    if (!noInput || out == nullptr || outLength == nullptr || *outLength < sizeof rate)
      return IoResult::WrongInput;
    // Copied bytewise because the caller's buffer need not be aligned for a double.
    std::memcpy(out, &rate, sizeof rate);
    *outLength = sizeof rate;
    return IoResult::Done;
  }
  default:
    return AbstractDevice::io(code, in, inLength, out, outLength);
  }
}

}  // namespace Zorvan
