#pragma once

#include "core/slot_gate.h"
#include "devices/abstract_hardware_oscilloscope.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Zorvan {

// Several opened oscilloscopes (the members) presented as one: merged
// capabilities, one channel list in member order, one trigger list, a start
// that gives every member its share of the settings and starts the master
// last, parallel reads and the members' events counted into the combined
// ones.
//
// The concrete combinations construct this base, call afterConstruction
// once the object is complete, then start the event loop; their destructors
// call tearDownCombination first.
class AbstractHardwareOscilloscopeCombined : public AbstractHardwareOscilloscope {
public:
  using Members = std::vector<std::shared_ptr<AbstractHardwareOscilloscope>>;

  static constexpr uint32_t kSerialNumberOffset = 10'000'000;
  static constexpr uint32_t kProductId = 2;

  ~AbstractHardwareOscilloscopeCombined() override;

  const Members& getMembers() const { return members; }

  bool isTimeoutTriggered() override;
  bool isForceTriggered() override;
  bool isChannelTriggered(uint16_t channel) override;
  bool isTriggerInputTriggered(uint32_t id) override;
  // Throws std::runtime_error "Not supported" for initialiseOnly. Any failure
  // of a member stops every member and answers false.
  bool start(const OscilloscopeSettings& settings, bool initialiseOnly) override;
  // True when at least one member had a running measurement that it stopped.
  bool stop() override;
  bool forceTrigger() override;
  uint32_t getData(void* const* buffers, uint16_t channelCount, uint32_t start,
                   uint32_t length) override;
  const std::vector<uint8_t>* getLinkTestData() override;
  uint64_t getValidPreSampleCount() override;
  int64_t getDataRawValueMin(uint16_t channel) override;
  int64_t getDataRawValueZero(uint16_t channel) override;
  int64_t getDataRawValueMax(uint16_t channel) override;
  bool isRangeMaxReachable(uint16_t channel) override;
  DataRawType getDataRawType(uint16_t channel) override;
  bool setEarthLockEnabled(uint16_t channel, bool enabled) override;
  bool setEarthLockThreshold(uint16_t channel, double threshold) override;
  uint64_t getSamplePositionPeriod() override { return 0; }
  uint64_t getSamplePosition() override { return 0; }
  void setSamplePosition(uint64_t /*position*/) override {}

  // The member that starts acquiring last and keeps the combined time-out:
  // the middle one, the later of two.
  virtual size_t getMasterIndex() const;
  // Copies the first member's resolutions and their enhanced flags.
  virtual void initResolutions(const AbstractHardwareOscilloscope& member);
  virtual void eventTriggeredHW(AbstractHardwareOscilloscope& member);
  // Hooks of the start: adjust the master's or a slave's settings.
  virtual void prepareMasterSettings(const OscilloscopeSettings& combined,
                                     const OscilloscopeCapabilities& masterCapabilities,
                                     OscilloscopeSettings& master);
  virtual void prepareSlaveSettings(const OscilloscopeSettings& combined,
                                    const OscilloscopeCapabilities& slaveCapabilities,
                                    OscilloscopeSettings& slave);
  // An internal trigger input or output is one the combination uses itself:
  // it is left out of the combined lists and set at every start to what the
  // matching getter answers.
  virtual bool isTriggerInputInternal(const AbstractHardwareOscilloscope& member, uint16_t input);
  virtual TriggerInputState getInternalTriggerInputSetting(
      const AbstractHardwareOscilloscope& member, const OscilloscopeSettings& memberSettings,
      uint16_t input);
  virtual bool isTriggerOutputInternal(const AbstractHardwareOscilloscope& member,
                                       uint16_t output);
  virtual TriggerOutputState getInternalTriggerOutputSetting(
      const AbstractHardwareOscilloscope& member, const OscilloscopeSettings& memberSettings,
      uint16_t output);
  // Merges the members into the combined record, channel map and trigger
  // lists, follows their removal and events and installs the combined
  // verification object. Overrides call this first.
  virtual void afterConstruction();

  // Member events, counted or forwarded; what they raise is posted to this
  // object's own loop.
  void eventHandlerHW(AbstractHardware& hardware, Event event, uint32_t value);
  void eventDataReadyHW(AbstractHardwareOscilloscope& member);
  void eventDataOverflowHW(AbstractHardwareOscilloscope& member);
  void eventScpEarthLockErrorHW(AbstractHardwareOscilloscope& member, uint16_t channel);

protected:
  // Takes the members over. Throws std::invalid_argument for no member or an
  // empty one, std::runtime_error "Invalid serial number" when the combined
  // serial number (lowest member serial plus 10,000,000) would be 0, exactly
  // 10,000,000 or past 32 bits.
  explicit AbstractHardwareOscilloscopeCombined(Members memberList);

  // The first step of every concrete destructor: member events and removals
  // stop reaching this object (a handler already running is waited for),
  // then the loop runs what is queued and ends.
  void tearDownCombination() noexcept;

  void initCapabilities(const AbstractHardwareOscilloscope& member);
  void mergeCapabilities(const AbstractHardwareOscilloscope& member);
  void addTriggerInputs(const AbstractHardwareOscilloscope& member);
  void addTriggerOutputs(const AbstractHardwareOscilloscope& member);
  void addChannels(const AbstractHardwareOscilloscope& member);

  // The member's settings: its slice of the channel and trigger lists of
  // the combined settings, its internal trigger settings, every other field
  // as given.
  OscilloscopeSettings memberSettings(const OscilloscopeSettings& combined,
                                      const AbstractHardwareOscilloscope& member);
  // Position of a member in members, or members.size().
  size_t positionOf(const AbstractHardware& member) const;
  uint16_t firstChannelOf(size_t position) const;

  struct ChannelMapEntry {
    AbstractHardwareOscilloscope* member;
    uint16_t index;  // within the member
  };
  struct StreamState {
    bool active = false;
    uint32_t pending = 0;
  };
  using MemberKey = const AbstractHardwareOscilloscope*;

  Members members;
  std::vector<boost::signals2::scoped_connection> memberConnections;
  std::shared_ptr<AbstractHardwareOscilloscope> master;
  std::shared_ptr<AbstractHardwareOscilloscope> lowestSerialMember;
  std::vector<ChannelMapEntry> channelMap;
  std::map<MemberKey, uint16_t> triggerInputCounts;
  std::map<MemberKey, uint16_t> triggerOutputCounts;

  std::atomic<uint32_t> runMeasureMode{0};
  std::atomic<double> runSampleRate{0};
  std::atomic<uint8_t> runResolution{0};
  std::atomic<uint32_t> dataReadyCount{0};
  std::atomic<uint32_t> triggeredCount{0};
  std::mutex streamDataReadyMutex;
  std::map<MemberKey, StreamState> streamDataReady;
  std::atomic<uint32_t> overflowCount{0};
  std::vector<uint8_t> linkTestResults;

private:
  // A per-channel question, asked of the owning member with its own channel
  // number; a channel past the combined count gets the fallback.
  template <typename Result, typename Call>
  Result forwardToOwner(uint16_t channel, Result fallback, Call&& call) {
    if (channel >= channelMap.size())
      return fallback;
    const ChannelMapEntry& entry = channelMap[channel];
    return call(*entry.member, entry.index);
  }
  void connectMember(const std::shared_ptr<AbstractHardwareOscilloscope>& member);
  void closeMemberGate() noexcept;
  void startMembers(const OscilloscopeSettings& settings);
  void stopMembersQuietly() noexcept;
  bool waitForIdleReports(uint32_t idle);
  // Gives every member the run of this start, or ends it.
  void beginMemberRuns();
  void endMemberRuns() noexcept;

  // Open while member signals may reach this object.
  const std::shared_ptr<SlotGate> m_memberGate = std::make_shared<SlotGate>();
  // The run every member measures for this object's present start.
  std::atomic<uint64_t> m_memberRun{0};
};

}  // namespace Zorvan
