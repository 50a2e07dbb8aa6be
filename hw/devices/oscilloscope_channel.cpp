/*
 * Answers questions about one oscilloscope channel and changes its share of the instrument's
 * settings. The channel works on a settings record and a capabilities record that it only points
 * to, asks the owner for measure mode, resolution and sample rate, and leaves limit checks to the
 * owner's verification object. Trigger levels are stored as fractions of the range span, so range,
 * coupling, level mode and levels are tied together: a range change rescales the levels, and a
 * level change can raise the range while auto ranging. Unusable requests are mostly dropped
 * without an error. Settings are only stored for a later start, except the earth lock ones, which
 * go straight to the driver.
 */
#include "devices/oscilloscope_channel.h"

#include "devices/oscilloscope.h"
#include "core/bit_mask.h"
#include "devices/set_value_status.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace Zorvan {

namespace {

// The share of the range that the trigger points may use.
constexpr double kTriggerRangeShare = 0.95;

// Number of trigger levels per trigger kind, indexed by the kind; kinds 2, 3, 5, 6 and 9 to 12
// work with two. An index must be checked against TriggerKind::Count first, as levelCount does.
constexpr std::array<uint32_t, TriggerKind::Count> kLevelCounts{1, 1, 2, 2, 1, 2, 2, 1,
                                                                1, 2, 2, 2, 2, 1, 1};
// Number of hysteresis values the accessors accept per trigger kind; kinds 2, 3 and 9 take none.
constexpr std::array<uint32_t, TriggerKind::Count> kHysteresisCounts{1, 1, 0, 0, 1, 2, 2, 1,
                                                                     1, 0, 1, 1, 2, 1, 1};
// Number of times per trigger condition: none needs no time, shorter and longer than need one,
// inside and outside need two as the bounds of a window.
constexpr std::array<uint32_t, TriggerCondition::Count> kTimeCounts{0, 1, 1, 2, 2};

// getRangesEx hands this out by reference, so it must have static lifetime; a local empty vector
// would dangle.
const std::vector<double> kNoRanges;

// A kind outside the table counts as having no levels, which keeps the lookup within bounds.
uint32_t levelCount(uint32_t kind) { return kind < TriggerKind::Count ? kLevelCounts[kind] : 0; }

bool isTwoLevelKind(uint32_t kind) { return levelCount(kind) == 2; }

// Couplings 0 and 1 share their ranges, as do 2 and 3; any other coupling
// is a group of its own.
uint32_t couplingGroup(uint32_t coupling) {
  return coupling <= 1 ? 0 : coupling <= 3 ? 1 : coupling;
}

}  // namespace

// The channel stores pointers to the owner, the capabilities and the settings, so all three must
// outlive it and must not move. The at() calls throw std::out_of_range when the initial coupling
// or range index does not exist.
OscilloscopeChannel::OscilloscopeChannel(Oscilloscope& owner, uint16_t index,
                                         const ChannelCapabilities& capabilities,
                                         ChannelSettings& settings)
    : AbstractChannel(index), m_owner(&owner), m_capabilities(&capabilities),
      m_settings(&settings),
      levelRange(capabilities.ranges.at(settings.coupling).at(settings.rangeIndex)) {}

bool OscilloscopeChannel::isBlockMode() const { return m_owner->isBlockMode(); }

// The plain form answers for the present settings; the Ex form answers for settings the caller is
// only considering. The same pairing is used for the enable and trigger queries below.
bool OscilloscopeChannel::isAvailable() const {
  return isAvailableEx(m_owner->getMeasureMode(), m_owner->getResolution(),
                       m_owner->getEnabledChannels(), m_owner->getSampleRate());
}

bool OscilloscopeChannel::isAvailableEx(uint32_t measureMode, uint8_t resolution,
                                        const std::vector<bool>& enabledChannels,
                                        double sampleRate) const {
  return m_owner->getVerify().isChannelAvailable(getIndex(), measureMode, resolution,
                                                  enabledChannels, sampleRate);
}

bool OscilloscopeChannel::canBeEnabled() const {
  return canBeEnabledEx(m_owner->getMeasureMode(), m_owner->getResolution(),
                        m_owner->getEnabledChannels(), m_owner->getSampleRate());
}

bool OscilloscopeChannel::canBeEnabledEx(uint32_t measureMode, uint8_t resolution,
                                         const std::vector<bool>& enabledChannels,
                                         double sampleRate) const {
  return m_owner->getVerify().canChannelBeEnabled(getIndex(), measureMode, resolution,
                                                   enabledChannels, sampleRate);
}

// Can throw: when the record length or sample rate cannot be held with the new set of channels,
// the owner undoes the change and lets the refusal through. A channel that may not be enabled is
// skipped without an error.
void OscilloscopeChannel::setEnabled(bool enabled) {
  if (enabled == m_settings->enabled)
    return;
  if (enabled && !canBeEnabled())
    return;
  // The flag is written inside the callback, not before it, so that the owner can do the change
  // and its undoing around the new verification.
  m_owner->reapplyAcquisitionSettings([&] { m_settings->enabled = enabled; });
}

// Within a coupling group the channel keeps its range value; a move to another group selects the
// largest range of the new coupling.
void OscilloscopeChannel::setCoupling(uint32_t coupling) {
  if (coupling >= kCouplingCount || !hasBit(m_capabilities->couplings, coupling) ||
      coupling == m_settings->coupling)
    return;
  const uint32_t previous = m_settings->coupling;
  // Has to be read before the coupling is replaced, because getRange looks the index up in the
  // list of the present coupling.
  const double range = getRange();
  m_settings->coupling = coupling;
  const std::vector<double>& ranges = getRanges();
  const double target = couplingGroup(previous) == couplingGroup(coupling)
                            ? range
                            : (ranges.empty() ? 0.0 : ranges.back());
  if (target > 0)
    setRangeIndex(rangeIndexFor(target));
}

double OscilloscopeChannel::getBandwidth() const {
  const std::vector<double>& bandwidths = m_capabilities->bandwidths;
  return m_settings->bandwidthIndex < bandwidths.size() ? bandwidths[m_settings->bandwidthIndex]
                                                         : 0.0;
}

// Picks the nearest bandwidth the channel has; requests beyond either end take that end. The list
// must be ascending for the search to work.
void OscilloscopeChannel::setBandwidth(double bandwidth) {
  const std::vector<double>& bandwidths = m_capabilities->bandwidths;
  // Written as a negated comparison so that NaN is turned away together with zero and negative
  // values.
  if (!(bandwidth > 0) || bandwidths.empty())
    return;
  if (bandwidth <= bandwidths.front()) {
    m_settings->bandwidthIndex = 0;
  } else if (bandwidth >= bandwidths.back()) {
    m_settings->bandwidthIndex = bandwidths.size() - 1;
  } else {
    // The two branches above leave only values strictly between the ends, so k is at least 1 and k
    // - 1 is a valid index. With bandwidths 20 and 100, a request for 50 finds k = 1, lies below
    // the midpoint 60 and selects 20; a request for 60 selects 100.
    const auto k = static_cast<uint64_t>(
        std::lower_bound(bandwidths.begin(), bandwidths.end(), bandwidth) - bandwidths.begin());
    // Exactly midway selects the higher bandwidth.
    m_settings->bandwidthIndex =
        bandwidth < (bandwidths[k - 1] + bandwidths[k]) / 2 ? k - 1 : k;
  }
}

// A coupling the channel lacks gives an empty list, so callers must test for empty before using
// front or back.
const std::vector<double>& OscilloscopeChannel::getRangesEx(uint32_t coupling) const {
  if (coupling >= kCouplingCount || !hasBit(m_capabilities->couplings, coupling))
    return kNoRanges;
  return m_capabilities->ranges[coupling];
}

double OscilloscopeChannel::getRange() const {
  if (m_settings->coupling >= kCouplingCount)
    return 0.0;
  const std::vector<double>& ranges = m_capabilities->ranges[m_settings->coupling];
  return m_settings->rangeIndex < ranges.size() ? ranges[m_settings->rangeIndex] : 0.0;
}

// Index of the smallest range that holds the value, or of the largest range when none does. With
// ranges 0.2, 0.4 and 0.8, the value 0.3 gives 1 and the value 5 gives 2. An empty list returns
// the present index, which setRangeIndex then treats as no change.
uint64_t OscilloscopeChannel::rangeIndexFor(double value) const {
  const std::vector<double>& ranges = getRanges();
  if (ranges.empty())
    return m_settings->rangeIndex;
  const auto found = std::find_if(ranges.begin(), ranges.end(),
                                  [value](double range) { return range >= value; });
  return found == ranges.end() ? ranges.size() - 1
                               : static_cast<uint64_t>(found - ranges.begin());
}

void OscilloscopeChannel::setRange(double range) {
  if (!(range > 0))
    return;
  // Choosing a range by hand ends auto ranging.
  if (isBlockMode())
    autoRanging = false;
  // The index setter leaves the auto ranging flag alone, which lets the automatic range steps use
  // it without switching themselves off.
  setRangeIndex(rangeIndexFor(range));
}

// Stores the new range and, in absolute level mode, converts the level fractions so that each
// level keeps its value in the channel's unit. It does not call autoRangeForTrigger, which itself
// calls this method.
void OscilloscopeChannel::setRangeIndex(uint64_t index) {
  const std::vector<double>& ranges = getRanges();
  if (index == m_settings->rangeIndex || index >= ranges.size())
    return;
  m_settings->rangeIndex = index;
  const double range = ranges[index];
  const double previous = levelRange;
  // Bipolar example: on range 1 the fraction 0.75 means 0.5. Going to range 2 gives (0.75 - 0.5) *
  // 1 / 2 + 0.5 = 0.625, and levelValue turns that back into (2 * 0.625 - 1) * 2 = 0.5. Unipolar
  // fractions start at zero, so they scale without the 0.5 offset. In relative mode the fractions
  // stay and the levels move with the range.
  if (levelMode == TriggerLevelMode::Absolute && !is_equal_approx(previous, range)) {
    auto& levels = m_settings->triggerLevels;
    for (SharedValue<double>& level : levels) {
      level = m_settings->coupling == kUnipolarCoupling
                  ? level * previous / range
                  : (level - 0.5) * previous / range + 0.5;
    }
    // A smaller range can push a level past its edge: 0.875 on range 2 means 1.5 and becomes 1.25
    // on range 1, which is clamped to 1. The second level is clamped only for kinds that use it.
    const uint32_t kind = m_settings->triggerKind;
    if (isBlockMode() && m_capabilities->triggerKinds != 0 && kind != TriggerKind::None) {
      levels[0] = std::clamp(levels[0].load(), 0.0, 1.0);
      if (isTwoLevelKind(kind))
        levels[1] = std::clamp(levels[1].load(), 0.0, 1.0);
    }
  }
  // Updated in relative mode too, so that a later switch to absolute mode rescales from the range
  // last selected here and not from an older one.
  levelRange = range;
}

// Full width from the lowest to the highest value, the base for hysteresis fractions: a bipolar
// range 2 spans 4, a unipolar one spans 2.
double OscilloscopeChannel::getRangeSpan() const {
  const double range = getRange();
  return m_settings->coupling == kUnipolarCoupling ? range : 2 * range;
}

// The flag survives a change to stream mode but counts only in block mode.
bool OscilloscopeChannel::getAutoRanging() const { return autoRanging && isBlockMode(); }

void OscilloscopeChannel::setAutoRanging(bool on) {
  if (isBlockMode())
    autoRanging = on;
}

int64_t OscilloscopeChannel::getDataRawValueMin() const {
  return m_owner->getOscilloscopeHardware().getDataRawValueMin(getIndex());
}

int64_t OscilloscopeChannel::getDataRawValueZero() const {
  return m_owner->getOscilloscopeHardware().getDataRawValueZero(getIndex());
}

int64_t OscilloscopeChannel::getDataRawValueMax() const {
  return m_owner->getOscilloscopeHardware().getDataRawValueMax(getIndex());
}

uint32_t OscilloscopeChannel::getDataRawType() const {
  return static_cast<uint32_t>(m_owner->getOscilloscopeHardware().getDataRawType(getIndex()));
}

bool OscilloscopeChannel::isRangeMaxReachable() const {
  return m_owner->getOscilloscopeHardware().isRangeMaxReachable(getIndex());
}

// True only in block mode, so the trigger getters built on it report no trigger in stream mode
// although the stored settings remain.
bool OscilloscopeChannel::hasTrigger() const {
  return isBlockMode() && m_capabilities->triggerKinds != 0;
}

bool OscilloscopeChannel::hasTriggerEx(uint32_t measureMode) const {
  return measureMode == MeasureMode::Block && m_capabilities->triggerKinds != 0;
}

uint64_t OscilloscopeChannel::getTriggerKinds() const {
  return isBlockMode() ? m_capabilities->triggerKinds : 0;
}

uint64_t OscilloscopeChannel::getTriggerKindsEx(uint32_t measureMode) const {
  return measureMode == MeasureMode::Block ? m_capabilities->triggerKinds : 0;
}

bool OscilloscopeChannel::isTriggerAvailable() const {
  return isTriggerAvailableEx(m_owner->getMeasureMode(), m_owner->getResolution(),
                              m_owner->getEnabledChannels(),
                              m_owner->getTriggerEnabledChannels(), m_owner->getSampleRate());
}

bool OscilloscopeChannel::isTriggerAvailableEx(uint32_t measureMode, uint8_t resolution,
                                               const std::vector<bool>& enabledChannels,
                                               const std::vector<bool>& triggerEnabledChannels,
                                               double sampleRate) const {
  return m_owner->getVerify().isChannelTriggerAvailable(
      getIndex(), measureMode, resolution, enabledChannels, triggerEnabledChannels, sampleRate);
}

bool OscilloscopeChannel::isTriggered() const {
  return m_owner->getOscilloscopeHardware().isChannelTriggered(getIndex());
}

bool OscilloscopeChannel::getTriggerEnabled() const {
  return hasTrigger() && m_settings->triggerEnabled;
}

// The flag is stored before the range is checked, because autoRangeForTrigger does nothing for a
// disabled trigger.
void OscilloscopeChannel::setTriggerEnabled(bool enabled) {
  if (!hasTrigger() || !isTriggerAvailable())
    return;
  m_settings->triggerEnabled = enabled;
  autoRangeForTrigger();
}

// Only ever switches the trigger off. A trigger lost this way does not come back by itself when
// the settings allow it again, and outside block mode the stored flag is left as it is.
void OscilloscopeChannel::revalidateTrigger() {
  if (hasTrigger() && !isTriggerAvailable())
    m_settings->triggerEnabled = false;
}

uint32_t OscilloscopeChannel::getTriggerKind() const {
  return hasTrigger() ? m_settings->triggerKind : TriggerKind::None;
}

// Guards the per-kind tables: a stored kind at or beyond the count must not be used as an index.
bool OscilloscopeChannel::hasKind() const {
  return m_settings->triggerKind < TriggerKind::Count;
}

// The order matters: the new kind decides the required range and the allowed conditions, and kind
// and condition together decide how many times exist and what limits they have.
void OscilloscopeChannel::setTriggerKind(uint32_t kind) {
  if (kind >= TriggerKind::Count || !hasBit(getTriggerKinds(), kind) || kind == getTriggerKind())
    return;
  m_settings->triggerKind = kind;
  autoRangeForTrigger();
  fixTriggerCondition();
  const uint32_t condition = m_settings->triggerCondition;
  // Condition 0 has no times. The bit test also skips the times when the new kind allows no
  // condition at all, as fixTriggerCondition then leaves the old one stored.
  if (condition >= 1 && condition < TriggerCondition::Count &&
      hasBit(getTriggerConditions(), condition)) {
    for (uint32_t j = 0; j < kTimeCounts[condition]; ++j)
      setTriggerTime(j, m_settings->triggerTimes[j]);
  }
}

// The stored fractions do not change with the mode; only their reading and writing as values or as
// fractions does.
void OscilloscopeChannel::setTriggerLevelMode(uint32_t mode) {
  if (hasBit(getTriggerLevelModes(), mode))
    levelMode = mode;
}

uint32_t OscilloscopeChannel::getTriggerLevelCount() const {
  return hasTrigger() && hasKind() ? levelCount(m_settings->triggerKind) : 0;
}

double OscilloscopeChannel::levelValue(double fraction) const {
  const double range = getRange();
  return m_settings->coupling == kUnipolarCoupling ? fraction * range
                                                   : (2 * fraction - 1) * range;
}

double OscilloscopeChannel::getTriggerLevel(uint32_t index) const {
  if (index >= getTriggerLevelCount())
    return 0.0;
  const double fraction = m_settings->triggerLevels[index];
  return levelMode == TriggerLevelMode::Absolute ? levelValue(fraction) : fraction;
}

// Bipolar absolute levels are limited symmetrically; relative levels and unipolar ranges begin at
// 0.
double OscilloscopeChannel::getTriggerLevelMin() const {
  if (!hasTrigger() || levelMode != TriggerLevelMode::Absolute ||
      m_settings->coupling == kUnipolarCoupling)
    return 0.0;
  return -getTriggerLevelMax();
}

double OscilloscopeChannel::getTriggerLevelMax() const {
  if (!hasTrigger())
    return 0.0;
  if (levelMode != TriggerLevelMode::Absolute)
    return 1.0;
  // While auto ranging, a level may ask for any range the channel has.
  const std::vector<double>& ranges = getRanges();
  return autoRanging && !ranges.empty() ? ranges.back() : getRange();
}

void OscilloscopeChannel::setTriggerLevel(uint32_t index, double level) {
  // A NaN level would pass the clamp and never be crossed.
  if (index >= getTriggerLevelCount() || std::isnan(level))
    return;
  SharedValue<double>& fraction = m_settings->triggerLevels[index];
  if (levelMode == TriggerLevelMode::Absolute) {
    // The limit can lie beyond the present range while auto ranging, so the fraction may exceed 1
    // for a moment. With an enabled trigger of kind 0, no hysteresis and ranges 1, 2 and 4,
    // setting 3 on range 1 stores (3 + 1) / 2 = 2. The last call then needs 3 / 0.95, about 3.16,
    // picks range 4 and rescales the fraction to 0.875, which again means 3.
    const double value = std::clamp(level, getTriggerLevelMin(), getTriggerLevelMax());
    const double range = getRange();
    fraction = m_settings->coupling == kUnipolarCoupling ? value / range
                                                         : (value + range) / (2 * range);
  } else {
    fraction = std::clamp(level, 0.0, 1.0);
  }
  autoRangeForTrigger();
}

uint32_t OscilloscopeChannel::getTriggerHysteresisCount() const {
  return hasTrigger() && hasKind() ? kHysteresisCounts[m_settings->triggerKind] : 0;
}

double OscilloscopeChannel::getTriggerHysteresis(uint32_t index) const {
  return index < getTriggerHysteresisCount() ? m_settings->triggerHysteresis[index] : 0.0;
}

void OscilloscopeChannel::setTriggerHysteresis(uint32_t index, double hysteresis) {
  if (index >= getTriggerHysteresisCount() || std::isnan(hysteresis))
    return;
  // Stored as a fraction of the whole span in either level mode, unlike the levels, which follow
  // the mode.
  m_settings->triggerHysteresis[index] = std::clamp(hysteresis, 0.0, 1.0);
  autoRangeForTrigger();
}

// Smallest range that keeps the trigger points within 95 percent of it. Returns 0 when the trigger
// makes no demand, which callers take as no lower limit on the range. The measurement's auto
// ranging uses it to avoid stepping below what the trigger needs.
double OscilloscopeChannel::getRequiredRangeForTrigger() const {
  if (!isBlockMode() || !autoRanging || m_capabilities->triggerKinds == 0 ||
      !m_settings->triggerEnabled || levelMode != TriggerLevelMode::Absolute || !hasKind())
    return 0.0;
  // Both levels are converted whatever the kind; the switch below picks the ones that matter.
  const double l0 = levelValue(m_settings->triggerLevels[0]);
  const double l1 = levelValue(m_settings->triggerLevels[1]);
  const double span = getRangeSpan();
  const double h0 = m_settings->triggerHysteresis[0] * span;
  const double h1 = m_settings->triggerHysteresis[1] * span;
  std::array<double, 2> points{};
  // The hysteresis lies below the level for the first group and above it for the second. On
  // bipolar range 2 with fraction 0.75 and hysteresis 0.1, the level is 1 and the hysteresis 0.4:
  // kind 0 gives points 1 and 0.6 and needs 1 / 0.95, about 1.05, while kind 1 gives 1 and 1.4 and
  // needs about 1.47.
  switch (m_settings->triggerKind) {
  case 0:
  case 8:
  case 13:
    points = {l0, l0 - h0};
    break;
  case 1:
  case 7:
  case 14:
    points = {l0, l0 + h0};
    break;
  case 4:
    points = {l0 + h0, l0 - h1};
    break;
  case 5:
    // The upper level carries its hysteresis above it, the lower below.
    points = l0 > l1 ? std::array<double, 2>{l0 + h0, l1 - h1}
                     : std::array<double, 2>{l1 + h1, l0 - h0};
    break;
  default:
    points = {l0, l1};
    break;
  }
  // The point farthest from zero decides, as a bipolar range reaches equally far both ways.
  return std::max(std::fabs(points[0]), std::fabs(points[1])) / kTriggerRangeShare;
}

// Raises the range when the trigger points no longer fit. Setters call it after storing their
// value, since the need is worked out from the stored settings. When even the largest range is too
// small, rangeIndexFor settles for that one.
void OscilloscopeChannel::autoRangeForTrigger() {
  if (levelMode != TriggerLevelMode::Absolute || !isBlockMode() || !autoRanging ||
      m_capabilities->triggerKinds == 0 || !m_settings->triggerEnabled)
    return;
  const double need = getRequiredRangeForTrigger();
  // Never shrinks the range: that is the measurement's auto ranging's job.
  if (!(need > 0) || need <= getRange())
    return;
  setRangeIndex(rangeIndexFor(need));
}

uint32_t OscilloscopeChannel::getTriggerConditions() const {
  return getTriggerConditionsEx(isBlockMode() ? MeasureMode::Block : MeasureMode::Stream,
                                m_settings->triggerKind);
}

// The kind is checked against both the count and the channel's own kinds before it indexes the
// table; stream mode allows no conditions.
uint32_t OscilloscopeChannel::getTriggerConditionsEx(uint32_t measureMode, uint32_t kind) const {
  if (measureMode != MeasureMode::Block || kind >= TriggerKind::Count ||
      !hasBit(m_capabilities->triggerKinds, kind))
    return 0;
  return m_capabilities->triggerConditions[kind];
}

uint32_t OscilloscopeChannel::getTriggerCondition() const {
  return getTriggerConditions() != 0 ? m_settings->triggerCondition : TriggerCondition::None;
}

void OscilloscopeChannel::setTriggerCondition(uint32_t condition) {
  if (condition < TriggerCondition::Count && hasBit(getTriggerConditions(), condition))
    m_settings->triggerCondition = condition;
}

// Replaces a condition the present kind does not allow by the lowest one it does: allowed bits 1
// and 2 with stored condition 4 give condition 1.
void OscilloscopeChannel::fixTriggerCondition() {
  // The mask drops bits beyond the known conditions, so the bit position found below is always a
  // valid condition.
  const uint32_t conditions =
      getTriggerConditions() & ((uint32_t{1} << TriggerCondition::Count) - 1);
  // Zero has to be caught here, because countr_zero would return 32, which is no condition.
  if (conditions == 0 || hasBit(conditions, m_settings->triggerCondition))
    return;
  m_settings->triggerCondition = static_cast<uint32_t>(std::countr_zero(conditions));
}

uint32_t OscilloscopeChannel::getTriggerTimeCount() const {
  return getTriggerTimeCountEx(isBlockMode() ? MeasureMode::Block : MeasureMode::Stream,
                               m_settings->triggerKind, m_settings->triggerCondition);
}

// Checks the condition against the kind and mode as well as the table, so a time index below this
// count belongs to a condition that is allowed.
uint32_t OscilloscopeChannel::getTriggerTimeCountEx(uint32_t measureMode, uint32_t kind,
                                                    uint32_t condition) const {
  if (condition >= TriggerCondition::Count ||
      !hasBit(getTriggerConditionsEx(measureMode, kind), condition))
    return 0;
  return kTimeCounts[condition];
}

double OscilloscopeChannel::getTriggerTime(uint32_t index) const {
  return index < getTriggerTimeCount() ? m_settings->triggerTimes[index] : 0.0;
}

// Stores what the verification object returns, which may differ from the time requested. An index
// the present condition does not use leaves the stored time alone.
void OscilloscopeChannel::setTriggerTime(uint32_t index, double time) {
  if (index < getTriggerTimeCount())
    m_settings->triggerTimes[index] = verifyTriggerTime(index, time);
}

double OscilloscopeChannel::verifyTriggerTime(uint32_t index, double time) const {
  return verifyTriggerTimeEx(index, m_owner->getMeasureMode(), getTriggerKind(),
                             getTriggerCondition(), time, m_owner->getSampleRate());
}

double OscilloscopeChannel::verifyTriggerTimeEx(uint32_t index, uint32_t measureMode,
                                                uint32_t kind, uint32_t condition, double time,
                                                double sampleRate) const {
  if (index >= getTriggerTimeCountEx(measureMode, kind, condition))
    return 0.0;
  return m_owner->getVerify().verifyTriggerTime(getIndex(), index, measureMode, kind, condition,
                                                 time, sampleRate);
}

// Verification of a time depends on the sample rate, so times stored earlier can need adjusting
// after the rate changes. Each stored time is passed through the setter again.
void OscilloscopeChannel::reverifyTriggerTimes() {
  const uint32_t condition = m_settings->triggerCondition;
  if (condition < 1)
    return;
  const uint32_t count = getTriggerTimeCount();
  for (uint32_t j = 0; j < count; ++j)
    setTriggerTime(j, m_settings->triggerTimes[j]);
}

bool OscilloscopeChannel::getEarthLockEnabled() const {
  return hasEarthLock() && m_settings->earthLockEnabled;
}

// Reaches the driver at once instead of waiting for a start, hence the refusal while a measurement
// runs. The setting is stored only when the driver accepts, so it keeps matching what the driver
// last took.
void OscilloscopeChannel::setEarthLockEnabled(bool enabled) {
  if (!hasEarthLock() || enabled == m_settings->earthLockEnabled || m_owner->isRunning())
    return;
  if (m_owner->getOscilloscopeHardware().setEarthLockEnabled(getIndex(), enabled))
    m_settings->earthLockEnabled = enabled;
}

double OscilloscopeChannel::getEarthLockThresholdMin() const {
  return hasEarthLock() ? m_capabilities->earthLockThresholdMin : 0.0;
}

double OscilloscopeChannel::getEarthLockThresholdMax() const {
  return hasEarthLock() ? m_capabilities->earthLockThresholdMax : 0.0;
}

double OscilloscopeChannel::getEarthLockThreshold() const {
  return hasEarthLock() ? m_settings->earthLockThreshold : 0.0;
}

double OscilloscopeChannel::verifyEarthLockThreshold(double threshold) const {
  return hasEarthLock() ? m_owner->getVerify().verifyEarthLockThreshold(getIndex(), threshold)
                        : 0.0;
}

void OscilloscopeChannel::setEarthLockThreshold(double threshold) {
  if (!hasEarthLock())
    return;
  // Verified first so that the comparison uses the value the instrument would hold; a request that
  // comes out at the present threshold causes no driver call.
  const double verified = verifyEarthLockThreshold(threshold);
  if (is_equal_approx(verified, m_settings->earthLockThreshold) || m_owner->isRunning())
    return;
  if (m_owner->getOscilloscopeHardware().setEarthLockThreshold(getIndex(), verified))
    m_settings->earthLockThreshold = verified;
}

}  // namespace Zorvan
