#include "devices/hardware_oscilloscope_virtual_block_mode.h"

#include "core/counted_delivery.h"
#include "core/deferred_destructions.h"
#include "devices/hardware_oscilloscope_verify_virtual_block_mode.h"
#include "devices/verify_arithmetic.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace Zorvan {

namespace {

DeferredDestructions g_wrapperDestructions;

constexpr uint64_t kBlockRecordLengthMax = 1'048'576;
constexpr uint32_t kSoftwareTriggerKinds = 0b1111;  // rising, falling, inside, outside
constexpr uint32_t kConditionsNoneOrLongerThan = 0b101;
constexpr uint32_t kLongerThanCondition = 2;

// The trigger kinds the wrapper detects in software. Named inside a struct of
// their own: the library compiles in batches, where the demo's trigger
// classes of the same names share the namespace.
struct SoftwareTriggerKind {
  enum : uint32_t { RisingEdge = 0, FallingEdge = 1, InsideWindow = 2, OutsideWindow = 3 };
};

// What the inner scope can stream, turned into what the wrapper offers.
void addVirtualBlockMode(OscilloscopeCapabilities& capabilities) {
  capabilities.measureModes |= 1u << MeasureMode::Block;
  uint64_t& blockMax = capabilities.recordLengthMax[MeasureMode::Block];
  if (blockMax == 0 || blockMax >= kBlockRecordLengthMax)
    blockMax = kBlockRecordLengthMax;
  capabilities.sampleRateMax[MeasureMode::Block] = capabilities.sampleRateMax[MeasureMode::Stream];
  capabilities.sampleRateMin[MeasureMode::Block] = capabilities.sampleRateMin[MeasureMode::Stream];
  // One record per start and no measured segments: a higher limit would
  // let a start book segments that never get data.
  capabilities.segmentCountMax = 1;
  for (ChannelCapabilities& channel : capabilities.channels) {
    channel.triggerKinds &= kSoftwareTriggerKinds;
    auto& conditions = channel.triggerConditions;
    conditions[SoftwareTriggerKind::RisingEdge] = 0;  // edges have no time condition
    conditions[SoftwareTriggerKind::FallingEdge] = 0;
    conditions[SoftwareTriggerKind::InsideWindow] &= kConditionsNoneOrLongerThan;
    conditions[SoftwareTriggerKind::OutsideWindow] &= kConditionsNoneOrLongerThan;
    std::fill(conditions.begin() + 4, conditions.end(), 0);
  }
}

int64_t toInt16Range(int64_t value) {
  return std::clamp<int64_t>(value, INT16_MIN, INT16_MAX);
}

// Whole raw steps of a fraction of the span, computed wide: no fraction,
// however large, wraps a level to the other end of the range.
int64_t stepsOf(double fraction, double span) {
  const double steps = fraction * span;
  if (std::isnan(steps))
    return 0;
  return std::llround(std::clamp(steps, -1e12, 1e12));
}

uint32_t samplesOfTime(double sampleRate, double time) {
  const double samples = sampleRate * time;
  if (!(samples > 0))  // NaN as well
    return 0;
  return static_cast<uint32_t>(std::min<long long>(std::llround(std::min(samples, 1e10)),
                                                   UINT32_MAX));
}

// A tenth of a second of samples, as a request to the inner scope.
uint64_t tenthOfASecond(double sampleRate) {
  const double samples = sampleRate / 10.0;
  if (!(samples > 0))
    return 0;
  return static_cast<uint64_t>(std::llround(std::min(samples, 1e15)));
}

}  // namespace

std::shared_ptr<HardwareOscilloscopeVirtualBlockMode> HardwareOscilloscopeVirtualBlockMode::create(
    std::shared_ptr<AbstractHardwareOscilloscope> inner) {
  std::shared_ptr<HardwareOscilloscopeVirtualBlockMode> wrapper(
      new HardwareOscilloscopeVirtualBlockMode(std::move(inner)), &destroy);
  AbstractHardwareOscilloscope& scope = *wrapper->inner;
  // Each slot holds the wrapper while it runs, so a caller that lets go of
  // the wrapper from its event callback does not free it mid-chunk; a slot
  // that finds it gone does nothing. Counted deliveries: the fini must see
  // a last release there.
  const std::weak_ptr<HardwareOscilloscopeVirtualBlockMode> weak = wrapper;
  wrapper->connectTracked(scope.removed, [weak] {
    const CountedDelivery counted(CountedDelivery::kNewestContext);
    if (const auto self = weak.lock())
      self->setRemoved();
  });
  wrapper->connectTracked(scope.eventSignal, [weak](Event event, uint32_t value) {
    const CountedDelivery counted(CountedDelivery::kNewestContext);
    if (const auto self = weak.lock())
      self->onInnerEvent(event, value);
  });
  // A removal before the connection was made would otherwise be missed.
  if (scope.isRemoved())
    wrapper->setRemoved();
  wrapper->eventLoop.start();
  return wrapper;
}

bool HardwareOscilloscopeVirtualBlockMode::waitForDeferredDestructions() noexcept {
  return g_wrapperDestructions.joinAll();
}

HardwareOscilloscopeVirtualBlockMode::HardwareOscilloscopeVirtualBlockMode(
    std::shared_ptr<AbstractHardwareOscilloscope> innerScope)
    : AbstractHardwareOscilloscope(0), inner(std::move(innerScope)) {
  if (!inner)
    throw std::invalid_argument("No inner oscilloscope");
  innerVerify = std::dynamic_pointer_cast<AbstractHardwareOscilloscopeVerify>(inner->getVerify());
  if (!innerVerify)
    throw std::invalid_argument("The inner oscilloscope has no verification object");
  info = inner->getInfo();
  capabilities = inner->getCapabilities();
  addVirtualBlockMode(capabilities);
  channels.resize(capabilities.channels.size());
  verify = std::make_shared<HardwareOscilloscopeVerifyVirtualBlockMode>(capabilities, innerVerify);
}

HardwareOscilloscopeVirtualBlockMode::~HardwareOscilloscopeVirtualBlockMode() { tearDown(); }

void HardwareOscilloscopeVirtualBlockMode::destroy(
    HardwareOscilloscopeVirtualBlockMode* wrapper) noexcept {
  if (wrapper->isEventLoopThread())
    g_wrapperDestructions.destroyOnOwnThread([wrapper] { delete wrapper; });
  else
    delete wrapper;
}

bool HardwareOscilloscopeVirtualBlockMode::isEventLoopThread() const {
  return eventLoop.isLoopThread() || (inner && inner->isEventLoopThread());
}

void HardwareOscilloscopeVirtualBlockMode::onInnerEvent(Event event, uint32_t value) {
  const uint64_t run = inner->getEmittingRun();
  if (run != 0) {
    // A chunk the inner scope reported for a stream the wrapper has since
    // stopped or restarted belongs to no measurement of the wrapper's.
    std::lock_guard lock(mutex);
    if (run != innerRun)
      return;
  }
  switch (event) {
    case Event::DataReady:
      eventDataReady();
      return;
    case Event::DataOverflow:
      eventDataOverflow();
      return;
    default:
      eventSignal(event, value);
  }
}

// --- Chunk processing --------------------------------------------------

void HardwareOscilloscopeVirtualBlockMode::eventDataReady() {
  Outcome outcome = Outcome::Nothing;
  {
    std::lock_guard lock(mutex);
    if (!blockMode)
      outcome = Outcome::DataReady;
    else if (!recordComplete && !stopRequested && !innerStopped) {
      // Nothing may escape to the inner scope's event thread: a chunk that
      // cannot be processed ends the measurement instead.
      try {
        outcome = processChunk();
      } catch (...) {
        outcome = endOnFailure();
      }
    }
  }
  if (outcome == Outcome::DataReady)
    AbstractHardwareOscilloscope::eventDataReady();
  else if (outcome == Outcome::MeasurementEnded)
    eventMeasurementEnded();
}

HardwareOscilloscopeVirtualBlockMode::Outcome HardwareOscilloscopeVirtualBlockMode::processChunk() {
  if (firstChunk)
    prepareFirstChunk();
  // Only what the read really delivered counts: a short read leaves a gap,
  // as a lost stretch of the stream does.
  const uint64_t c = readChunk();
  firstChunk = false;
  const uint64_t p = preSampleCount;
  uint64_t offset = 0;  // read position within the chunk
  uint64_t m = 0;       // samples to write into the rings
  if (triggered) {
    m = std::min(samplesToWrite, c);
  } else {
    const uint64_t k = std::min(preSamplesRequired, c);
    preSamplesRequired -= k;
    uint64_t t = c;  // trigger point; c: none in this chunk
    if (preSamplesRequired == 0 && k < c) {
      if (forceTriggerRequested.load()) {
        t = k;
      } else {
        uint64_t limit = c;
        if (timeoutArmed) {
          if (timeoutRemaining < c - k)
            limit = timeoutRemaining + k;  // the time-out expires in this chunk
          else
            timeoutRemaining -= c - k;
        }
        for (uint16_t i = 0; i < channels.size(); ++i) {
          // The chunk holds the samples of its own type, whatever the inner
          // scope says now: only 16-bit chunks can be searched.
          if (!channels[i].trigger || channels[i].rawType != DataRawType::Int16)
            continue;
          const auto* samples = reinterpret_cast<const int16_t*>(channels[i].chunk.data()) + k;
          uint32_t position = 0;
          if (searchTrigger(i, samples, static_cast<uint32_t>(c - k), position))
            limit = std::min(limit, k + position);
        }
        t = limit;
      }
    }
    if (t < c) {
      releaseTriggers();
      const uint64_t pre = std::min(t, p);
      uint64_t count = c;  // the missing pre-trigger samples are in the ring or not valid
      if (p <= t) {
        offset = t - p;
        count = c - t + p;
      }
      triggered = true;
      triggerPosition = (writePosition + pre) % recordLength;
      samplesToWrite += pre;
      validPreSampleCount = std::min(validPreSampleCount + pre, p);
      m = std::min(samplesToWrite, count);
    } else {
      // Only the newest samples can belong to the record.
      validPreSampleCount = std::min(validPreSampleCount + c, p);
      m = std::min(p, c);
      offset = c - m;
    }
  }
  copyToRings(offset, m);
  if (!triggered)
    return Outcome::Nothing;
  samplesToWrite -= m;
  recordComplete = samplesToWrite == 0;
  return recordComplete ? completeRecord() : Outcome::Nothing;
}

void HardwareOscilloscopeVirtualBlockMode::prepareFirstChunk() {
  for (uint16_t i = 0; i < channels.size(); ++i) {
    VirtualBlockModeChannel& channel = channels[i];
    if (!channel.enabled)
      continue;
    channel.rawType = inner->getDataRawType(i);
    channel.sampleSize = getDataRawTypeSize(channel.rawType);
    if (channel.sampleSize != 0 && recordLength > channel.ring.max_size() / channel.sampleSize)
      throw std::length_error("Record too long");
    // Bytes added are zero: samples the record never receives read as 0.
    channel.ring.resize(recordLength * channel.sampleSize);
  }
  for (uint16_t i = 0; i < channels.size(); ++i) {
    if (channels[i].triggerEnabled && !channels[i].trigger)
      createTrigger(i);
  }
}

uint32_t HardwareOscilloscopeVirtualBlockMode::readChunk() {
  chunkBuffers.assign(channels.size(), nullptr);
  chunkTypes.assign(channels.size(), DataRawType{});
  for (size_t i = 0; i < channels.size(); ++i) {
    VirtualBlockModeChannel& channel = channels[i];
    if (!channel.enabled || channel.sampleSize == 0)
      continue;
    channel.chunk.resize(uint64_t{chunkLength} * channel.sampleSize);
    chunkBuffers[i] = channel.chunk.data();
    chunkTypes[i] = channel.rawType;
  }
  const uint32_t read =
      inner->getDataSizedFor(chunkBuffers.data(), static_cast<uint16_t>(channels.size()), 0,
                             chunkLength, chunkTypes.data());
  return std::min(read, chunkLength);
}

void HardwareOscilloscopeVirtualBlockMode::copyToRings(uint64_t offset, uint64_t count) {
  if (count == 0)
    return;
  // count never exceeds L: at most P before the trigger, at most what the
  // record still needs after it.
  const uint64_t first = std::min(count, recordLength - writePosition);
  for (VirtualBlockModeChannel& channel : channels) {
    if (!channel.enabled || channel.sampleSize == 0)
      continue;
    const uint64_t size = channel.sampleSize;
    const uint8_t* source = channel.chunk.data() + offset * size;
    std::memcpy(channel.ring.data() + writePosition * size, source, first * size);
    std::memcpy(channel.ring.data(), source + first * size, (count - first) * size);
  }
  writePosition += count;
  if (writePosition >= recordLength)
    writePosition -= recordLength;
}

HardwareOscilloscopeVirtualBlockMode::Outcome HardwareOscilloscopeVirtualBlockMode::completeRecord() {
  // Only a stop that worked counts: otherwise the next stop or start must
  // still reach the inner scope. The record is complete either way.
  stopInner();
  return Outcome::DataReady;
}

bool HardwareOscilloscopeVirtualBlockMode::stopInner() noexcept {
  try {
    if (!inner->stop())
      return false;
  } catch (...) {
    return false;
  }
  noteInnerStopped();
  return true;
}

void HardwareOscilloscopeVirtualBlockMode::noteInnerStopped() {
  innerStopped = true;
  inner->endRun(innerRun);
}

HardwareOscilloscopeVirtualBlockMode::Outcome HardwareOscilloscopeVirtualBlockMode::endOnFailure() noexcept {
  // Further chunks of this measurement are dropped, as after a stop.
  stopRequested = true;
  for (VirtualBlockModeChannel& channel : channels)
    channel.trigger.reset();
  stopInner();
  return Outcome::MeasurementEnded;
}

void HardwareOscilloscopeVirtualBlockMode::releaseTriggers() {
  for (uint16_t i = 0; i < channels.size(); ++i)
    deleteTrigger(i);
}

void HardwareOscilloscopeVirtualBlockMode::eventDataOverflow() {
  bool drop = false;
  {
    std::lock_guard lock(mutex);
    drop = blockMode && recordComplete;
  }
  if (!drop)
    AbstractHardwareOscilloscope::eventDataOverflow();
}

// --- Run control -------------------------------------------------------

bool HardwareOscilloscopeVirtualBlockMode::start(const OscilloscopeSettings& settings,
                                                 bool initialiseOnly) {
  {
    // The inner stream of a block measurement whose stop the inner scope
    // refused still runs: it is stopped first, or this start fails and the
    // next one tries again.
    std::lock_guard lock(mutex);
    if (blockMode && !innerStopped && !stopInner())
      return false;
  }
  if (settings.measureMode != MeasureMode::Block) {
    uint64_t run = 0;
    {
      std::lock_guard lock(mutex);
      blockMode = false;
      run = ++innerRun;
    }
    inner->beginRun(run);
    return inner->start(settings, initialiseOnly);
  }
  if (settings.recordLength == 0)
    return false;

  std::vector<bool> enabled(channels.size(), false);
  bool anyTrigger = false;
  for (size_t i = 0; i < channels.size() && i < settings.channels.size(); ++i) {
    enabled[i] = settings.channels[i].enabled;
    anyTrigger = anyTrigger || settings.channels[i].triggerEnabled;
  }
  // A tenth of a second of samples, cut down to what the inner scope can
  // stream.
  const uint64_t chunk = innerVerify->verifyRecordLength(
      tenthOfASecond(settings.sampleRate), MeasureMode::Stream, settings.resolution, enabled);

  OscilloscopeSettings streamed = settings;
  uint64_t run = 0;
  {
    // A chunk of the previous measurement may still be in processing: the
    // whole state changes under mutex, so it never sees half of it.
    std::lock_guard lock(mutex);
    blockMode = true;
    stopRequested = false;
    innerStopped = false;
    triggered = false;
    recordComplete = false;
    firstChunk = true;
    sampleRate = settings.sampleRate;
    anyTriggerEnabled = anyTrigger;
    recordLength = settings.recordLength;
    const double ratio = std::isnan(settings.preSampleRatio)
                             ? 0.0
                             : std::clamp(settings.preSampleRatio, 0.0, 1.0);
    // Rounded half away from zero, as llround would, without its overflow
    // for records of 2^63 samples and more.
    const double preSamples = std::round(static_cast<double>(recordLength) * ratio);
    preSampleCount = preSamples >= static_cast<double>(recordLength)
                         ? recordLength
                         : static_cast<uint64_t>(preSamples);
    timeoutArmed = !(settings.triggerTimeout < 0) && anyTriggerEnabled;
    timeoutRemaining = timeoutArmed ? timeToSampleCount(sampleRate, settings.triggerTimeout) : 0;
    chunkLength = static_cast<uint32_t>(std::min<uint64_t>(chunk, UINT32_MAX));
    preSamplesRequired = settings.presamplesValid ? preSampleCount : 0;
    samplesToWrite = recordLength - preSampleCount;
    triggerPosition = 0;
    writePosition = 0;
    validPreSampleCount = 0;
    for (size_t i = 0; i < channels.size(); ++i) {
      VirtualBlockModeChannel& channel = channels[i];
      channel.ring.clear();
      channel.trigger.reset();
      const ChannelSettings* given = i < settings.channels.size() ? &settings.channels[i] : nullptr;
      channel.enabled = given != nullptr && given->enabled;
      channel.triggerEnabled = channel.enabled && anyTriggerEnabled && given->triggerEnabled;
      if (channel.triggerEnabled) {
        channel.triggerKind = given->triggerKind;
        std::copy(given->triggerLevels.begin(), given->triggerLevels.end(), channel.triggerLevels);
        std::copy(given->triggerHysteresis.begin(), given->triggerHysteresis.end(),
                  channel.triggerHysteresis);
        channel.triggerCondition = given->triggerCondition;
        std::copy(given->triggerTimes.begin(), given->triggerTimes.end(), channel.triggerTimes);
      }
    }
    forceTriggerRequested = false;
    streamed.recordLength = chunkLength;
    run = ++innerRun;
  }
  streamed.measureMode = MeasureMode::Stream;
  streamed.presamplesValid = false;
  streamed.preSampleRatio = 0;
  streamed.triggerDelay = 0;
  streamed.triggerTimeout = 0;
  inner->beginRun(run);
  bool started = false;
  try {
    started = inner->start(streamed, initialiseOnly);
  } catch (...) {
    markInnerIdle(run);
    throw;
  }
  if (!started || initialiseOnly)
    markInnerIdle(run);
  return started;
}

void HardwareOscilloscopeVirtualBlockMode::markInnerIdle(uint64_t run) {
  inner->endRun(run);
  std::lock_guard lock(mutex);
  if (innerRun == run)
    innerStopped = true;
}

bool HardwareOscilloscopeVirtualBlockMode::stop() {
  std::unique_lock lock(mutex);
  if (!blockMode) {
    const uint64_t run = innerRun;
    lock.unlock();
    if (!inner->stop())
      return false;
    inner->endRun(run);
    return true;
  }
  stopRequested = true;
  if (innerStopped)
    return false;
  // Only a stop that worked counts, so that a failed one can be repeated;
  // the inner scope's exception is the caller's.
  if (!inner->stop())
    return false;
  noteInnerStopped();
  return true;
}

bool HardwareOscilloscopeVirtualBlockMode::forceTrigger() {
  std::unique_lock lock(mutex);
  if (!blockMode) {
    lock.unlock();
    return inner->forceTrigger();
  }
  // Not before the valid pre-samples are in: the next searchable sample
  // becomes the trigger point.
  if (triggered || preSamplesRequired != 0)
    return false;
  forceTriggerRequested = true;
  return true;
}

// --- Data --------------------------------------------------------------

uint32_t HardwareOscilloscopeVirtualBlockMode::getData(void* const* buffers, uint16_t channelCount,
                                                       uint32_t start, uint32_t length) {
  return getDataSizedFor(buffers, channelCount, start, length,
                         getDataRawTypes(channelCount).data());
}

uint32_t HardwareOscilloscopeVirtualBlockMode::getDataSizedFor(void* const* buffers,
                                                               uint16_t channelCount,
                                                               uint32_t start, uint32_t length,
                                                               const DataRawType* types) {
  std::unique_lock lock(mutex);
  if (!blockMode) {
    lock.unlock();
    return inner->getDataSizedFor(buffers, channelCount, start, length, types);
  }
  // The records hold the types of their first chunk.
  for (uint16_t i = 0; i < channelCount && i < channels.size(); ++i)
    if (buffers != nullptr && buffers[i] != nullptr && !channels[i].ring.empty() &&
        types[i] != channels[i].rawType)
      return 0;
  const uint64_t l = recordLength;
  if (start >= l)
    return 0;
  const uint64_t count = std::min<uint64_t>(length, l - start);
  if (channelCount == 0 || buffers == nullptr)
    return static_cast<uint32_t>(count);
  // The record's first sample lies P samples before the trigger point.
  const uint64_t index = (start + (triggerPosition + l - preSampleCount) % l) % l;
  const uint64_t first = std::min(l - index, count);
  for (uint16_t i = 0; i < channelCount && i < channels.size(); ++i) {
    const VirtualBlockModeChannel& channel = channels[i];
    if (buffers[i] == nullptr || channel.ring.empty())
      continue;
    const uint64_t size = channel.sampleSize;
    auto* target = static_cast<uint8_t*>(buffers[i]);
    std::memcpy(target, channel.ring.data() + index * size, first * size);
    std::memcpy(target + first * size, channel.ring.data(), (count - first) * size);
  }
  return static_cast<uint32_t>(count);
}

uint64_t HardwareOscilloscopeVirtualBlockMode::getValidPreSampleCount() {
  std::unique_lock lock(mutex);
  if (blockMode)
    return validPreSampleCount;
  lock.unlock();
  return inner->getValidPreSampleCount();
}

int64_t HardwareOscilloscopeVirtualBlockMode::getDataRawValueMin(uint16_t channel) {
  return inner->getDataRawValueMin(channel);
}

int64_t HardwareOscilloscopeVirtualBlockMode::getDataRawValueZero(uint16_t channel) {
  return inner->getDataRawValueZero(channel);
}

int64_t HardwareOscilloscopeVirtualBlockMode::getDataRawValueMax(uint16_t channel) {
  return inner->getDataRawValueMax(channel);
}

bool HardwareOscilloscopeVirtualBlockMode::isRangeMaxReachable(uint16_t channel) {
  return inner->isRangeMaxReachable(channel);
}

DataRawType HardwareOscilloscopeVirtualBlockMode::getDataRawType(uint16_t channel) {
  return inner->getDataRawType(channel);
}

uint64_t HardwareOscilloscopeVirtualBlockMode::getSamplePositionPeriod() {
  return inner->getSamplePositionPeriod();
}

uint64_t HardwareOscilloscopeVirtualBlockMode::getSamplePosition() {
  return inner->getSamplePosition();
}

void HardwareOscilloscopeVirtualBlockMode::setSamplePosition(uint64_t position) {
  inner->setSamplePosition(position);
}

uint32_t HardwareOscilloscopeVirtualBlockMode::io(uint32_t code, const uint8_t* in,
                                                  uint32_t inLength, uint8_t* out,
                                                  uint32_t* outLength) noexcept {
  return inner->io(code, in, inLength, out, outLength);
}

// --- Software triggers -------------------------------------------------

void HardwareOscilloscopeVirtualBlockMode::createTrigger(uint16_t channel) {
  deleteTrigger(channel);
  if (inner->getDataRawType(channel) != DataRawType::Int16)
    throw std::runtime_error("Unknown DataType!");
  VirtualBlockModeChannel& state = channels.at(channel);
  const int64_t rawMin = toInt16Range(inner->getDataRawValueMin(channel));
  const int64_t rawMax = toInt16Range(inner->getDataRawValueMax(channel));
  const auto span = static_cast<double>(rawMax - rawMin);
  // Levels stay within the raw range, whatever the fractions: a level or an
  // arming level beyond an end would wrap to the other one as int16.
  const auto inRange = [rawMin, rawMax](int64_t level) {
    return static_cast<int16_t>(clampHighWins(level, rawMin, rawMax));
  };
  const int64_t level0 = rawMin + stepsOf(state.triggerLevels[0], span);
  const int64_t level1 = rawMin + stepsOf(state.triggerLevels[1], span);
  const int64_t hysteresis = stepsOf(state.triggerHysteresis[0], span);
  const uint32_t minSamples = samplesOfTime(sampleRate, state.triggerTimes[0]);
  const int16_t low = std::min(inRange(level0), inRange(level1));
  const int16_t high = std::max(inRange(level0), inRange(level1));
  const bool longerThan = state.triggerCondition == kLongerThanCondition;
  switch (state.triggerKind) {
    case SoftwareTriggerKind::RisingEdge:
      state.trigger = std::make_unique<VirtualBlockModeTriggerRisingEdge>(
          inRange(level0 - hysteresis), inRange(level0));
      break;
    case SoftwareTriggerKind::FallingEdge:
      state.trigger = std::make_unique<VirtualBlockModeTriggerFallingEdge>(
          inRange(level0 + hysteresis), inRange(level0));
      break;
    case SoftwareTriggerKind::InsideWindow:
      if (longerThan)
        state.trigger =
            std::make_unique<VirtualBlockModeTriggerInsideWindowLongerThan>(low, high, minSamples);
      else
        state.trigger = std::make_unique<VirtualBlockModeTriggerInsideWindow>(low, high);
      break;
    case SoftwareTriggerKind::OutsideWindow:
      if (longerThan)
        state.trigger =
            std::make_unique<VirtualBlockModeTriggerOutsideWindowLongerThan>(low, high, minSamples);
      else
        state.trigger = std::make_unique<VirtualBlockModeTriggerOutsideWindow>(low, high);
      break;
    default:
      throw std::runtime_error("Trigger kind not supported!");
  }
}

bool HardwareOscilloscopeVirtualBlockMode::searchTrigger(uint16_t channel, const int16_t* samples,
                                                         uint32_t count, uint32_t& position) {
  if (inner->getDataRawType(channel) != DataRawType::Int16)
    throw std::runtime_error("Unknown DataType!");
  VirtualBlockModeChannel& state = channels.at(channel);
  return state.trigger && state.trigger->search(samples, count, position);
}

void HardwareOscilloscopeVirtualBlockMode::deleteTrigger(uint16_t channel) {
  VirtualBlockModeChannel& state = channels.at(channel);
  if (!state.trigger)
    return;
  if (inner->getDataRawType(channel) != DataRawType::Int16)
    throw std::runtime_error("Unknown DataType!");
  state.trigger.reset();
}

}  // namespace Zorvan
