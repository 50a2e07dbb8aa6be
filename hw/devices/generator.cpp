/*
 * Keeps the settings of one signal generator within what its hardware can do and tells the driver
 * about changes. A typical setter ignores a call that does not apply to the present signal type or
 * that the instrument cannot obey, lets the verifier turn the request into a possible value,
 * stores it in m_settings and then notifies the driver, which receives the whole settings. Most
 * signal settings are announced only while the output is on; changes made before that travel with
 * a later notification. Settings depend on each other, so a new signal type, frequency or width
 * has its dependants verified again. Methods ending in For answer for the context passed in and
 * change nothing.
 */
#include "devices/generator.h"

#include "core/bit_mask.h"
#include "core/sample_helpers.h"
#include "devices/generator_numbering.h"
#include "devices/invalid_value.h"
#include "devices/set_value_status.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace Zorvan {

namespace {

// Stored unverified by the constructor; setSignalType passes it through setWidth once Pulse is
// selected.
constexpr double kInitialWidth = 1e-6;
// Also the answer for signal types without an adjustable symmetry.
constexpr double kNeutralSymmetry = 0.5;
// A request larger than an instrument can meet, used to make the verifier answer with its maximum.
constexpr uint64_t kLargestCount = std::numeric_limits<uint64_t>::max();

// Only the first two bits name frequency modes; the frequency field has no
// room for any other.
bool hasFrequencyMode(uint32_t frequencyModes, uint32_t frequencyMode) {
  return frequencyMode <= FrequencyMode::Sample && hasBit(frequencyModes, frequencyMode);
}

// Signal wins when both modes are offered. None is no index into the frequency field, so users of
// that field test hasFrequency or hasFrequencyMode first.
uint32_t firstFrequencyMode(uint32_t frequencyModes) {
  if (hasBit(frequencyModes, FrequencyMode::Signal))
    return FrequencyMode::Signal;
  if (hasBit(frequencyModes, FrequencyMode::Sample))
    return FrequencyMode::Sample;
  return FrequencyMode::None;
}

// The number of the lowest set bit: 0b1100 gives mode 2. An empty mask is handled apart because
// countr_zero would answer 64 for it, which is no mode.
uint32_t lowestMode(uint64_t modes) {
  return modes == 0 ? GeneratorMode::None : static_cast<uint32_t>(std::countr_zero(modes));
}

// Called while the base class is being initialised, before the capabilities are read through the
// pointer, so a null pointer ends in this exception and not in a null dereference.
std::shared_ptr<AbstractHardware> hardwareOf(const std::shared_ptr<AbstractHardwareGenerator>& hardware) {
  if (!hardware)
    throw std::invalid_argument("No generator hardware");
  return hardware;
}

}  // namespace

// The base class gets its own copy of the pointer before the parameter is moved into m_hardware.
// The capabilities are therefore read through m_hardware, which must be declared before
// m_capabilities, since members are initialised in the order of declaration.
Generator::Generator(std::shared_ptr<AbstractHardwareGenerator> hardware)
    : AbstractDevice(hardwareOf(hardware)),
      m_hardware(std::move(hardware)),
      m_capabilities(m_hardware->getCapabilities()) {
  addInputs(m_capabilities.triggerInputs, m_settings.triggerInputs);
  addOutputs(m_capabilities.triggerOutputs, m_settings.triggerOutputs);
  m_settings.outputEnable = false;
  m_settings.burstCount = 1;

  // Starts with the lowest signal type on offer; a zero mask is handled apart because it has no
  // lowest bit.
  const uint32_t signalType = m_capabilities.signalTypes == 0
                                  ? SignalType::None
                                  : static_cast<uint32_t>(std::countr_zero(m_capabilities.signalTypes));
  // A lowest bit beyond the known types is cut down to None.
  m_settings.signalType = std::min(signalType, SignalType::None);
  // The order matters: the frequency mode is chosen for the signal type just stored, and getModes
  // on the next line reads both.
  m_settings.frequencyMode = firstFrequencyMode(frequencyModesOf(m_capabilities, m_settings.signalType));
  m_settings.mode = lowestMode(getModes());
  // setFrequency below writes only the entry of the mode in use, so the Sample entry gets its
  // start value here. It is overwritten when Sample is itself the starting mode.
  m_settings.frequency[FrequencyMode::Sample] =
      m_capabilities.frequencyMax[FrequencyMode::Sample][SignalType::Arbitrary];

  const size_t rangeCount = m_capabilities.amplitudeRanges.size();
  // Automatic ranging needs at least two ranges to choose from. The index starts at the last
  // range, the largest one given the ascending order that firstRangeNotBelow relies on.
  m_settings.amplitudeAutoRanging = rangeCount >= 2;
  m_settings.amplitudeRangeIndex = rangeCount == 0 ? 0 : rangeCount - 1;

  m_settings.width = kInitialWidth;
  m_settings.leadingEdgeTime = m_capabilities.edgeTimeMin;
  m_settings.trailingEdgeTime = m_capabilities.edgeTimeMin;

  // The waveform of the DC signal: the raw value of zero output.
  m_settings.dataLength = generatorSignalSampleCount(SignalType::DC, kNeutralSymmetry);
  const auto rawType = static_cast<DataRawType>(m_capabilities.dataRawType);
  // The buffer is counted in bytes: the number of samples times the size of one raw sample.
  m_settings.data.assign(m_settings.dataLength * getDataRawTypeSize(rawType), 0);
  // For unsigned samples zero output is not the raw value 0 but the zero offset, so the cleared
  // bytes are overwritten.
  if (rawType == DataRawType::UInt16)
    fillRawData(rawType, m_settings.data.data(), getDataRawTypeZeroOffset(rawType),
                m_settings.dataLength);

  // Through the setters, so that an instrument that is not controllable
  // keeps its zeros; the output is off, so the driver hears nothing.
  setAmplitude(1.0);
  setFrequency(1000.0);
  // Comes after setAmplitude because the offset is verified together with the stored amplitude.
  setOffset(0.0);
  setPhase(0.0);
  setSymmetry(kNeutralSymmetry);
}

// The output goes off before the instrument stops, as on a front panel.
Generator::~Generator() {
  // An exception leaving a destructor would end the process. setOutputEnable itself swallows
  // standard exceptions from the driver's notification, so a failed switch-off of that kind still
  // lets stop run.
  try {
    setOutputEnable(false);
    stop();
  } catch (...) {
    // A destructor has no one to report to; the driver is released anyway.
  }
}

// Throws when the hardware offers no generator verifier, so callers can use the result without a
// null test. Getters that compute a limit by verifying, such as getWidthMax, can therefore throw
// too.
std::shared_ptr<AbstractHardwareGeneratorVerify> Generator::verifier() const {
  auto verify = std::dynamic_pointer_cast<AbstractHardwareGeneratorVerify>(m_hardware->getVerify());
  if (!verify)
    throw std::runtime_error("No generator verification");
  return verify;
}

bool Generator::hasSignalType(uint32_t signalType) const {
  return signalType < SignalType::Count && hasBit(m_capabilities.signalTypes, signalType);
}

// A type without frequency modes has no entry of the frequency field.
bool Generator::hasFrequency() const {
  const uint32_t t = m_settings.signalType;
  // Both tests are needed: setSignalType leaves the stored mode alone when the new type has no
  // frequency modes, so the stored mode need not suit the present type.
  return hasBit(SignalTypeMask::Frequency, t) &&
         hasFrequencyMode(frequencyModesOf(m_capabilities, t), m_settings.frequencyMode);
}

// The verifier receives 0 as the frequency when the signal type has none.
double Generator::currentFrequency() const {
  return hasFrequency() ? m_settings.frequency[m_settings.frequencyMode] : 0.0;
}

// The length of the stored waveform must not influence the checks of other signal types, so they
// pass 0.
uint64_t Generator::dataLengthOf(uint32_t signalType) const {
  return signalType == SignalType::Arbitrary ? m_settings.dataLength : 0;
}

// Relies on the numbering of the signal types: those up to and including Square have an adjustable
// symmetry.
double Generator::symmetryOf(uint32_t signalType) const {
  return signalType <= SignalType::Square ? m_settings.symmetry : kNeutralSymmetry;
}

double Generator::widthOf(uint32_t signalType) const {
  return signalType == SignalType::Pulse ? m_settings.width : 0.0;
}

// The type must be one that can have edge times at all, and this instrument must support them for
// it.
bool Generator::hasEdgeTimes(uint32_t signalType) const {
  return hasBit(SignalTypeMask::EdgeTime, signalType) &&
         hasBit(m_capabilities.edgeTimeSignalTypes, signalType);
}

// The driver gets the complete settings whichever notification is sent, so a caller stores the new
// value before calling this. The pointer is dereferenced first because shared_ptr has no ->*
// operator.
void Generator::notify(void (AbstractHardwareGenerator::*notification)(const GeneratorSettings&)) {
  ((*m_hardware).*notification)(m_settings);
}

// With the output off the change just stays in m_settings. setOutputEnable passes the same
// settings on when the output is switched on.
void Generator::notifyIfEnabled(
    void (AbstractHardwareGenerator::*notification)(const GeneratorSettings&)) {
  if (m_settings.outputEnable)
    notify(notification);
}

// ---- Signal type, frequency mode and mode ----------------------------------

void Generator::setSignalType(uint32_t signalType) {
  if (!isControllable() || !hasSignalType(signalType) || signalType == m_settings.signalType)
    return;
  // Stored first because the calls below read the signal type from the settings. They may notify
  // the driver themselves; the notification of the type comes last, when the dependent settings
  // have been adjusted.
  m_settings.signalType = signalType;
  // For a type without amplitude the offset was verified against an amplitude of 0. With coupled
  // limits that offset may no longer fit once the stored amplitude counts again.
  if (hasBit(SignalTypeMask::Amplitude, signalType) && m_capabilities.amplitudeOffsetCoupled)
    setOffset(m_settings.offset);
  const uint32_t frequencyModes = frequencyModesOf(m_capabilities, signalType);
  // A type without frequency modes keeps the stored mode, which can then be used again by a later
  // type.
  if (frequencyModes != 0 && !hasFrequencyMode(frequencyModes, m_settings.frequencyMode))
    setFrequencyMode(firstFrequencyMode(frequencyModes));
  // Needed even if setFrequencyMode has just done it, as the allowed modes also depend on the
  // signal type alone.
  fixMode();
  // The frequency may have changed while another type was selected, and setFrequency checks the
  // width only for a pulse.
  if (signalType == SignalType::Pulse)
    setWidth(m_settings.width);
  // setWidth skips the edge times when the width stays the same, so they are checked here in any
  // case.
  verifyEdgeTimes();
  notifyIfEnabled(&AbstractHardwareGenerator::setSignalType);
}

// Reports None for a type without frequency modes although the stored mode is kept.
uint32_t Generator::getFrequencyMode() const {
  return frequencyModesOf(m_capabilities, m_settings.signalType) != 0 ? m_settings.frequencyMode
                                                                      : FrequencyMode::None;
}

uint32_t Generator::getFrequencyModes() const { return getFrequencyModes(m_settings.signalType); }

uint32_t Generator::getFrequencyModes(uint32_t signalType) const {
  return frequencyModesOf(m_capabilities, signalType);
}

void Generator::setFrequencyMode(uint32_t frequencyMode) {
  if (!isControllable() || !hasFrequencyMode(getFrequencyModes(), frequencyMode) ||
      frequencyMode == m_settings.frequencyMode)
    return;
  // Each mode remembers its own frequency: after 1000 in Signal mode and a visit to Sample mode,
  // 1000 is tried again on return.
  const double stored = m_settings.frequency[frequencyMode];
  const uint32_t t = m_settings.signalType;
  // Verified for the new mode before anything is stored, so an exception here leaves the settings
  // as they were. A remembered value that comes back unchanged can stay; otherwise setFrequency
  // replaces it and checks width and edge times as well.
  const double verified = finiteAnswer(
      verifier()->verifyFrequency(frequencyMode, t, dataLengthOf(t), stored, widthOf(t)));
  m_settings.frequencyMode = frequencyMode;
  fixMode();
  // The driver learns of the mode change either way.
  if (is_equal_approx(verified, stored))
    notify(&AbstractHardwareGenerator::setFrequency);
  else
    setFrequency(stored);
}

uint64_t Generator::getModes() const {
  return getModesForContext(m_settings.signalType, getFrequencyMode());
}

uint64_t Generator::getModesForContext(uint32_t signalType, uint32_t frequencyMode) const {
  return allowedGeneratorModes(m_capabilities, signalType, frequencyMode);
}

bool Generator::isModeAllowed(uint32_t mode) const { return hasBit(getModes(), mode); }

void Generator::setMode(uint32_t mode) {
  // Only stored here; the driver is not notified and finds the mode in the settings of a later
  // call.
  if (mode < GeneratorMode::None && isModeAllowed(mode))
    m_settings.mode = mode;
}

// With no allowed mode the old one stays, for when one is allowed again.
void Generator::fixMode() {
  // An allowed mode is left alone. With mode 0 stored and the mask 0b0110 allowed, the mode
  // becomes 1.
  const uint64_t allowed = getModes();
  if (!hasBit(allowed, m_settings.mode) && allowed != 0)
    m_settings.mode = lowestMode(allowed);
}

// ---- Output ----------------------------------------------------------------

void Generator::setOutputEnable(bool enable) {
  if (!isControllable() || enable == m_settings.outputEnable)
    return;
  // Changed before the call because the driver reads the wanted state from the settings. The early
  // return above guarantees that the old value is the opposite of enable, which makes the undo
  // below exact.
  m_settings.outputEnable = enable;
  try {
    // Sent unconditionally: notifyIfEnabled would drop a switch-off, as the setting is already
    // false by now.
    notify(&AbstractHardwareGenerator::setOutputEnable);
  } catch (const std::exception&) {
    // The instrument kept its output as it was; callers read that back.
    m_settings.outputEnable = !enable;
  }
}

void Generator::setOutputInvert(bool invert) {
  if (!isControllable() || invert == m_settings.outputInvert)
    return;
  m_settings.outputInvert = invert;
  // Sent even while the output is off, unlike the notification setOffset may add below.
  notify(&AbstractHardwareGenerator::setOutputInvert);
  // A pulse's offset limits depend on its direction.
  setOffset(m_settings.signalType == SignalType::None ? 0.0 : m_settings.offset);
}

// ---- Amplitude ---------------------------------------------------------------

double Generator::getAmplitude() const {
  return hasBit(SignalTypeMask::Amplitude, m_settings.signalType) ? m_settings.amplitude : 0.0;
}

// 0 means that the type is missing from this instrument or has no amplitude.
double Generator::getAmplitudeMinFor(uint32_t signalType) const {
  if (!hasSignalType(signalType) || !hasBit(SignalTypeMask::Amplitude, signalType))
    return 0.0;
  return m_capabilities.amplitudeMin;
}

double Generator::getAmplitudeMaxFor(uint32_t signalType) const {
  if (!hasSignalType(signalType) || !hasBit(SignalTypeMask::Amplitude, signalType))
    return 0.0;
  // With a choice of ranges and a fixed one selected, that range is the limit; otherwise it is the
  // limit of the instrument.
  if (m_capabilities.amplitudeRanges.size() >= 2 && !m_settings.amplitudeAutoRanging)
    return getAmplitudeRange();
  return m_capabilities.amplitudeMax;
}

double Generator::verifyAmplitude(double amplitude) const {
  return verifyAmplitudeFor(m_settings.signalType, m_settings.amplitudeAutoRanging,
                            m_settings.amplitudeRangeIndex, m_settings.outputInvert, amplitude,
                            m_settings.offset);
}

double Generator::verifyAmplitudeFor(uint32_t signalType, bool autoRanging, uint64_t rangeIndex,
                                     bool outputInvert, double amplitude, double offset) const {
  if (!hasBit(SignalTypeMask::Amplitude, signalType))
    return 0.0;
  return verifier()->verifyAmplitude(signalType, autoRanging, rangeIndex, outputInvert, amplitude,
                                     offset);
}

void Generator::setAmplitude(double amplitude) {
  // Written as a negated comparison so that NaN is refused along with negative values.
  if (!hasBit(SignalTypeMask::Amplitude, m_settings.signalType) || !isControllable() ||
      !(amplitude >= 0))
    return;
  m_settings.amplitude = finiteAnswer(verifyAmplitude(amplitude));
  // The range follows the verified amplitude, not the requested one.
  if (m_settings.amplitudeAutoRanging && !m_capabilities.amplitudeRanges.empty())
    m_settings.amplitudeRangeIndex = firstRangeNotBelow(m_settings.amplitude);
  notifyIfEnabled(&AbstractHardwareGenerator::setAmplitude);
}

// Expects the ranges in ascending order. With ranges 0.1, 1 and 10 a value of 0.5 gives index 1,
// and 20, above them all, gives the last index, 2. The list must not be empty, or the size minus
// one would wrap around; both callers test that first.
uint64_t Generator::firstRangeNotBelow(double value) const {
  const std::vector<double>& ranges = m_capabilities.amplitudeRanges;
  const auto found = std::find_if(ranges.begin(), ranges.end(),
                                  [value](double range) { return range >= value; });
  return found == ranges.end() ? ranges.size() - 1
                               : static_cast<uint64_t>(found - ranges.begin());
}

uint64_t Generator::getAmplitudeRangeIndex() const {
  const size_t rangeCount = m_capabilities.amplitudeRanges.size();
  if (rangeCount == 0)
    return 0;
  // While the output runs with automatic ranging the hardware is asked for the range in use;
  // otherwise the stored index counts.
  if (rangeCount >= 2 && m_settings.amplitudeAutoRanging && m_settings.outputEnable)
    return m_hardware->getAmplitudeRangeIndex();
  return m_settings.amplitudeRangeIndex;
}

double Generator::getAmplitudeRange() const {
  const std::vector<double>& ranges = m_capabilities.amplitudeRanges;
  if (ranges.empty())
    return 0.0;
  const uint64_t index = getAmplitudeRangeIndex();
  // The index may come from the hardware, so it is checked before use.
  return index < ranges.size() ? ranges[index] : 0.0;
}

void Generator::setAmplitudeRange(double range) {
  if (m_capabilities.amplitudeRanges.empty() || !isControllable() || !(range > 0))
    return;
  const uint64_t index = firstRangeNotBelow(range);
  // Must be off before setAmplitude runs, which would otherwise derive the index from the
  // amplitude again and undo the choice. Choosing the range already stored still ends automatic
  // ranging.
  m_settings.amplitudeAutoRanging = false;
  if (index != m_settings.amplitudeRangeIndex) {
    m_settings.amplitudeRangeIndex = index;
    // The amplitude must fit the new range.
    setAmplitude(m_settings.amplitude);
  }
}

bool Generator::getAmplitudeAutoRanging() const {
  return m_capabilities.amplitudeRanges.size() >= 2 && m_settings.amplitudeAutoRanging;
}

void Generator::setAmplitudeAutoRanging(bool autoRanging) {
  if (m_capabilities.amplitudeRanges.size() < 2 || !isControllable() ||
      autoRanging == m_settings.amplitudeAutoRanging)
    return;
  // The stored index stays as it is; the next setAmplitude picks a range if automatic ranging is
  // on.
  m_settings.amplitudeAutoRanging = autoRanging;
  notifyIfEnabled(&AbstractHardwareGenerator::setAmplitude);
}

// ---- Frequency ----------------------------------------------------------------

double Generator::getFrequency() const { return currentFrequency(); }

double Generator::getFrequencyMinFor(uint32_t frequencyMode, uint32_t signalType) const {
  if (!hasFrequencyMode(getFrequencyModes(signalType), frequencyMode) ||
      !hasBit(SignalTypeMask::Frequency, signalType))
    return 0.0;
  return m_capabilities.frequencyMin[frequencyMode];
}

double Generator::getFrequencyMaxFor(uint32_t frequencyMode, uint32_t signalType) const {
  if (!hasFrequencyMode(getFrequencyModes(signalType), frequencyMode) ||
      !hasBit(SignalTypeMask::Frequency, signalType))
    return 0.0;
  // The maximum depends on the mode and the signal type, the minimum on the mode alone.
  return m_capabilities.frequencyMax[frequencyMode][signalType];
}

double Generator::verifyFrequency(double frequency) const {
  const uint32_t t = m_settings.signalType;
  return verifyFrequencyFor(getFrequencyMode(), t, dataLengthOf(t), frequency, widthOf(t));
}

double Generator::verifyFrequencyFor(uint32_t frequencyMode, uint32_t signalType,
                                     uint64_t dataLength, double frequency, double width) const {
  return verifier()->verifyFrequency(frequencyMode, signalType, dataLength, frequency, width);
}

void Generator::setFrequency(double frequency) {
  // The negated comparison refuses zero, negative values and NaN.
  if (!hasFrequency() || !isControllable() || !(frequency > 0))
    return;
  // Stored before the width is verified, since verifyWidth reads the frequency from the settings.
  // A width of 1e-6 takes a thousandth of the period at a frequency of 1000, but all of it at 1e6.
  storeFrequency(finiteAnswer(verifyFrequency(frequency)));
  if (m_settings.signalType == SignalType::Pulse)
    setWidth(m_settings.width);
  // Called directly because setWidth returns early, without this check, when the width did not
  // change.
  verifyEdgeTimes();
  notifyIfEnabled(&AbstractHardwareGenerator::setFrequency);
}

// Writes the entry of the mode in use only. That mode must be a valid index, which setFrequency
// ensures through hasFrequency.
void Generator::storeFrequency(double frequency) {
  m_settings.frequency[m_settings.frequencyMode] = frequency;
}

// ---- Offset, phase, symmetry -----------------------------------------------------

double Generator::getOffset() const {
  return m_settings.signalType < SignalType::None ? m_settings.offset : 0.0;
}

// The plain limit of the instrument; verifyOffset also takes the amplitude and the inversion into
// account.
double Generator::getOffsetMinFor(uint32_t signalType) const {
  return hasSignalType(signalType) ? m_capabilities.offsetMin : 0.0;
}

double Generator::getOffsetMaxFor(uint32_t signalType) const {
  return hasSignalType(signalType) ? m_capabilities.offsetMax : 0.0;
}

double Generator::verifyOffset(double offset) const {
  const uint32_t t = m_settings.signalType;
  // A stored amplitude must not narrow the offset of a type that has none, so it counts as 0.
  return verifyOffsetFor(t, m_settings.outputInvert, offset,
                         hasBit(SignalTypeMask::Amplitude, t) ? m_settings.amplitude : 0.0);
}

double Generator::verifyOffsetFor(uint32_t signalType, bool outputInvert, double offset,
                                  double amplitude) const {
  return verifier()->verifyOffset(signalType, outputInvert, offset, amplitude);
}

void Generator::setOffset(double offset) {
  // Negative offsets are valid, so only NaN is refused here.
  if (m_settings.signalType >= SignalType::None || !isControllable() || std::isnan(offset))
    return;
  m_settings.offset = finiteAnswer(verifyOffset(offset));
  notifyIfEnabled(&AbstractHardwareGenerator::setOffset);
}

double Generator::getPhase() const {
  const uint32_t t = m_settings.signalType;
  return hasBit(m_capabilities.phaseSignalTypes & SignalTypeMask::Phase, t) ? m_settings.phase
                                                                             : 0.0;
}

double Generator::getPhaseMinFor(uint32_t signalType) const {
  return hasSignalType(signalType) &&
                 hasBit(m_capabilities.phaseSignalTypes & SignalTypeMask::Phase, signalType)
             ? m_capabilities.phaseMin
             : 0.0;
}

double Generator::getPhaseMaxFor(uint32_t signalType) const {
  return hasSignalType(signalType) &&
                 hasBit(m_capabilities.phaseSignalTypes & SignalTypeMask::Phase, signalType)
             ? m_capabilities.phaseMax
             : 0.0;
}

double Generator::verifyPhaseFor(uint32_t signalType, double phase) const {
  return verifier()->verifyPhase(signalType, phase);
}

void Generator::setPhase(double phase) {
  const uint32_t t = m_settings.signalType;
  if (!hasBit(m_capabilities.phaseSignalTypes & SignalTypeMask::Phase, t) || !isControllable() ||
      std::isnan(phase))
    return;
  const double verified = finiteAnswer(verifyPhase(phase));
  // Compares the verified value, not the request, so a request that ends at the phase already set
  // does not reach the driver.
  if (is_equal_approx(verified, m_settings.phase))
    return;
  m_settings.phase = verified;
  notifyIfEnabled(&AbstractHardwareGenerator::setPhase);
}

double Generator::getSymmetry() const {
  return m_settings.signalType <= SignalType::Square ? m_settings.symmetry : kNeutralSymmetry;
}

double Generator::getSymmetryMinFor(uint32_t signalType) const {
  // Without an adjustable symmetry the minimum and the maximum are both 0.5, a range of one value.
  return hasSignalType(signalType) && signalType <= SignalType::Square ? m_capabilities.symmetryMin
                                                                       : kNeutralSymmetry;
}

double Generator::getSymmetryMaxFor(uint32_t signalType) const {
  return hasSignalType(signalType) && signalType <= SignalType::Square ? m_capabilities.symmetryMax
                                                                       : kNeutralSymmetry;
}

double Generator::verifySymmetryFor(uint32_t signalType, double symmetry) const {
  return verifier()->verifySymmetry(signalType, symmetry);
}

void Generator::setSymmetry(double symmetry) {
  if (m_settings.signalType > SignalType::Square || !isControllable() || std::isnan(symmetry))
    return;
  const double verified = finiteAnswer(verifySymmetry(symmetry));
  if (is_equal_approx(verified, m_settings.symmetry))
    return;
  m_settings.symmetry = verified;
  verifyEdgeTimes();
  notifyIfEnabled(&AbstractHardwareGenerator::setSymmetry);
}

// ---- Pulse width and edge times ------------------------------------------------------

double Generator::getWidth() const {
  return m_settings.signalType == SignalType::Pulse ? m_settings.width : 0.0;
}

double Generator::getWidthMin() const { return verifyWidth(0.0); }

// The limits are found by verifying an extreme request: 0 for the smallest width, DBL_MAX for the
// largest. They therefore follow the present frequency.
double Generator::getWidthMax() const { return verifyWidth(DBL_MAX); }

double Generator::getWidthMinFor(uint32_t signalType, double frequency) const {
  return verifyWidthFor(signalType, 0.0, frequency);
}

double Generator::getWidthMaxFor(uint32_t signalType, double frequency) const {
  return verifyWidthFor(signalType, DBL_MAX, frequency);
}

double Generator::verifyWidth(double width) const {
  return verifyWidthFor(m_settings.signalType, width, currentFrequency());
}

double Generator::verifyWidthFor(uint32_t signalType, double width, double frequency) const {
  // Tests whether the instrument has pulses at all; the signal type passed in is left to the
  // verifier.
  if (!hasSignalType(SignalType::Pulse))
    return 0.0;
  return verifier()->verifyWidth(signalType, width, frequency);
}

void Generator::setWidth(double width) {
  if (m_settings.signalType != SignalType::Pulse || !isControllable() || std::isnan(width))
    return;
  const double verified = finiteAnswer(verifyWidth(width));
  if (is_equal_approx(verified, m_settings.width))
    return;
  // Must be stored before the edge times are checked, as their limits are computed from it.
  m_settings.width = verified;
  verifyEdgeTimes();
  notifyIfEnabled(&AbstractHardwareGenerator::setWidth);
}

double Generator::getLeadingEdgeTime() const {
  return hasEdgeTimes(m_settings.signalType) ? m_settings.leadingEdgeTime : 0.0;
}

double Generator::getLeadingEdgeTimeMax() const { return verifyLeadingEdgeTime(DBL_MAX); }

// The trailing edge is taken as fixed, so the largest leading edge, which getLeadingEdgeTimeMax
// asks for through here, changes with it.
double Generator::verifyLeadingEdgeTime(double time) const {
  const uint32_t t = m_settings.signalType;
  return verifyLeadingEdgeTimeFor(t, time, currentFrequency(), symmetryOf(t), widthOf(t),
                                  m_settings.trailingEdgeTime);
}

double Generator::verifyLeadingEdgeTimeFor(uint32_t signalType, double time, double frequency,
                                           double symmetry, double width,
                                           double trailingEdgeTime) const {
  if (!hasEdgeTimes(signalType) || !hasSignalType(signalType))
    return 0.0;
  return verifier()->verifyLeadingEdgeTime(signalType, time, frequency, symmetry, width,
                                           trailingEdgeTime);
}

void Generator::setLeadingEdgeTime(double time) {
  if (!hasEdgeTimes(m_settings.signalType) || !isControllable() || std::isnan(time))
    return;
  const double verified = finiteAnswer(verifyLeadingEdgeTime(time));
  if (is_equal_approx(verified, m_settings.leadingEdgeTime))
    return;
  m_settings.leadingEdgeTime = verified;
  notifyIfEnabled(&AbstractHardwareGenerator::setLeadingEdgeTime);
}

double Generator::getTrailingEdgeTime() const {
  return hasEdgeTimes(m_settings.signalType) ? m_settings.trailingEdgeTime : 0.0;
}

double Generator::getTrailingEdgeTimeMax() const { return verifyTrailingEdgeTime(DBL_MAX); }

// The counterpart of verifyLeadingEdgeTime, with the leading edge taken as fixed.
double Generator::verifyTrailingEdgeTime(double time) const {
  const uint32_t t = m_settings.signalType;
  return verifyTrailingEdgeTimeFor(t, time, currentFrequency(), symmetryOf(t), widthOf(t),
                                   m_settings.leadingEdgeTime);
}

double Generator::verifyTrailingEdgeTimeFor(uint32_t signalType, double time, double frequency,
                                            double symmetry, double width,
                                            double leadingEdgeTime) const {
  if (!hasEdgeTimes(signalType) || !hasSignalType(signalType))
    return 0.0;
  return verifier()->verifyTrailingEdgeTime(signalType, time, frequency, symmetry, width,
                                            leadingEdgeTime);
}

void Generator::setTrailingEdgeTime(double time) {
  if (!hasEdgeTimes(m_settings.signalType) || !isControllable() || std::isnan(time))
    return;
  const double verified = finiteAnswer(verifyTrailingEdgeTime(time));
  if (is_equal_approx(verified, m_settings.trailingEdgeTime))
    return;
  m_settings.trailingEdgeTime = verified;
  notifyIfEnabled(&AbstractHardwareGenerator::setTrailingEdgeTime);
}

// Shrinks both edges in proportion when together they no longer fit the pulse. With edges of 6 and
// 2 and room for 4, the scale is 4 / 8 = 0.5 and they become 3 and 1.
void Generator::verifyEdgeTimes() {
  const uint32_t t = m_settings.signalType;
  if (t != SignalType::Pulse || !hasEdgeTimes(t))
    return;
  const double sum = m_settings.leadingEdgeTime + m_settings.trailingEdgeTime;
  const std::shared_ptr<AbstractHardwareGeneratorVerify> verify = verifier();
  const double frequency = currentFrequency();
  const double symmetry = symmetryOf(t);
  // Asking for one edge with the other at 0 gives the whole time available to edges.
  const double maxLeading = finiteAnswer(
      verify->verifyLeadingEdgeTime(t, DBL_MAX, frequency, symmetry, m_settings.width, 0.0));
  const double maxTrailing = finiteAnswer(
      verify->verifyTrailingEdgeTime(t, DBL_MAX, frequency, symmetry, m_settings.width, 0.0));
  const double fits = std::max(maxLeading, maxTrailing);
  // A sum of 0 has nothing to shrink and would be a division by zero below.
  if (!(sum > 0) || !(sum > fits))
    return;
  const double scale = fits / sum;
  // Both are scaled before either setter runs, because each setter verifies its edge against the
  // other; an unscaled trailing edge would cut the leading one too far. When the scaled values
  // verify unchanged the setters send nothing, and the driver gets them with the notification of
  // the method that called this one.
  m_settings.leadingEdgeTime *= scale;
  m_settings.trailingEdgeTime *= scale;
  setLeadingEdgeTime(m_settings.leadingEdgeTime);
  setTrailingEdgeTime(m_settings.trailingEdgeTime);
}

// ---- Data length ----------------------------------------------------------------------

uint64_t Generator::getDataLength() const {
  // The stored length is kept while a signal type without data is selected, but reported as 0.
  return hasSignalType(m_settings.signalType) && hasBit(SignalTypeMask::Data, m_settings.signalType)
             ? m_settings.dataLength
             : 0;
}

uint64_t Generator::getDataLengthMinFor(uint32_t signalType) const {
  return hasSignalType(signalType) && hasBit(SignalTypeMask::Data, signalType)
             ? m_capabilities.dataLengthMin
             : 0;
}

uint64_t Generator::getDataLengthMaxFor(uint32_t signalType) const {
  return hasSignalType(signalType) && hasBit(SignalTypeMask::Data, signalType)
             ? m_capabilities.dataLengthMax
             : 0;
}

uint64_t Generator::verifyDataLengthFor(uint64_t length, uint32_t signalType) const {
  return verifier()->verifyDataLength(length, signalType);
}

// ---- Bursts ---------------------------------------------------------------------------

bool Generator::hasBurstCountFor(uint32_t mode) const {
  // Looks at the modes of the instrument as a whole, not at those allowed for the present signal
  // type.
  return mode == GeneratorMode::BurstCount && hasBit(m_capabilities.modes, mode) &&
         m_capabilities.burstCountMax != 0;
}

uint64_t Generator::getBurstCount() const { return hasBurstCount() ? m_settings.burstCount : 0; }

uint64_t Generator::getBurstCountMax() const {
  return hasBurstCount() ? m_capabilities.burstCountMax : 0;
}

void Generator::setBurstCount(uint64_t count) {
  if (!hasBurstCount())
    return;
  // Keeps the count between 1 and the maximum: with a maximum of 100, 0 becomes 1 and 250 becomes
  // 100. hasBurstCount has made sure that the maximum is not 0.
  m_settings.burstCount = std::min(m_capabilities.burstCountMax, std::max<uint64_t>(count, 1));
}

bool Generator::hasBurstSampleCountFor(uint32_t mode) const {
  return (mode == 8 || mode == 9) && hasBit(m_capabilities.modes, mode) &&
         m_capabilities.burstSampleCountMax != 0;
}

uint64_t Generator::getBurstSampleCount() const {
  return hasBurstSampleCount() ? m_settings.burstSampleCount : 0;
}

uint64_t Generator::getBurstSampleCountMin() const {
  return hasBurstSampleCount() ? m_capabilities.burstSampleCountMin : 0;
}

uint64_t Generator::getBurstSampleCountMax() const {
  return hasBurstSampleCount() ? m_capabilities.burstSampleCountMax : 0;
}

void Generator::setBurstSampleCount(uint64_t count) {
  if (!hasBurstSampleCount())
    return;
  // With limits of 64 and 1000, a count of 10 becomes 64 and 5000 becomes 1000.
  m_settings.burstSampleCount = std::min(
      std::max(count, m_capabilities.burstSampleCountMin), m_capabilities.burstSampleCountMax);
}

bool Generator::hasBurstSegmentCount() const {
  return hasBurstSegmentCountFor(m_settings.mode, m_settings.signalType, getFrequencyMode());
}

bool Generator::hasBurstSegmentCountFor(uint32_t mode, uint32_t signalType,
                                        uint32_t frequencyMode) const {
  // Stricter than the sample count: the mode must be allowed for this signal type and frequency
  // mode, not merely known to the instrument.
  return (mode == 10 || mode == 11) &&
         hasBit(getModesForContext(signalType, frequencyMode), mode) &&
         m_capabilities.burstSampleCountMax != 0;
}

uint64_t Generator::getBurstSegmentCount() const {
  return hasBurstSegmentCount() ? m_settings.burstSegmentCount : 0;
}

uint64_t Generator::getBurstSegmentCountMinFor(uint32_t mode) const {
  // No signal type is given here, so the mode is checked against the instrument's modes only.
  return (mode == 10 || mode == 11) && hasBit(m_capabilities.modes, mode) &&
                 m_capabilities.burstSampleCountMax != 0
             ? 1
             : 0;
}

// There is no fixed maximum; the verifier derives it from the present signal type, frequency mode,
// data length and frequency.
uint64_t Generator::getBurstSegmentCountMax() const { return verifyBurstSegmentCount(kLargestCount); }

uint64_t Generator::getBurstSegmentCountMaxFor(uint32_t mode, uint32_t signalType,
                                               uint32_t frequencyMode, uint64_t dataLength,
                                               double frequency) const {
  return verifyBurstSegmentCountFor(kLargestCount, mode, signalType, frequencyMode, dataLength,
                                    frequency);
}

uint64_t Generator::verifyBurstSegmentCount(uint64_t count) const {
  const uint32_t t = m_settings.signalType;
  return verifyBurstSegmentCountFor(count, m_settings.mode, t, getFrequencyMode(), dataLengthOf(t),
                                    currentFrequency());
}

uint64_t Generator::verifyBurstSegmentCountFor(uint64_t count, uint32_t mode, uint32_t signalType,
                                               uint32_t frequencyMode, uint64_t dataLength,
                                               double frequency) const {
  // Answered before the verifier is fetched, so asking about a mode without segments cannot fail
  // for lack of one.
  if (!hasBurstSegmentCountFor(mode, signalType, frequencyMode))
    return 0;
  return verifier()->verifyBurstSegmentCount(count, signalType, frequencyMode, dataLength,
                                             frequency);
}

void Generator::setBurstSegmentCount(uint64_t count) {
  if (!hasBurstSegmentCount())
    return;
  // The limit depends on the signal type, frequency mode, data length and frequency at this
  // moment, so those are to be set first.
  m_settings.burstSegmentCount = verifyBurstSegmentCount(count);
}

}  // namespace Zorvan
