/*
 * Answers the oscilloscope driver interface from state that a test sets in advance, and keeps a
 * text log of what was called. The setters store scripts, samples and results under m_mutex; a
 * driver call copies the script it needs under that mutex and runs the copy after releasing it.
 * Events take a separate path: the post functions queue them on the event loop, so a test stores
 * its data first, posts the event, then calls waitForEvents before it checks the outcome.
 * FakeStreamScope narrows the capabilities to streaming and joins storing and posting in one step.
 */
#include "hw/fakes/fake_hardware_oscilloscope.h"

#include "support/gate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace Zorvan::Test {

namespace {

// Bit numbers, not masks: couplings is built by shifting 1 by them, and the same numbers index
// channel.ranges.
constexpr uint64_t kDcCoupling = 0;
constexpr uint64_t kAcCoupling = 1;

}  // namespace

// Fills one channel record and copies it channelCount times, so every channel starts with
// identical limits. A count of 0 gives a record without channels.
OscilloscopeCapabilities fakeCapabilities(uint16_t channelCount) {
  OscilloscopeCapabilities capabilities;
  capabilities.measureModes = 0b11;
  capabilities.resolutions = {8, 12, 14, 16};
  // Runs parallel to resolutions: the last two entries mark 14 and 16 bits as enhanced.
  capabilities.resolutionEnhanced = {false, false, true, true};
  capabilities.clockSources = 0b11;
  capabilities.clockSourceFrequencies = {10e6};
  capabilities.clockOutputs = 0b101;
  capabilities.clockOutputFrequencies = {10e6};
  capabilities.recordLengthMax = {1'000'000, 64'000'000};
  capabilities.sampleRateMax[MeasureMode::Stream] = {20e6, 10e6, 5e6, 1e6};
  capabilities.sampleRateMax[MeasureMode::Block] = {500e6, 100e6, 50e6, 10e6};
  capabilities.sampleRateMin[MeasureMode::Stream] = {1, 1, 1, 1};
  capabilities.sampleRateMin[MeasureMode::Block] = {1, 1, 1, 1};
  capabilities.segmentCountMax = 1000;
  capabilities.streamDataRateMax = 0;
  capabilities.hasPresamplesValid = true;
  capabilities.triggerInputs = {{0x300100, "EXT 1", 0b11}, {0x300200, "EXT 2", 0b11}};
  capabilities.triggerOutputs = {{0x300101, "EXT OUT", 0b111}};
  ChannelCapabilities channel;
  channel.connectorType = 1;
  // Gives 0b11, bit 0 for DC and bit 1 for AC. Each coupling set here has its own ranges entry
  // below.
  channel.couplings = (1u << kDcCoupling) | (1u << kAcCoupling);
  channel.impedance = 1e6;
  channel.bandwidths = {1e6, 2e8};
  const std::vector<double> ranges{0.2, 0.4, 0.8, 2, 4, 8, 20, 40, 80};
  channel.ranges[kDcCoupling] = ranges;
  channel.ranges[kAcCoupling] = ranges;
  channel.earthLockThresholdMin = 0.001;
  channel.earthLockThresholdMax = 0.01;
  channel.triggerKinds = 0x7FFF;
  channel.triggerConditions.fill(0b1);
  capabilities.channels.assign(channelCount, channel);
  return capabilities;
}

HardwareInfo fakeIdentity() {
  HardwareInfo info;
  info.serialNumber = 27182;
  info.productId = static_cast<ProductID>(36);
  info.name = "Kalvix KXC";
  info.shortName = "KXC";
  info.nameSuffix = "-XMS";
  // Packed with the year from bit 16 up, the month in bits 8 to 15 and the day in the low byte.
  info.calibrationDate = (2026u << 16) | (12u << 8) | 31u;
  return info;
}

// Whole samples only: the division drops a trailing partial one, so 7 bytes of a 2-byte type count
// as 3. A type of size 0 gives 0 instead of a division by zero.
uint64_t FakeChannelData::sampleCount() const {
  const uint32_t size = getDataRawTypeSize(type);
  return size == 0 ? 0 : raw.size() / size;
}

// The query is logged as well as the setters, so a test can check the order in which the detector
// was asked and told.
bool FakeCombiDetect::isEnabled() {
  std::lock_guard lock(m_mutex);
  m_calls.emplace_back("isEnabled");
  return m_enabled;
}

bool FakeCombiDetect::sense(uint64_t port) {
  std::lock_guard lock(m_mutex);
  m_calls.push_back(fmt::format("sense({})", port));
  // Uses find rather than operator[], so asking for a port that was never set reads as low and
  // adds no entry to m_sensed.
  const auto found = m_sensed.find(port);
  return found != m_sensed.end() && found->second;
}

void FakeCombiDetect::setEnabled(bool enabled) {
  std::lock_guard lock(m_mutex);
  m_calls.push_back(fmt::format("setEnabled({})", enabled));
  m_enabled = enabled;
}

// Only logs, as in "drive(3,true)". The level does not reach m_sensed, so a driven port does not
// sense its own level unless the test calls setSensed.
void FakeCombiDetect::drive(uint64_t port, bool level) {
  std::lock_guard lock(m_mutex);
  m_calls.push_back(fmt::format("drive({},{})", port, level));
}

// Called by the test, not by the code under test, and therefore kept out of the log.
void FakeCombiDetect::setSensed(uint64_t port, bool level) {
  std::lock_guard lock(m_mutex);
  m_sensed[port] = level;
}

std::vector<std::string> FakeCombiDetect::calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

// Counts the call, then leaves the answer to the base rules.
double FakeOscilloscopeVerify::verifySampleRate(uint32_t measureMode, uint8_t resolution,
                                                const std::vector<bool>& enabledChannels,
                                                double sampleRate) {
  ++sampleRateCalls;
  return AbstractHardwareOscilloscopeVerify::verifySampleRate(measureMode, resolution,
                                                              enabledChannels, sampleRate);
}

double FakeOscilloscopeVerify::verifyTriggerDelay(uint32_t /*measureMode*/, double delay,
                                                  double sampleRate) {
  ++delayCalls;
  // The negated comparison also catches a NaN rate, which sampleRate <= 0 would let through to the
  // division below.
  if (delaySamples <= 0 || !(sampleRate > 0))
    return 0;
  // The limit is a time: with delaySamples 1000 at 1e6 samples per second it is 0.001 s, so a
  // delay of 0.5 comes back as 0.001 and a negative one as 0.
  return std::clamp(delay, 0.0, delaySamples / sampleRate);
}

double FakeOscilloscopeVerify::verifyTriggerTimeout(uint32_t measureMode, double timeout,
                                                    double sampleRate) {
  ++timeoutCalls;
  const double verified =
      AbstractHardwareOscilloscopeVerify::verifyTriggerTimeout(measureMode, timeout, sampleRate);
  // The cap can only shorten what the base allows. Its default of DBL_MAX leaves every finite
  // result as it is.
  return std::min(verified, timeoutMax);
}

// The flag can only take availability away: when false the base is not asked, and when true the
// base rules still decide.
bool FakeOscilloscopeVerify::isChannelTriggerAvailable(
    uint16_t channel, uint32_t measureMode, uint8_t resolution,
    const std::vector<bool>& enabledChannels, const std::vector<bool>& triggerEnabledChannels,
    double sampleRate) {
  return triggerAvailable && AbstractHardwareOscilloscopeVerify::isChannelTriggerAvailable(
                                 channel, measureMode, resolution, enabledChannels,
                                 triggerEnabledChannels, sampleRate);
}

// Delegates with a builder that copies the given record over the driver's own. Capturing the
// parameter by reference is enough because the builder is called inside the target constructor and
// not kept.
FakeHardwareOscilloscope::FakeHardwareOscilloscope(const OscilloscopeCapabilities& capabilities,
                                                   HardwareInfo info)
    : FakeHardwareOscilloscope(
          static_cast<uint16_t>(capabilities.channels.size()),
          [&capabilities](OscilloscopeCapabilities& record, const HardwareInfo&) {
            record = capabilities;
          },
          std::move(info)) {}

FakeHardwareOscilloscope::FakeHardwareOscilloscope(uint16_t channelCount,
                                                   const CapabilitiesBuilder& builder,
                                                   HardwareInfo info)
    : AbstractHardwareOscilloscope(channelCount) {
  // The identity goes in before the builder runs, since the builder receives it and may choose
  // capabilities by it.
  this->info = std::move(info);
  builder(capabilities, this->info);
  // One default entry per channel, so raw type and range queries have answers before the test
  // supplies samples. This needs the channel list the builder has just settled.
  m_channels.resize(capabilities.channels.size());
  // Started last, so that no task can run before the capabilities and channel data are in place.
  eventLoop.start();
}

// Runs tearDown while the scripts, the channel data and the mutex still exist; members are
// destroyed only after this body.
FakeHardwareOscilloscope::~FakeHardwareOscilloscope() { tearDown(); }

// Takes effect from the next start; a call already past its copy finishes with the old script.
// Passing an empty function brings back the default success. The other script setters replace
// their scripts in the same way.
void FakeHardwareOscilloscope::onStart(
    std::function<bool(const OscilloscopeSettings&, bool)> script) {
  std::lock_guard lock(m_mutex);
  m_start = std::move(script);
}

void FakeHardwareOscilloscope::onGetData(std::function<void()> script) {
  std::lock_guard lock(m_mutex);
  m_getData = std::move(script);
}

void FakeHardwareOscilloscope::onStop(std::function<bool()> script) {
  std::lock_guard lock(m_mutex);
  m_stop = std::move(script);
}

void FakeHardwareOscilloscope::onForceTrigger(std::function<bool()> script) {
  std::lock_guard lock(m_mutex);
  m_forceTrigger = std::move(script);
}

void FakeHardwareOscilloscope::onCombineMode(std::function<void(uint32_t)> script) {
  std::lock_guard lock(m_mutex);
  m_combineMode = std::move(script);
}

// Holds one script per code, a later one replacing the earlier. An empty script makes io fall
// through to the base again.
void FakeHardwareOscilloscope::onIo(uint32_t code, IoScript script) {
  std::lock_guard lock(m_mutex);
  m_io[code] = std::move(script);
}

void FakeHardwareOscilloscope::setChannelData(uint16_t channel, FakeChannelData data) {
  std::lock_guard lock(m_mutex);
  // Setting channel 5 on a two-channel fake grows the list to six, with channels 2 to 4 holding no
  // samples. The capabilities do not grow with it. The sum is computed as int, so channel 65535
  // does not wrap to 0.
  if (channel >= m_channels.size())
    m_channels.resize(channel + 1);
  m_channels[channel] = std::move(data);
}

// A limit of 0 makes getData return 0 whatever data is set.
void FakeHardwareOscilloscope::setDataLimit(uint32_t samples) {
  std::lock_guard lock(m_mutex);
  m_dataLimit = samples;
}

void FakeHardwareOscilloscope::setTriggerCause(FakeTriggerCause cause) {
  std::lock_guard lock(m_mutex);
  m_cause = std::move(cause);
}

void FakeHardwareOscilloscope::setValidPreSampleCount(uint64_t count) {
  std::lock_guard lock(m_mutex);
  m_validPreSamples = count;
}

void FakeHardwareOscilloscope::setMeasuredSegmentCount(uint32_t count) {
  std::lock_guard lock(m_mutex);
  m_segments = count;
}

void FakeHardwareOscilloscope::setLinkTestData(std::optional<std::vector<uint8_t>> results) {
  std::lock_guard lock(m_mutex);
  m_linkTest = std::move(results);
}

void FakeHardwareOscilloscope::setSamplePositionPeriod(uint64_t period) {
  std::lock_guard lock(m_mutex);
  m_samplePositionPeriod = period;
}

void FakeHardwareOscilloscope::setEarthLockResult(bool done) {
  std::lock_guard lock(m_mutex);
  m_earthLockResult = done;
}

void FakeHardwareOscilloscope::setVerify(std::shared_ptr<AbstractHardwareVerify> replacement) {
  verify = std::move(replacement);
}

FakeOscilloscopeVerify& FakeHardwareOscilloscope::installFakeVerify() {
  auto fake = std::make_shared<FakeOscilloscopeVerify>(capabilities);
  // Taken before the pointer is moved away. The object belongs to verify, so the reference must
  // not be used after another verifier replaces this one and the last owner lets go.
  FakeOscilloscopeVerify& installed = *fake;
  verify = std::move(fake);
  return installed;
}

FakeCombiDetect& FakeHardwareOscilloscope::installCombiDetect() {
  auto detector = std::make_unique<FakeCombiDetect>();
  // The driver becomes the sole owner here; installing another detector destroys this one and ends
  // the use of its reference.
  FakeCombiDetect& installed = *detector;
  combiDetect = std::move(detector);
  return installed;
}

void FakeHardwareOscilloscope::postDataReady() {
  postRunEvent([this] { eventDataReady(); });
}

void FakeHardwareOscilloscope::postDataOverflow() {
  postRunEvent([this] { eventDataOverflow(); });
}

void FakeHardwareOscilloscope::postTriggered() {
  postRunEvent([this] { eventTriggered(); });
}

// Goes through plain post, unlike the other events, which use postRunEvent. The channel is
// captured by value because the task runs after this call has returned.
void FakeHardwareOscilloscope::postEarthLockError(uint16_t channel) {
  post([this, channel] { eventScpEarthLockError(channel); });
}

void FakeHardwareOscilloscope::postMeasurementEnded() {
  postRunEvent([this] { eventMeasurementEnded(); });
}

void FakeHardwareOscilloscope::post(std::function<void()> task) { eventLoop.post(std::move(task)); }

// Queues a marker task and blocks until it has run, which relies on the loop running tasks in
// posting order. Called on the loop's own thread it would wait forever, as that thread is the one
// that must open the gate.
void FakeHardwareOscilloscope::waitForEvents() {
  // Shared with the task, so the gate outlives this function if the loop is still inside open when
  // the wait returns.
  auto done = std::make_shared<Gate>();
  eventLoop.post([done] { done->open(); });
  done->wait();
}

std::vector<std::string> FakeHardwareOscilloscope::calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

// Matches a whole entry or a name followed by its bracket. So "start" counts "start(false)",
// "stop" counts the bare "stop", a full "getData(2,100,50)" counts just that call, and
// "setCombineTrigger" does not count "setCombineTriggerInput(true)".
size_t FakeHardwareOscilloscope::countCalls(const std::string& name) const {
  std::lock_guard lock(m_mutex);
  return static_cast<size_t>(std::count_if(m_calls.begin(), m_calls.end(),
                                           [&name](const std::string& call) {
                                             return call == name || call.starts_with(name + "(");
                                           }));
}

// Empties the log only; scripts, data and the last start settings stay.
void FakeHardwareOscilloscope::clearCalls() {
  std::lock_guard lock(m_mutex);
  m_calls.clear();
}

OscilloscopeSettings FakeHardwareOscilloscope::lastStartSettings() const {
  std::lock_guard lock(m_mutex);
  return m_lastStart;
}

// Takes m_mutex itself, and that mutex is not recursive, so callers must log before they lock.
void FakeHardwareOscilloscope::log(std::string call) const {
  std::lock_guard lock(m_mutex);
  m_calls.push_back(std::move(call));
}

// Does not lock: the caller must hold m_mutex and keep holding it while it uses the pointer,
// because setChannelData can move or replace the entry.
const FakeChannelData* FakeHardwareOscilloscope::channelData(uint16_t channel) const {
  return channel < m_channels.size() ? &m_channels[channel] : nullptr;
}

// The trigger cause queries read m_cause and leave no entry in the log.
bool FakeHardwareOscilloscope::isTimeoutTriggered() {
  std::lock_guard lock(m_mutex);
  return m_cause.timeout;
}

bool FakeHardwareOscilloscope::isForceTriggered() {
  std::lock_guard lock(m_mutex);
  return m_cause.forced;
}

bool FakeHardwareOscilloscope::isChannelTriggered(uint16_t channel) {
  std::lock_guard lock(m_mutex);
  return m_cause.channels.contains(channel);
}

bool FakeHardwareOscilloscope::isTriggerInputTriggered(uint32_t id) {
  std::lock_guard lock(m_mutex);
  return m_cause.inputs.contains(id);
}

bool FakeHardwareOscilloscope::start(const OscilloscopeSettings& settings, bool initialiseOnly) {
  log(fmt::format("start({})", initialiseOnly));
  std::function<bool(const OscilloscopeSettings&, bool)> script;
  {
    std::lock_guard lock(m_mutex);
    // Stored before the script runs, so lastStartSettings is right even when the script fails the
    // start or throws.
    m_lastStart = settings;
    script = m_start;
  }
  // Scripts run unlocked: they may call back into the fake.
  return script ? script(settings, initialiseOnly) : true;
}

bool FakeHardwareOscilloscope::stop() {
  log("stop");
  std::function<bool()> script;
  {
    std::lock_guard lock(m_mutex);
    script = m_stop;
  }
  return script ? script() : true;
}

bool FakeHardwareOscilloscope::forceTrigger() {
  log("forceTrigger");
  std::function<bool()> script;
  {
    std::lock_guard lock(m_mutex);
    script = m_forceTrigger;
  }
  return script ? script() : true;
}

// Copies from sample start onwards and returns one count for all requested channels. With channels
// of 100 and 80 samples, start 50 and length 40, the second has 30 left, so both get 30; a data
// limit of 20 would cut that to 20.
uint32_t FakeHardwareOscilloscope::getData(void* const* buffers, uint16_t channelCount,
                                           uint32_t start, uint32_t length) {
  log(fmt::format("getData({},{},{})", channelCount, start, length));
  std::function<void()> script;
  {
    std::lock_guard lock(m_mutex);
    script = m_getData;
  }
  // Runs before the lock is taken, so the script can call setChannelData and have this same read
  // deliver the new samples.
  if (script)
    script();
  // Held through both loops, so the count and the copy see the same channel data.
  std::lock_guard lock(m_mutex);
  // Every channel asked for gets the same count: the shortest decides.
  uint64_t available = UINT64_MAX;
  bool any = false;
  for (uint16_t i = 0; i < channelCount && i < m_channels.size(); ++i) {
    if (buffers == nullptr || buffers[i] == nullptr)
      continue;
    any = true;
    const uint64_t samples = m_channels[i].sampleCount();
    // The comparison keeps the unsigned subtraction from wrapping when start lies at or past the
    // end.
    available = std::min(available, samples > start ? samples - start : 0);
  }
  // Without a requested channel, available would still be UINT64_MAX. Returning here also covers
  // null buffers, which the copy loop indexes without checking.
  if (!any)
    return 0;
  const auto count =
      static_cast<uint32_t>(std::min<uint64_t>({available, length, m_dataLimit}));
  // Leaves before the copy, where a start past the end would form a pointer outside the raw bytes.
  if (count == 0)
    return 0;
  for (uint16_t i = 0; i < channelCount && i < m_channels.size(); ++i) {
    if (buffers[i] == nullptr)
      continue;
    const FakeChannelData& data = m_channels[i];
    // Looked up per channel since raw types may differ; start and count are in samples and become
    // byte offsets only here.
    const uint32_t size = getDataRawTypeSize(data.type);
    std::memcpy(buffers[i], data.raw.data() + uint64_t{start} * size, uint64_t{count} * size);
  }
  return count;
}

// The pointer leads into m_linkTest and the lock ends on return, so the results must not be
// replaced while the caller still reads them.
const std::vector<uint8_t>* FakeHardwareOscilloscope::getLinkTestData() {
  log("getLinkTestData");
  std::lock_guard lock(m_mutex);
  return m_linkTest ? &*m_linkTest : nullptr;
}

uint32_t FakeHardwareOscilloscope::getMeasuredSegmentCount() {
  std::lock_guard lock(m_mutex);
  return m_segments;
}

uint64_t FakeHardwareOscilloscope::getValidPreSampleCount() {
  std::lock_guard lock(m_mutex);
  return m_validPreSamples;
}

int64_t FakeHardwareOscilloscope::getDataRawValueMin(uint16_t channel) {
  std::lock_guard lock(m_mutex);
  const FakeChannelData* data = channelData(channel);
  return data ? data->valueMin : 0;
}

int64_t FakeHardwareOscilloscope::getDataRawValueZero(uint16_t channel) {
  std::lock_guard lock(m_mutex);
  const FakeChannelData* data = channelData(channel);
  return data ? data->valueZero : 0;
}

int64_t FakeHardwareOscilloscope::getDataRawValueMax(uint16_t channel) {
  std::lock_guard lock(m_mutex);
  const FakeChannelData* data = channelData(channel);
  return data ? data->valueMax : 0;
}

bool FakeHardwareOscilloscope::isRangeMaxReachable(uint16_t channel) {
  std::lock_guard lock(m_mutex);
  const FakeChannelData* data = channelData(channel);
  return data != nullptr && data->rangeMaxReachable;
}

DataRawType FakeHardwareOscilloscope::getDataRawType(uint16_t channel) {
  std::lock_guard lock(m_mutex);
  const FakeChannelData* data = channelData(channel);
  // An unknown channel reports the same type as a default FakeChannelData.
  return data ? data->type : DataRawType::Int16;
}

// Remembers neither channel nor state: the log shows the request, and m_earthLockResult answers
// this call and setEarthLockThreshold alike.
bool FakeHardwareOscilloscope::setEarthLockEnabled(uint16_t channel, bool enabled) {
  log(fmt::format("setEarthLockEnabled({},{})", channel, enabled));
  std::lock_guard lock(m_mutex);
  return m_earthLockResult;
}

bool FakeHardwareOscilloscope::setEarthLockThreshold(uint16_t channel, double threshold) {
  log(fmt::format("setEarthLockThreshold({},{})", channel, threshold));
  std::lock_guard lock(m_mutex);
  return m_earthLockResult;
}

void FakeHardwareOscilloscope::setCombineMode(uint32_t mode) {
  log(fmt::format("setCombineMode({})", mode));
  std::function<void(uint32_t)> script;
  {
    std::lock_guard lock(m_mutex);
    script = m_combineMode;
  }
  // Comes before the base call, so a script that throws leaves the base without the new mode,
  // although the call is already in the log.
  if (script)
    script(mode);
  AbstractHardwareOscilloscope::setCombineMode(mode);
}

// Logs first, then lets the base do its own work, as do the other combine outputs and the trigger
// input.
void FakeHardwareOscilloscope::setCombineClockOutput(bool on) {
  log(fmt::format("setCombineClockOutput({})", on));
  AbstractHardwareOscilloscope::setCombineClockOutput(on);
}

void FakeHardwareOscilloscope::setCombineTriggerOutput(bool on) {
  log(fmt::format("setCombineTriggerOutput({})", on));
  AbstractHardwareOscilloscope::setCombineTriggerOutput(on);
}

void FakeHardwareOscilloscope::setCombineTriggerInput(bool on) {
  log(fmt::format("setCombineTriggerInput({})", on));
  AbstractHardwareOscilloscope::setCombineTriggerInput(on);
}

void FakeHardwareOscilloscope::setCombineSyncOutput(bool on) {
  log(fmt::format("setCombineSyncOutput({})", on));
  AbstractHardwareOscilloscope::setCombineSyncOutput(on);
}

uint64_t FakeHardwareOscilloscope::getSamplePositionPeriod() {
  std::lock_guard lock(m_mutex);
  return m_samplePositionPeriod;
}

uint64_t FakeHardwareOscilloscope::getSamplePosition() {
  std::lock_guard lock(m_mutex);
  return m_samplePosition;
}

void FakeHardwareOscilloscope::setSamplePosition(uint64_t position) {
  log(fmt::format("setSamplePosition({})", position));
  std::function<void(uint64_t)> script;
  {
    std::lock_guard lock(m_mutex);
    // Stored before the script is called, so a script that asks getSamplePosition gets the new
    // value.
    m_samplePosition = position;
    script = m_samplePositionScript;
  }
  if (script)
    script(position);
}

void FakeHardwareOscilloscope::onSamplePosition(std::function<void(uint64_t)> script) {
  std::lock_guard lock(m_mutex);
  m_samplePositionScript = std::move(script);
}

bool FakeHardwareOscilloscope::isTriggeredThroughBus() {
  std::lock_guard lock(m_mutex);
  return m_cause.throughBus;
}

// Tries the script for this code first and the base second. Being noexcept, it would end the
// program if an exception escaped, so locking and copying the script are guarded as well as
// running it, and a throw becomes IoResult::Failed.
uint32_t FakeHardwareOscilloscope::io(uint32_t code, const uint8_t* in, uint32_t inLength,
                                      uint8_t* out, uint32_t* outLength) noexcept {
  IoScript script;
  try {
    std::lock_guard lock(m_mutex);
    const auto found = m_io.find(code);
    if (found != m_io.end())
      script = found->second;
  } catch (...) {
    return IoResult::Failed;
  }
  if (script) {
    try {
      return script(in, inLength, out, outLength);
    } catch (...) {
      return IoResult::Failed;
    }
  }
  return AbstractHardwareOscilloscope::io(code, in, inLength, out, outLength);
}

FakeStreamScope::FakeStreamScope(uint16_t channelCount, HardwareInfo info)
    : FakeHardwareOscilloscope(
          channelCount,
          [](OscilloscopeCapabilities& record, const HardwareInfo&) {
            // Read before the next line replaces the whole record, channel list included.
            const uint16_t count = static_cast<uint16_t>(record.channels.size());
            record = fakeCapabilities(count);
            record.measureModes = 1u << MeasureMode::Stream;
            // Clears what fakeCapabilities set for block mode, to agree with measureModes having
            // only the stream bit.
            record.recordLengthMax[MeasureMode::Block] = 0;
            record.sampleRateMax[MeasureMode::Block].clear();
            record.sampleRateMin[MeasureMode::Block].clear();
            record.segmentCountMax = 1;
            record.hasPresamplesValid = false;
          },
          std::move(info)) {}

// Stores the samples before posting, so a handler that calls getData finds this chunk. Chunks
// replace each other rather than queue: deliver two before the loop handles the first event and
// both reads see the second, so call waitForEvents in between. Channels beyond the chunk keep
// their earlier samples.
void FakeStreamScope::deliverChunk(std::vector<FakeChannelData> channels) {
  for (uint16_t i = 0; i < channels.size(); ++i)
    setChannelData(i, std::move(channels[i]));
  postDataReady();
}

}  // namespace Zorvan::Test
