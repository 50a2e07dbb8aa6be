// The run-time side of the Oscilloscope: start, stop and force trigger, the
// status block, the driver's events, the software trigger time-out, data
// reads and LinkTest runs.
//
// The software time-out lives in timeoutCallback under statusMutex.
// Whoever ends a run (clears running) takes the callback out in the same
// locked step and destroys it after unlocking, so a late event of a past run
// never cancels the time-out of a run started since. A callback is never
// destroyed on its own thread (a driver may emit from inside forceTrigger):
// there it is parked until the next start, stop or destruction.

#include "devices/oscilloscope.h"

#include "core/sample_helpers.h"

#include <zorvan/m.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <stdexcept>

namespace Zorvan {

namespace {

// Room for the driver's codes on their way to floats. The driver overwrites
// every sample it reports, so the bytes are never cleared; the thread keeps
// its room for the next read (page faults on fresh memory cost as much as
// the conversion), up to a bound so one huge read does not pin its memory.
class RawScratch {
 public:
  // A read nested in another on the same thread (a driver reading a device
  // it is built on) gets room of its own.
  explicit RawScratch(uint64_t bytes) : m_nested(t_room.inUse) {
    if (m_nested) {
      m_own.reset(new uint8_t[bytes]);
      return;
    }
    if (bytes > t_room.size) {
      t_room.bytes.reset();
      t_room.size = 0;
      t_room.bytes.reset(new uint8_t[bytes]);
      t_room.size = bytes;
    }
    t_room.inUse = true;
  }
  ~RawScratch() {
    if (m_nested)
      return;
    t_room.inUse = false;
    if (t_room.size > kKeptBytes) {
      t_room.bytes.reset();
      t_room.size = 0;
    }
  }
  RawScratch(const RawScratch&) = delete;
  RawScratch& operator=(const RawScratch&) = delete;

  uint8_t* data() const { return m_nested ? m_own.get() : t_room.bytes.get(); }

 private:
  static constexpr uint64_t kKeptBytes = 64ull << 20;
  struct Room {
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t size = 0;
    bool inUse = false;
  };
  bool m_nested;
  std::unique_ptr<uint8_t[]> m_own;
  static thread_local Room t_room;
};

thread_local RawScratch::Room RawScratch::t_room;


uint32_t addSaturated(uint32_t a, uint32_t b) {
  return b > std::numeric_limits<uint32_t>::max() - a ? std::numeric_limits<uint32_t>::max()
                                                      : a + b;
}

bool isIntegerType(DataRawType type) {
  return type >= DataRawType::Int8 && type <= DataRawType::UInt64;
}

// count samples of the channel's raw zero code, in the channel's type.
void fillRawZero(void* buffer, DataRawType type, int64_t zero, uint64_t count) {
  const uint32_t size = getDataRawTypeSize(type);
  if (!isIntegerType(type) || zero == 0) {
    std::memset(buffer, 0, count * size);
    return;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  // The low bytes of the code are the sample on this little-endian target.
  for (uint64_t i = 0; i < count; ++i)
    std::memcpy(bytes + i * size, &zero, size);
}

template <typename T>
int convert(int (*kernel)(const T*, float*, uint64_t, float, float), const void* raw, float* out,
            uint64_t count, float scale, float offset) {
  return kernel(static_cast<const T*>(raw), out, count, scale, offset);
}

}  // namespace

Oscilloscope::~Oscilloscope() {
  disconnectHardware();
  stopQuietly();
  channels.clear();
  TimeoutPointer timeout;
  {
    std::lock_guard lock(statusMutex);
    timeout = takeTimeout();
  }
  releaseTimeout(std::move(timeout));
}

void Oscilloscope::stopQuietly() noexcept {
  try {
    if (isRunning())
      stop();
  } catch (...) {
  }
}

void Oscilloscope::onHardwareHandedOver() { stopQuietly(); }

bool Oscilloscope::isOwnThread() const {
  if (AbstractDevice::isOwnThread())
    return true;
  std::lock_guard lock(statusMutex);
  if (timeoutCallback && timeoutCallback->isTaskThread())
    return true;
  return std::any_of(m_parkedTimeouts.begin(), m_parkedTimeouts.end(),
                     [](const TimeoutPointer& parked) { return parked->isTaskThread(); });
}

Oscilloscope::TimeoutPointer Oscilloscope::takeTimeout() { return std::move(timeoutCallback); }

void Oscilloscope::releaseTimeout(TimeoutPointer timeout) {
  std::vector<TimeoutPointer> finished;
  {
    std::lock_guard lock(statusMutex);
    if (timeout)
      m_parkedTimeouts.push_back(std::move(timeout));
    // Only the one whose task is running here stays.
    for (TimeoutPointer& parked : m_parkedTimeouts) {
      if (!parked->isTaskThread())
        finished.push_back(std::move(parked));
    }
    std::erase(m_parkedTimeouts, nullptr);
  }
  finished.clear();
}

Oscilloscope::StartCopies Oscilloscope::startCopies() const {
  std::lock_guard lock(statusMutex);
  return m_start;
}

bool Oscilloscope::isRunning() const {
  std::lock_guard lock(statusMutex);
  return status.running;
}

bool Oscilloscope::isDataReady() const {
  std::lock_guard lock(statusMutex);
  return status.dataReadyCount != 0;
}

bool Oscilloscope::isDataOverflow() const {
  std::lock_guard lock(statusMutex);
  return status.overflow;
}

bool Oscilloscope::isTriggered() const {
  std::lock_guard lock(statusMutex);
  return status.triggered;
}

bool Oscilloscope::isTimeoutTriggered() const {
  return isTriggered() && hardware->isTimeoutTriggered();
}

bool Oscilloscope::isForceTriggered() const { return isTriggered() && hardware->isForceTriggered(); }

bool Oscilloscope::isLinkTestCompleted() const {
  std::lock_guard lock(statusMutex);
  return status.linkTestCompleted;
}

double Oscilloscope::getArmedTimeoutDelay() const {
  std::lock_guard lock(statusMutex);
  return timeoutCallback ? m_armedDelay : 0.0;
}

uint64_t Oscilloscope::startHardware(bool linkTest, const std::vector<bool>* linkTestChannels) {
  // Reads in progress finish first, and none takes a record until the
  // driver has its new settings: a read sees the old record whole or none.
  std::unique_lock reads(m_readMutex);
  // Only the settings' own fields: a start that loses the claim below
  // never touches what the winner writes.
  const StartCopies copies{settings.measureMode,    settings.recordLength,
                           settings.segmentCount,   settings.preSampleRatio,
                           settings.triggerTimeout, linkTest};
  TimeoutPointer previous;
  uint64_t run = 0;
  {
    // Test and claim in one step: of simultaneous starts exactly one runs.
    std::lock_guard lock(statusMutex);
    if (status.running)
      throw EMeasurementRunning();
    status = Status{};
    status.running = true;
    previous = takeTimeout();
    run = ++m_run;
    m_start = copies;
    m_startingRun = run;
    m_startingThread = std::this_thread::get_id();
  }
  // From here on a failure gives the claim back.
  try {
    releaseTimeout(std::move(previous));
    settings.linkTest = linkTest;
    OscilloscopeSettings selected;
    if (linkTestChannels != nullptr) {
      selected = settings;
      for (size_t i = 0; i < selected.channels.size(); ++i)
        selected.channels[i].enabled = i < linkTestChannels->size() &&
                                       (*linkTestChannels)[i] && channels[i]->hasLinkTest();
    }
    const OscilloscopeSettings& record = linkTestChannels != nullptr ? selected : settings;

    for (size_t i = 0; i < channels.size(); ++i) {
      OscilloscopeChannel& channel = *channels[i];
      const ChannelSettings& channelSettings = record.channels.at(i);
      const double range = capabilities->channels.at(i)
                               .ranges.at(channelSettings.coupling)
                               .at(channelSettings.rangeIndex);
      channel.autoRangingAtStart = channel.autoRanging;
      channel.enabledAtStart = channelSettings.enabled;
      channel.dataValueMin = channelSettings.coupling == kUnipolarCoupling ? 0.0 : -range;
      channel.dataValueMax = range;
    }

    hardware->beginRun(run);
    if (!hardware->start(record, false))
      throw std::runtime_error("Hardware start failed");
    endDriverStart(run);
  } catch (...) {
    abandonRun(run);
    throw;
  }
  return run;
}

void Oscilloscope::endDriverStart(uint64_t run) {
  std::lock_guard lock(statusMutex);
  if (m_startingRun != run)
    return;
  m_startingRun = 0;
  m_driverStarted.notify_all();
}

void Oscilloscope::waitForDriverStart() {
  std::unique_lock lock(statusMutex);
  // A driver that stops from inside its own start is not waited for.
  m_driverStarted.wait(lock, [this] {
    return m_startingRun == 0 || m_startingThread == std::this_thread::get_id();
  });
}

void Oscilloscope::abandonRun(uint64_t run) {
  endDriverStart(run);
  hardware->endRun(run);
  std::lock_guard lock(statusMutex);
  if (m_run == run)
    status.running = false;
}

void Oscilloscope::start() {
  if (isRunning())
    throw EMeasurementRunning();
  const std::vector<bool> enabled = getEnabledChannels();
  if (!allowStartWithoutChannels.load() && countTrueBits(enabled) == 0)
    throw ENoActiveChannels();
  const uint64_t run = startHardware(false, nullptr);
  if (softwareTimeoutActive && settings.measureMode == MeasureMode::Block)
    armSoftwareTimeout(run);
}

void Oscilloscope::armSoftwareTimeout(uint64_t run) {
  double delay = softwareTimeout;
  if (settings.presamplesValid)
    delay += static_cast<double>(settings.recordLength) / settings.sampleRate *
             settings.preSampleRatio;
  // The task holds no reference: the object destroys its callbacks, and so
  // waits for a running task, before any member goes.
  auto callback = std::make_unique<DelayedCallback>([this] { forceTrigger(); }, delay);
  std::lock_guard lock(statusMutex);
  if (status.running && m_run == run) {
    timeoutCallback = std::move(callback);
    m_armedDelay = delay;
  } else {
    // The run has already ended, possibly through this very time-out: its
    // task may still be running, so the caller does not wait for it here.
    m_parkedTimeouts.push_back(std::move(callback));
  }
}

bool Oscilloscope::stopHardware(uint64_t run) {
  waitForDriverStart();
  if (!hardware->stop())
    return false;
  bool result = true;
  // A start may claim a newer run while the driver stops (a data-ready
  // callback that restarts): the driver's stop may have ended that run's
  // measurement too, which then never reports. Such a run is stopped as
  // well, so the scope never stays running over an idle driver; the
  // driver's answer no longer tells whether it was still measuring.
  while (true) {
    hardware->endRun(run);
    const StartCopies copies = startCopies();
    uint32_t segments = 0;
    if (copies.measureMode == MeasureMode::Block && copies.segmentCount >= 2)
      segments = hardware->getMeasuredSegmentCount();
    TimeoutPointer timeout;
    uint64_t startedSince = 0;
    {
      std::lock_guard lock(statusMutex);
      if (m_run != run && status.running) {
        startedSince = m_run;
      } else if (segments != 0) {
        // The segments measured so far stay readable.
        result = m_run == run && status.running;
        if (result) {
          status.running = false;
          status.dataReadyCount = addSaturated(status.dataReadyCount, segments);
          timeout = takeTimeout();
        }
      } else if (m_run == run) {
        status.running = false;
        timeout = takeTimeout();
      }
    }
    releaseTimeout(std::move(timeout));
    if (startedSince == 0)
      return result;
    run = startedSince;
    waitForDriverStart();
    hardware->stop();
  }
}

bool Oscilloscope::stop() {
  uint64_t run = 0;
  {
    std::lock_guard lock(statusMutex);
    if (!status.running)
      return false;
    run = m_run;
  }
  return stopHardware(run);
}

bool Oscilloscope::forceTrigger() {
  {
    std::lock_guard lock(statusMutex);
    if (!status.running || status.triggered || std::fabs(m_start.triggerTimeout) < 1e-12 ||
        m_start.measureMode != MeasureMode::Block)
      return false;
  }
  return hardware->forceTrigger();
}

void Oscilloscope::onHardwareEvent(Event event, uint32_t value) {
  if (ignoreHardwareEvents)
    return;
  const uint64_t run = hardware->getEmittingRun();
  switch (event) {
  case Event::DataReady:
    onDataReady(run);
    break;
  case Event::DataOverflow:
    onStatusFlagEvent(run, event, &Status::overflow, value);
    break;
  case Event::Triggered:
    onStatusFlagEvent(run, event, &Status::triggered, value);
    break;
  case Event::EarthLockError:
    if (value < settings.channels.size())
      settings.channels[value].earthLockEnabled = false;
    fireEvent(event, value);
    break;
  case Event::MeasurementEnded:
    onMeasurementEnded(run, value);
    break;
  default:
    fireEvent(event, value);
    break;
  }
}

bool Oscilloscope::isPresentRun(uint64_t eventRun) const {
  return status.running && (eventRun == 0 || eventRun == m_run);
}

void Oscilloscope::onDataReady(uint64_t eventRun) {
  StartCopies copies;
  uint64_t copiesRun = 0;
  {
    std::lock_guard lock(statusMutex);
    copies = m_start;
    copiesRun = m_run;
  }
  if (!copies.linkTest && copies.measureMode != MeasureMode::Stream &&
      copies.measureMode != MeasureMode::Block)
    return;
  uint32_t segments = 1;
  if (!copies.linkTest && copies.measureMode == MeasureMode::Block && copies.segmentCount >= 2)
    segments = hardware->getMeasuredSegmentCount();
  TimeoutPointer timeout;
  {
    std::lock_guard lock(statusMutex);
    // A run started since the copies were taken is not this event's.
    if (!isPresentRun(eventRun) || m_run != copiesRun)
      return;
    if (copies.linkTest) {
      status.running = false;
      status.linkTestCompleted = true;
    } else if (copies.measureMode == MeasureMode::Stream) {
      status.dataReadyCount = addSaturated(status.dataReadyCount, 1);
    } else {
      status.running = false;
      status.dataReadyCount = addSaturated(status.dataReadyCount, segments);
    }
    timeout = takeTimeout();
  }
  releaseTimeout(std::move(timeout));
  fireEvent(copies.linkTest ? Event::LinkTestCompleted : Event::DataReady, 0);
}

void Oscilloscope::onStatusFlagEvent(uint64_t eventRun, Event event, bool Status::*flag,
                                     uint32_t value) {
  {
    std::lock_guard lock(statusMutex);
    if (!isPresentRun(eventRun) || status.*flag)
      return;
    status.*flag = true;
  }
  fireEvent(event, value);
}

void Oscilloscope::onMeasurementEnded(uint64_t eventRun, uint32_t value) {
  TimeoutPointer timeout;
  uint64_t run = 0;
  {
    std::lock_guard lock(statusMutex);
    if (!isPresentRun(eventRun) || status.measurementEnded)
      return;
    status.measurementEnded = true;
    run = m_run;
    timeout = takeTimeout();
  }
  releaseTimeout(std::move(timeout));
  if (!stopHardware(run)) {
    std::lock_guard lock(statusMutex);
    if (m_run == run)
      status.running = false;
  }
  fireEvent(Event::MeasurementEnded, value);
}

bool Oscilloscope::takeDataReady(StartCopies& copies) {
  std::lock_guard lock(statusMutex);
  if (status.dataReadyCount == 0)
    return false;
  --status.dataReadyCount;
  copies = m_start;
  return true;
}

uint64_t Oscilloscope::preSampleGap(const StartCopies& copies, uint64_t start,
                                    uint64_t count) const {
  if (copies.measureMode != MeasureMode::Block)
    return 0;
  const double preSamples =
      std::round(static_cast<double>(copies.recordLength) * copies.preSampleRatio);
  const uint64_t p = preSamples >= 0x1p64 ? std::numeric_limits<uint64_t>::max()
                     : preSamples > 0     ? static_cast<uint64_t>(preSamples)
                                          : 0;
  const uint64_t valid = hardware->getValidPreSampleCount();
  // A driver may report more valid pre-samples than were asked for.
  if (valid >= p || start >= p - valid)
    return 0;
  return std::min(count, p - (valid + start));
}

uint64_t Oscilloscope::getDataRaw(void* const* buffers, uint16_t channelCount, uint64_t start,
                                  uint64_t count) {
  try {
    std::shared_lock readLock(m_readMutex);
    StartCopies copies;
    if (!takeDataReady(copies))
      return 0;
    return readBooked(buffers, channelCount, start, count, copies,
                      hardware->getDataRawTypes(std::min(channelCount, getChannelCount())));
  } catch (...) {
    return 0;
  }
}

uint64_t Oscilloscope::readBooked(void* const* buffers, uint16_t channelCount, uint64_t start,
                                  uint64_t count, const StartCopies& copies,
                                  const std::vector<DataRawType>& types) {
  const uint16_t n = std::min(channelCount, getChannelCount());
  if (n == 0 || buffers == nullptr)
    return 0;
  count = start >= copies.recordLength ? 0 : std::min(count, copies.recordLength - start);
  std::vector<void*> pointers(n, nullptr);
  for (uint16_t i = 0; i < n; ++i) {
    if (channels[i]->enabledAtStart)
      pointers[i] = buffers[i];
  }
  const uint64_t gap = preSampleGap(copies, start, count);
  if (gap != 0) {
    for (uint16_t i = 0; i < n; ++i) {
      if (pointers[i] == nullptr)
        continue;
      fillRawZero(pointers[i], types[i], hardware->getDataRawValueZero(i), gap);
      pointers[i] = static_cast<uint8_t*>(pointers[i]) + gap * getDataRawTypeSize(types[i]);
    }
    start += gap;
    count -= gap;
  }
  // The driver counts samples in 32 bits: a start beyond them cannot be
  // read, and the length is cut so that the whole request fits.
  constexpr uint64_t kDriverLimit = std::numeric_limits<uint32_t>::max();
  if (count == 0 || start > kDriverLimit)
    return gap;
  count = std::min(count, kDriverLimit - start);
  if (count == 0)
    return gap;
  uint64_t read = hardware->getDataSizedFor(pointers.data(), n, static_cast<uint32_t>(start),
                                            static_cast<uint32_t>(count), types.data());
  read = std::min(read, count);
  if (copies.measureMode == MeasureMode::Block)
    autoRange(pointers.data(), n, read, types);
  return read + gap;
}

uint64_t Oscilloscope::getData(float* const* buffers, uint16_t channelCount, uint64_t start,
                               uint64_t count) {
  try {
    std::shared_lock readLock(m_readMutex);
    StartCopies copies;
    if (!takeDataReady(copies))
      return 0;
    const uint16_t n = std::min(channelCount, getChannelCount());
    if (n == 0 || buffers == nullptr)
      return 0;
    count = start >= copies.recordLength ? 0 : std::min(count, copies.recordLength - start);
    std::vector<float*> outputs(n, nullptr);
    for (uint16_t i = 0; i < n; ++i) {
      if (channels[i]->enabledAtStart)
        outputs[i] = buffers[i];
    }
    const uint64_t gap = preSampleGap(copies, start, count);
    if (gap != 0) {
      for (float*& output : outputs) {
        if (output == nullptr)
          continue;
        std::fill_n(output, gap, 0.0f);
        output += gap;
      }
      start += gap;
      count -= gap;
    }
    if (count == 0)
      return gap;
    const std::vector<DataRawType> types = hardware->getDataRawTypes(n);
    std::vector<uint64_t> rawOffsets(n);
    uint64_t rawBytes = 0;
    for (uint16_t i = 0; i < n; ++i) {
      rawOffsets[i] = rawBytes;
      if (outputs[i] != nullptr)
        rawBytes += count * getDataRawTypeSize(types[i]);
    }
    RawScratch scratch(rawBytes);
    std::vector<void*> rawPointers(n, nullptr);
    for (uint16_t i = 0; i < n; ++i) {
      if (outputs[i] != nullptr)
        rawPointers[i] = scratch.data() + rawOffsets[i];
    }
    const uint64_t read = readBooked(rawPointers.data(), n, start, count, copies, types);
    if (read == 0 || !convertToFloat(rawPointers.data(), outputs.data(), n, read, types))
      return gap;
    return read + gap;
  } catch (...) {
    return 0;
  }
}

bool Oscilloscope::convertToFloat(void* const* raw, float* const* out, uint16_t channelCount,
                                  uint64_t count, const std::vector<DataRawType>& types) {
  for (uint16_t i = 0; i < channelCount; ++i) {
    if (out[i] == nullptr)
      continue;
    const DataRawType type = types[i];
    // Unsigned codes are read as unsigned and the span formed wide: a
    // 64-bit span does not fit 64 signed bits.
    const bool isUnsigned = type >= DataRawType::UInt8 && type <= DataRawType::UInt64;
    const auto wide = [isUnsigned](int64_t code) {
      return isUnsigned ? static_cast<__int128>(static_cast<uint64_t>(code))
                        : static_cast<__int128>(code);
    };
    const __int128 zero = wide(hardware->getDataRawValueZero(i));
    const __int128 divisor =
        wide(hardware->getDataRawValueMax(i)) - zero + (hardware->isRangeMaxReachable(i) ? 0 : 1);
    const double scale =
        divisor == 0 ? 1.0 : channels[i]->getDataValueMax() / static_cast<double>(divisor);
    const double offset = -static_cast<double>(zero) * scale;
    const auto s = static_cast<float>(scale);
    const auto o = static_cast<float>(offset);
    int result = 0;
    switch (type) {
    case DataRawType::Int8:
      result = convert(zorvan_m_convert_i8f32, raw[i], out[i], count, s, o);
      break;
    case DataRawType::Int16:
      result = convert(zorvan_m_convert_i16f32, raw[i], out[i], count, s, o);
      break;
    case DataRawType::Int32:
      result = convert(zorvan_m_convert_i32f32, raw[i], out[i], count, s, o);
      break;
    case DataRawType::Int64:
      result = convert(zorvan_m_convert_i64f32, raw[i], out[i], count, s, o);
      break;
    case DataRawType::UInt8:
      result = convert(zorvan_m_convert_u8f32, raw[i], out[i], count, s, o);
      break;
    case DataRawType::UInt16:
      result = convert(zorvan_m_convert_u16f32, raw[i], out[i], count, s, o);
      break;
    case DataRawType::UInt32:
      result = convert(zorvan_m_convert_u32f32, raw[i], out[i], count, s, o);
      break;
    case DataRawType::UInt64:
      result = convert(zorvan_m_convert_u64f32, raw[i], out[i], count, s, o);
      break;
    case DataRawType::Float32:
      std::memcpy(out[i], raw[i], count * sizeof(float));
      break;
    case DataRawType::Float64:
      result = convert(zorvan_m_convert_f64f32, raw[i], out[i], count, 1.0f, 0.0f);
      break;
    default:
      return false;
    }
    if (result != 0)
      return false;
  }
  return true;
}

void Oscilloscope::startLinkTest() {
  if (!hasLinkTest())
    throw ENoLinkTestSupport();
  if (isRunning())
    throw EMeasurementRunning();
  if (countTrueBits(getEnabledChannels()) == 0)
    throw ENoActiveChannels();
  startHardware(true, nullptr);
}

void Oscilloscope::startLinkTestEx(const std::vector<bool>& channelSelection) {
  if (!hasLinkTest())
    throw ENoLinkTestSupport();
  if (isRunning())
    throw EMeasurementRunning();
  if (countTrueBits(channelSelection) == 0)
    throw ENoActiveChannels();
  startHardware(true, &channelSelection);
}

const std::vector<uint8_t>* Oscilloscope::getLinkTestData() {
  {
    std::lock_guard lock(statusMutex);
    if (!status.linkTestCompleted)
      return nullptr;
    status.linkTestCompleted = false;
  }
  return hardware->getLinkTestData();
}

}  // namespace Zorvan
