#pragma once

// A scriptable oscilloscope driver for tests of everything that sits on the
// driver interface. Every call is logged; results, exceptions, data and
// trigger causes come from the test; events go out on the driver's own
// event loop, as a real driver's do, when the test asks for them.

#include "devices/abstract_hardware_oscilloscope.h"
#include "devices/abstract_hardware_oscilloscope_verify.h"

#include <atomic>
#include <cfloat>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Zorvan::Test {

// Fills a capability record as the model builders do.
using CapabilitiesBuilder = std::function<void(OscilloscopeCapabilities&, const HardwareInfo&)>;

// Stream and block, four resolutions (14 and 16 bits enhanced), ranges of
// 0.2 V to 80 V in a 1-2-4 series on DC and AC coupling, two bandwidths.
OscilloscopeCapabilities fakeCapabilities(uint16_t channelCount = 2);

// A full identity: serial number, names, calibration date and product.
HardwareInfo fakeIdentity();

// Raw samples of one channel, in its raw type, with its range codes.
struct FakeChannelData {
  DataRawType type = DataRawType::Int16;
  std::vector<uint8_t> raw;
  int64_t valueMin = -32768;
  int64_t valueZero = 0;
  int64_t valueMax = 32767;
  bool rangeMaxReachable = false;

  uint64_t sampleCount() const;
};

// Samples of type T as the raw bytes of a channel.
template <typename T>
FakeChannelData fakeChannelData(DataRawType type, const std::vector<T>& samples, int64_t valueMin,
                                int64_t valueZero, int64_t valueMax) {
  FakeChannelData data;
  data.type = type;
  const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
  data.raw.assign(bytes, bytes + samples.size() * sizeof(T));
  data.valueMin = valueMin;
  data.valueZero = valueZero;
  data.valueMax = valueMax;
  return data;
}

// What caused the last trigger.
struct FakeTriggerCause {
  bool timeout = false;
  bool forced = false;
  std::set<uint16_t> channels{};
  std::set<uint32_t> inputs{};
  bool throughBus = false;
};

// A combining-bus detector with settable levels that logs what it is told.
class FakeCombiDetect : public AbstractCombiDetect {
public:
  bool isEnabled() override;
  bool sense(uint64_t port) override;
  void setEnabled(bool enabled) override;
  void drive(uint64_t port, bool level) override;

  void setSensed(uint64_t port, bool level);
  std::vector<std::string> calls() const;

private:
  mutable std::mutex m_mutex;
  bool m_enabled = false;
  std::map<uint64_t, bool> m_sensed;
  std::vector<std::string> m_calls;
};

// The base verification rules with limits a test sets: the longest time-out
// the instrument waits by itself, a trigger delay of at most delaySamples
// sample periods (none when 0), and whether channel triggers are available.
// Counts the rate and time-out verifications it answers.
class FakeOscilloscopeVerify : public AbstractHardwareOscilloscopeVerify {
public:
  using AbstractHardwareOscilloscopeVerify::AbstractHardwareOscilloscopeVerify;

  double verifySampleRate(uint32_t measureMode, uint8_t resolution,
                          const std::vector<bool>& enabledChannels, double sampleRate) override;
  double verifyTriggerDelay(uint32_t measureMode, double delay, double sampleRate) override;
  double verifyTriggerTimeout(uint32_t measureMode, double timeout, double sampleRate) override;
  bool isChannelTriggerAvailable(uint16_t channel, uint32_t measureMode, uint8_t resolution,
                                 const std::vector<bool>& enabledChannels,
                                 const std::vector<bool>& triggerEnabledChannels,
                                 double sampleRate) override;

  double timeoutMax = DBL_MAX;
  double delaySamples = 0;
  bool triggerAvailable = true;
  std::atomic<int> sampleRateCalls{0};
  std::atomic<int> delayCalls{0};
  std::atomic<int> timeoutCalls{0};
};

class FakeHardwareOscilloscope : public AbstractHardwareOscilloscope {
public:
  explicit FakeHardwareOscilloscope(const OscilloscopeCapabilities& capabilities = fakeCapabilities(),
                                    HardwareInfo info = {});
  FakeHardwareOscilloscope(uint16_t channelCount, const CapabilitiesBuilder& builder,
                           HardwareInfo info = {});
  ~FakeHardwareOscilloscope() override;

  // --- Scripting -------------------------------------------------------
  // Each answers the call with a result or by throwing; the defaults
  // succeed. The start script sees the settings and the initialise flag.
  void onStart(std::function<bool(const OscilloscopeSettings&, bool)> script);
  void onStop(std::function<bool()> script);
  void onForceTrigger(std::function<bool()> script);
  // Runs at the start of each getData, before anything is copied.
  void onGetData(std::function<void()> script);
  // Runs at each setCombineMode before the mode is taken; may throw.
  void onCombineMode(std::function<void(uint32_t)> script);
  // Answers io for one code before the driver's own table does.
  using IoScript = std::function<uint32_t(const uint8_t*, uint32_t, uint8_t*, uint32_t*)>;
  void onIo(uint32_t code, IoScript script);

  void setChannelData(uint16_t channel, FakeChannelData data);
  // getData copies at most this many samples per call.
  void setDataLimit(uint32_t samples);
  void setTriggerCause(FakeTriggerCause cause);
  void setValidPreSampleCount(uint64_t count);
  void setMeasuredSegmentCount(uint32_t count);
  // No value: the driver has no LinkTest result.
  void setLinkTestData(std::optional<std::vector<uint8_t>> results);
  void setSamplePositionPeriod(uint64_t period);
  // Runs after each setSamplePosition has taken the position.
  void onSamplePosition(std::function<void(uint64_t)> script);
  void setEarthLockResult(bool done);
  void setVerify(std::shared_ptr<AbstractHardwareVerify> replacement);
  // Installs a FakeOscilloscopeVerify over this driver's capabilities.
  FakeOscilloscopeVerify& installFakeVerify();
  FakeCombiDetect& installCombiDetect();
  HardwareInfo& editInfo() { return info; }

  // --- Events, on the driver's loop ------------------------------------
  void postDataReady();
  void postDataOverflow();
  void postTriggered();
  void postEarthLockError(uint16_t channel);
  void postMeasurementEnded();
  void post(std::function<void()> task);
  // Returns once everything posted before has run. Not from the loop.
  void waitForEvents();
  // Marks the instrument removed, as a driver that lost it does.
  void remove() { setRemoved(); }

  // --- What happened ---------------------------------------------------
  // One entry per driver call: its name and its arguments, such as
  // "getData(2,100,50)".
  std::vector<std::string> calls() const;
  size_t countCalls(const std::string& name) const;
  void clearCalls();
  OscilloscopeSettings lastStartSettings() const;

  // --- The driver interface --------------------------------------------
  bool isTimeoutTriggered() override;
  bool isForceTriggered() override;
  bool isChannelTriggered(uint16_t channel) override;
  bool isTriggerInputTriggered(uint32_t id) override;
  bool start(const OscilloscopeSettings& settings, bool initialiseOnly) override;
  bool stop() override;
  bool forceTrigger() override;
  uint32_t getData(void* const* buffers, uint16_t channelCount, uint32_t start,
                   uint32_t length) override;
  const std::vector<uint8_t>* getLinkTestData() override;
  uint32_t getMeasuredSegmentCount() override;
  uint64_t getValidPreSampleCount() override;
  int64_t getDataRawValueMin(uint16_t channel) override;
  int64_t getDataRawValueZero(uint16_t channel) override;
  int64_t getDataRawValueMax(uint16_t channel) override;
  bool isRangeMaxReachable(uint16_t channel) override;
  DataRawType getDataRawType(uint16_t channel) override;
  bool setEarthLockEnabled(uint16_t channel, bool enabled) override;
  bool setEarthLockThreshold(uint16_t channel, double threshold) override;
  void setCombineMode(uint32_t mode) override;
  void setCombineClockOutput(bool on) override;
  void setCombineTriggerOutput(bool on) override;
  void setCombineTriggerInput(bool on) override;
  void setCombineSyncOutput(bool on) override;
  uint64_t getSamplePositionPeriod() override;
  uint64_t getSamplePosition() override;
  void setSamplePosition(uint64_t position) override;
  bool isTriggeredThroughBus() override;
  uint32_t io(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
              uint32_t* outLength) noexcept override;

private:
  void log(std::string call) const;
  const FakeChannelData* channelData(uint16_t channel) const;

  mutable std::mutex m_mutex;
  mutable std::vector<std::string> m_calls;
  std::function<bool(const OscilloscopeSettings&, bool)> m_start;
  std::function<bool()> m_stop;
  std::function<bool()> m_forceTrigger;
  std::function<void()> m_getData;
  std::function<void(uint32_t)> m_combineMode;
  std::map<uint32_t, IoScript> m_io;
  std::vector<FakeChannelData> m_channels;
  uint32_t m_dataLimit = UINT32_MAX;
  FakeTriggerCause m_cause;
  uint64_t m_validPreSamples = 0;
  uint32_t m_segments = 0;
  std::optional<std::vector<uint8_t>> m_linkTest;
  uint64_t m_samplePositionPeriod = 0;
  uint64_t m_samplePosition = 0;
  std::function<void(uint64_t)> m_samplePositionScript;
  bool m_earthLockResult = true;
  OscilloscopeSettings m_lastStart;
};

// An oscilloscope that can only stream. Each chunk and each overflow comes
// from the test; nothing runs by itself.
class FakeStreamScope final : public FakeHardwareOscilloscope {
public:
  explicit FakeStreamScope(uint16_t channelCount = 2, HardwareInfo info = {});

  // Makes the chunk the data that getData reads, then signals data ready.
  void deliverChunk(std::vector<FakeChannelData> channels);
  void deliverOverflow() { postDataOverflow(); }
};

}  // namespace Zorvan::Test
