#pragma once

#include "core/data_raw_type.h"
#include "devices/abstract_channel.h"
#include "devices/oscilloscope_capabilities.h"
#include "devices/oscilloscope_settings.h"

#include <cstdint>
#include <vector>

namespace Zorvan {

class Oscilloscope;

// Trigger kind, condition and level mode indices of a channel.
namespace TriggerKind {
constexpr uint32_t Count = 15;
constexpr uint32_t None = 15;
}  // namespace TriggerKind
namespace TriggerCondition {
constexpr uint32_t Count = 5;
constexpr uint32_t None = 5;
}  // namespace TriggerCondition
namespace TriggerLevelMode {
constexpr uint32_t Relative = 0;
constexpr uint32_t Absolute = 1;
}  // namespace TriggerLevelMode

// One input channel of an Oscilloscope: the per-channel rules over the
// channel's record in the Oscilloscope's settings. Levels and hysteresis are
// stored as fractions of the range span in both level modes; the absolute
// mode converts on the way in and out. Takes no lock (see Oscilloscope).
class OscilloscopeChannel : public AbstractChannel {
public:
  // Throws std::out_of_range when the settings name no range of the record.
  OscilloscopeChannel(Oscilloscope& owner, uint16_t index, const ChannelCapabilities& capabilities,
                      ChannelSettings& settings);

  // --- Availability ------------------------------------------------------
  bool isAvailable() const;
  bool isAvailableEx(uint32_t measureMode, uint8_t resolution,
                     const std::vector<bool>& enabledChannels, double sampleRate) const;
  bool canBeEnabled() const;
  bool canBeEnabledEx(uint32_t measureMode, uint8_t resolution,
                      const std::vector<bool>& enabledChannels, double sampleRate) const;
  bool getEnabled() const { return m_settings->enabled; }
  void setEnabled(bool enabled);
  bool hasLinkTest() const { return m_capabilities->hasLinkTest; }

  // --- Input ---------------------------------------------------------------
  uint32_t getConnectorType() const { return m_capabilities->connectorType; }
  bool isDifferential() const { return m_capabilities->isDifferential; }
  bool isIsolated() const { return m_capabilities->isIsolated; }
  double getImpedance() const { return m_capabilities->impedance; }
  uint64_t getCouplings() const { return m_capabilities->couplings; }
  uint32_t getCoupling() const { return m_settings->coupling; }
  void setCoupling(uint32_t coupling);
  const std::vector<double>& getBandwidths() const { return m_capabilities->bandwidths; }
  double getBandwidth() const;
  void setBandwidth(double bandwidth);
  const std::vector<double>& getRanges() const { return getRangesEx(m_settings->coupling); }
  // Empty for a coupling the channel lacks.
  const std::vector<double>& getRangesEx(uint32_t coupling) const;
  double getRange() const;
  void setRange(double range);
  // Keeps absolute trigger levels where they were.
  void setRangeIndex(uint64_t index);
  double getRangeSpan() const;
  bool getAutoRanging() const;
  void setAutoRanging(bool autoRanging);

  // --- Data of the last measurement --------------------------------------
  double getDataValueMin() const { return dataValueMin; }
  double getDataValueMax() const { return dataValueMax; }
  int64_t getDataRawValueMin() const;
  int64_t getDataRawValueZero() const;
  int64_t getDataRawValueMax() const;
  uint32_t getDataRawType() const;
  bool isRangeMaxReachable() const;

  // --- Trigger -------------------------------------------------------------
  bool hasTrigger() const;
  bool hasTriggerEx(uint32_t measureMode) const;
  uint64_t getTriggerKinds() const;
  uint64_t getTriggerKindsEx(uint32_t measureMode) const;
  bool isTriggerAvailable() const;
  bool isTriggerAvailableEx(uint32_t measureMode, uint8_t resolution,
                            const std::vector<bool>& enabledChannels,
                            const std::vector<bool>& triggerEnabledChannels,
                            double sampleRate) const;
  bool isTriggered() const;
  bool getTriggerEnabled() const;
  void setTriggerEnabled(bool enabled);
  // Switches the trigger off when it can no longer be used; never on.
  void revalidateTrigger();
  uint32_t getTriggerKind() const;
  void setTriggerKind(uint32_t kind);

  uint32_t getTriggerLevelModes() const { return hasTrigger() ? 3 : 0; }
  uint32_t getTriggerLevelMode() const { return levelMode; }
  void setTriggerLevelMode(uint32_t mode);
  uint32_t getTriggerLevelCount() const;
  double getTriggerLevel(uint32_t index) const;
  double getTriggerLevelMin() const;
  double getTriggerLevelMax() const;
  void setTriggerLevel(uint32_t index, double level);
  uint32_t getTriggerHysteresisCount() const;
  double getTriggerHysteresis(uint32_t index) const;
  void setTriggerHysteresis(uint32_t index, double hysteresis);
  // The smallest range that keeps every trigger point within 95 % of it; 0
  // when auto ranging does not follow the trigger.
  double getRequiredRangeForTrigger() const;

  uint32_t getTriggerConditions() const;
  uint32_t getTriggerConditionsEx(uint32_t measureMode, uint32_t kind) const;
  uint32_t getTriggerCondition() const;
  void setTriggerCondition(uint32_t condition);
  void fixTriggerCondition();
  uint32_t getTriggerTimeCount() const;
  uint32_t getTriggerTimeCountEx(uint32_t measureMode, uint32_t kind, uint32_t condition) const;
  double getTriggerTime(uint32_t index) const;
  void setTriggerTime(uint32_t index, double time);
  double verifyTriggerTime(uint32_t index, double time) const;
  double verifyTriggerTimeEx(uint32_t index, uint32_t measureMode, uint32_t kind,
                             uint32_t condition, double time, double sampleRate) const;
  void reverifyTriggerTimes();

  // --- EarthLock -----------------------------------------------------------
  bool hasEarthLock() const { return m_capabilities->hasEarthLock; }
  bool getEarthLockEnabled() const;
  // Refused while a measurement runs and when the hardware refuses.
  void setEarthLockEnabled(bool enabled);
  double getEarthLockThresholdMin() const;
  double getEarthLockThresholdMax() const;
  double getEarthLockThreshold() const;
  double verifyEarthLockThreshold(double threshold) const;
  void setEarthLockThreshold(double threshold);

private:
  friend class Oscilloscope;

  bool isBlockMode() const;
  bool hasKind() const;
  // First index of the present coupling's list at least value, else the last.
  uint64_t rangeIndexFor(double value) const;
  void autoRangeForTrigger();
  double levelValue(double fraction) const;

  Oscilloscope* m_owner;
  const ChannelCapabilities* m_capabilities;
  ChannelSettings* m_settings;
  bool autoRanging = true;
  SharedValue<double> levelRange;
  uint32_t levelMode = TriggerLevelMode::Relative;
  // Written by the Oscilloscope at each start.
  bool autoRangingAtStart = false;
  bool enabledAtStart = false;
  double dataValueMin = 0;
  double dataValueMax = 0;
};

}  // namespace Zorvan
