// The demo oscilloscope's measurement thread: LinkTest, stream and block
// measurements, paced against the sample clock, with the block trigger
// searched in software on the thread pool.
#include "demo/hardware_oscilloscope_demo.h"

#include "core/channel_loop.h"
#include "core/thread_pool_task.h"
#include "demo/sample_count.h"
#include "thread_name.h"
#include "thread_slice.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace Zorvan {

namespace {

using Clock = std::chrono::steady_clock;

// About 31 years: a longer wait would overflow the clock's arithmetic, and
// a stop ends any wait at once.
constexpr double kLongestWaitMs = 1e12;

// Whole milliseconds from now, at least 0.
Clock::time_point afterMilliseconds(double milliseconds) {
  // A NaN would pass through clamp unchanged and make the cast undefined, so callers keep it out:
  // restOf replaces it and the time-out path requires a finite value. A wait of 12.9 ms becomes 12
  // ms.
  const double whole = std::trunc(std::clamp(milliseconds, 0.0, kLongestWaitMs));
  return Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(whole));
}

// The rest of a duration begun at start, truncated to whole milliseconds.
Clock::time_point restOf(Clock::time_point start, double seconds) {
  // Time already spent since start counts towards the duration. If the work took longer than that,
  // the rest is negative and the deadline is now.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double rest = (seconds - elapsed) * 1000.0;
  return afterMilliseconds(std::isnan(rest) ? 0.0 : rest);
}

// Rounds a started sample up, so that a time-out never falls before its full time: 2.1 samples
// give 3.
uint64_t ceilCount(double x) { return truncatedCount(std::ceil(x)); }

// True for -1 within rounding error. An infinite time-out passes too, as both sides of the
// comparison are then infinite; NaN fails it.
bool isWaitForEver(double timeout) {
  return std::abs(timeout + 1) <=
         std::max(1.0, std::abs(timeout)) * std::numeric_limits<double>::epsilon();
}

// Picks the measurements that end without data when the simulation is on: numbers 4, 20, 21 and 22
// of each 32, so number 36 is chosen again as 36 % 32 is 4.
bool isEndSimulated(uint32_t measurementCount) {
  switch (measurementCount % 32) {
    case 4: case 20: case 21: case 22:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The thread's main loop: each round reports idle, waits for a start, then runs one measurement to
// its end with the mutex released. Only m_quit, seen while idle, leaves the loop, so a running
// measurement must return by itself when it sees m_quit or a cleared m_active.
void HardwareOscilloscopeDemo::measure() {
  setThreadName("zorvan-demo");
  requestShortSlices();
  for (;;) {
    {
      std::unique_lock lock(m_mutex);
      // The flags are reset and the waiters woken under one lock, so a thread waiting on
      // m_fromThread cannot see a half-finished change to idle.
      m_active = false;
      m_measuring = false;
      m_finishing = false;
      m_starting = false;
      m_fromThread.notify_all();
      m_toThread.wait(lock, [this] { return m_active || m_quit; });
      if (m_quit)
        return;
      // Still under the lock that saw the start, so that other threads never see the new
      // measurement with the previous one's trigger state.
      ++m_measurementCount;
      m_measuring = true;
      m_triggered = false;
      m_validPreSampleCount = 0;
    }
    // Nothing may end the thread: a measurement that fails ends as one the
    // instrument ended.
    try {
      // A link test takes precedence over the measure mode.
      if (m_settings.linkTest)
        measureLinkTest();
      else if (m_settings.measureMode == MeasureMode::Block)
        measureBlock();
      else if (m_settings.measureMode == MeasureMode::Stream)
        measureStream();
      else
        throw std::logic_error("Unknown measure mode");
    } catch (const std::exception&) {
      // A measurement that was stopped meanwhile ends silently; the ended event is for failures
      // during a run.
      if (isRunning())
        postFinal(&AbstractHardwareOscilloscope::eventMeasurementEnded);
    }
  }
}

bool HardwareOscilloscopeDemo::isRunning() {
  std::lock_guard lock(m_mutex);
  return m_active && !m_quit;
}

// Waits on the same condition variable as a start, and a stop or quit ends the wait early. The
// result tells whether the measurement still runs, so callers can skip their event after a stop. A
// force request does not end this wait.
bool HardwareOscilloscopeDemo::sleepUntil(Clock::time_point deadline) {
  std::unique_lock lock(m_mutex);
  // A deadline already passed needs no wait, and a wait would still cost a
  // system call.
  if (Clock::now() < deadline)
    m_toThread.wait_until(lock, deadline, [this] { return !m_active || m_quit; });
  return m_active && !m_quit;
}

void HardwareOscilloscopeDemo::post(void (AbstractHardwareOscilloscope::*emitter)()) {
  postRunEvent([this, emitter] { (this->*emitter)(); });
}

void HardwareOscilloscopeDemo::postFinal(void (AbstractHardwareOscilloscope::*emitter)()) {
  {
    std::lock_guard lock(m_mutex);
    // Set before the event is posted, so that a handler of the event already finds the measurement
    // finishing. The top of the loop in measure() clears it. The lock is released before posting.
    m_finishing = true;
  }
  post(emitter);
}

// Writes count samples per enabled channel, starting at sample first of the given buffer, and
// moves the generators of all channels on by count, which keeps the channels aligned.
void HardwareOscilloscopeDemo::fillChannels(size_t bufferIndex, uint64_t first, uint64_t count) {
  // Nobody reads a channel that is off, so its samples are not made; its
  // signal still moves on, as each sample depends only on its position.
  std::vector<uint16_t> enabled;
  for (uint16_t channel = 0; channel < m_channelCount; ++channel) {
    if (m_settings.channels.at(channel).enabled)
      enabled.push_back(channel);
    else
      m_generators[channel]->skip(count);
  }
  const auto fillOne = [this, &enabled, bufferIndex, first, count](uint16_t index) {
    // The index counts enabled channels only: with channels 0 and 2 on, index 1 is channel 2.
    const uint16_t channel = enabled[index];
    Buffer& buffer = m_buffers[channel].at(bufferIndex);
    const uint64_t sampleSize = getDataRawTypeSize(m_rawType[channel]);
    // The buffer is addressed in bytes: sample 100 of a two-byte type starts at byte 200.
    m_generators[channel]->fill(buffer.data() + first * sampleSize, count);
  };
  // fillOne refers to locals of this method, so its calls must be over before the method returns.
  forEachChannel(static_cast<uint16_t>(enabled.size()), fillOne);
}

void HardwareOscilloscopeDemo::measureLinkTest() {
  for (uint16_t channel = 0; channel < m_channelCount; ++channel) {
    const bool enabled = m_settings.channels.at(channel).enabled;
    // Result codes: 0 for a channel that is off, 1 for signal type 0, 2 for other signals.
    m_linkTestResults[channel] =
        !enabled ? 0 : m_generators[channel]->getSignalType() == 0 ? 1 : 2;
  }
  if (sleepUntil(afterMilliseconds(20)))
    postFinal(&AbstractHardwareOscilloscope::eventDataReady);
}

// Produces chunks alternately into two buffers, each paced to last as long as its samples would.
// It runs until a stop, as a stream has no final event here.
void HardwareOscilloscopeDemo::measureStream() {
  const uint64_t length = m_settings.recordLength;
  const double duration = static_cast<double>(length) / m_settings.sampleRate;
  for (;;) {
    size_t index;
    {
      std::lock_guard lock(m_mutex);
      // The parity of the written count selects the buffer; the wait at the end of the loop
      // ensures that its former chunk has been read.
      index = m_chunksWritten % 2;
    }
    // Taken before the fill, so that generating counts as part of the chunk's time: 1000 samples
    // at 10 kHz last 100 ms, and a fill of 30 ms leaves a wait of about 70 ms.
    const Clock::time_point start = Clock::now();
    fillChannels(index, 0, length);
    {
      std::lock_guard lock(m_mutex);
      ++m_chunksWritten;
    }
    // A stop cuts the wait short; the chunk is complete and still reported.
    sleepUntil(restOf(start, duration));
    post(&AbstractHardwareOscilloscope::eventDataReady);

    std::unique_lock lock(m_mutex);
    // At most two chunks are unread. With 2 written and 0 read, 0 + 2 > 2 fails and the thread
    // waits; after one read it goes on and reuses buffer 0, the one just read.
    m_toThread.wait(lock, [this] {
      return m_chunksRead + 2 > m_chunksWritten || m_quit || !m_active;
    });
    if (m_quit || !m_active)
      return;
  }
}

// Decides whether a trigger is to be awaited, finds its position in the signal, then rewinds the
// generators and makes the record around it. Positions are counted in samples from where the
// generators stood at the start.
void HardwareOscilloscopeDemo::measureBlock() {
  const uint64_t length = m_settings.recordLength;
  const double ratio = m_settings.preSampleRatio;
  // A length of 1000 and a ratio of 0.25 give 250 pre-samples. A negative or NaN ratio gives 0,
  // and a ratio above 1 is capped at the record length.
  const uint64_t pre =
      std::min(length, truncatedCount(std::round(static_cast<double>(length) * ratio)));

  // Channels whose signal can never fire their trigger take no part.
  bool anyPossible = false;
  for (uint16_t channel = 0; channel < m_channelCount; ++channel) {
    ChannelSettings& settings = m_settings.channels.at(channel);
    if (!settings.triggerEnabled)
      continue;
    // The setting itself is narrowed, since chunkedSearch later picks its channels by this flag.
    settings.triggerEnabled = canChannelTrigger(channel);
    anyPossible = anyPossible || settings.triggerEnabled;
  }
  const bool noInputs =
      std::none_of(m_settings.triggerInputs.begin(), m_settings.triggerInputs.end(),
                   [](const TriggerInputState& input) { return input.enabled; });

  const double timeout = m_settings.triggerTimeout;
  bool search;
  // NaN must be tested first, as it fails all the comparisons below. A time-out of practically 0
  // means no search; other negative values than -1 search only if a channel or trigger input could
  // fire.
  if (std::isnan(timeout))
    search = anyPossible || !noInputs;
  else if (isWaitForEver(timeout))
    search = true;
  else if (std::abs(timeout) < 1e-12)
    search = false;
  else
    search = anyPossible || !noInputs || timeout > 0;

  // Without a search the record starts at once, m_triggered stays false and no triggered event is
  // posted.
  if (!search) {
    {
      std::lock_guard lock(m_mutex);
      if (m_settings.presamplesValid)
        m_validPreSampleCount = pre;
    }
    generateRecord(pre);
    return;
  }

  std::vector<uint64_t> savedPositions(m_channelCount);
  // The search runs the generators ahead, each searched channel on its own, so the starting points
  // are kept to come back to.
  for (uint16_t channel = 0; channel < m_channelCount; ++channel)
    savedPositions[channel] = m_generators[channel]->getPosition();
  // With this set, the search begins only after pre samples, so that the record's pre-samples are
  // all valid; otherwise a trigger may come at sample 0.
  const uint64_t preCount = m_settings.presamplesValid ? pre : 0;
  // An infinite time-out waits as -1 does.
  const bool hasTimeout = timeout > 0 && std::isfinite(timeout);

  uint64_t triggerPosition = 0;
  bool found;
  if (anyPossible)
    found = chunkedSearch(preCount, hasTimeout, timeout, savedPositions, triggerPosition);
  else if (hasTimeout)
    found = waitForTimeout(preCount, timeout, triggerPosition);
  else
    found = waitForForce(preCount, triggerPosition);
  if (!found)
    return;

  // Every channel is aligned on the trigger.
  const uint64_t valid = std::min(pre, triggerPosition);
  for (uint16_t channel = 0; channel < m_channelCount; ++channel)
    m_generators[channel]->setPosition(savedPositions[channel] + triggerPosition - valid);
  bool endsHere;
  {
    std::lock_guard lock(m_mutex);
    // Checked under the same lock that publishes the trigger, so a stopped measurement never
    // appears triggered.
    if (m_quit || !m_active)
      return;
    m_validPreSampleCount = valid;
    m_triggered = true;
    endsHere = endSimulation.load() && isEndSimulated(m_measurementCount);
  }
  if (endsHere) {
    postFinal(&AbstractHardwareOscilloscope::eventMeasurementEnded);
    return;
  }
  post(&AbstractHardwareOscilloscope::eventTriggered);
  generateRecord(pre);
}

bool HardwareOscilloscopeDemo::waitForTimeout(uint64_t preCount, double timeout,
                                              uint64_t& triggerPosition) {
  // One millisecond is added to the floor so that the wait is never short: 20.5 ms waits 21.
  if (!sleepUntil(afterMilliseconds(std::floor(timeout * 1000.0) + 1)))
    return false;
  {
    std::lock_guard lock(m_mutex);
    clearTriggerCauses();
    m_timeoutTriggered = true;
  }
  triggerPosition = preCount + ceilCount(timeout * m_settings.sampleRate);
  return true;
}

bool HardwareOscilloscopeDemo::waitForForce(uint64_t preCount, uint64_t& triggerPosition) {
  // Noted before the wait, as the waited time becomes the trigger position: a force after 2.5 s at
  // 1000 samples per second lies 2500 samples after preCount.
  const Clock::time_point noted = Clock::now();
  std::unique_lock lock(m_mutex);
  m_toThread.wait(lock, [this] { return m_forceRequested || !m_active || m_quit; });
  // A stop wins over a force request that arrived with it.
  if (!m_active || m_quit)
    return false;
  clearTriggerCauses();
  m_forceTriggered = true;
  const double seconds = std::chrono::duration<double>(Clock::now() - noted).count();
  triggerPosition = preCount + truncatedCount(seconds * m_settings.sampleRate);
  return true;
}

// Searches the signal in chunks at about the pace of the sample clock until a channel, the
// time-out or a force fires. Returns false only after a stop or quit. preCount grows into the
// trigger position.
bool HardwareOscilloscopeDemo::chunkedSearch(uint64_t preCount, bool hasTimeout, double timeout,
                                             const std::vector<uint64_t>& savedPositions,
                                             uint64_t& triggerPosition) {
  const double rate = m_settings.sampleRate;
  // Samples left until the time-out; it is meaningful only while hasTimeout is true.
  uint64_t budget = hasTimeout ? ceilCount(timeout * rate) : 0;
  // At least one sample, so that low rates still advance.
  const uint64_t chunkLength =
      std::max<uint64_t>(1, std::min<uint64_t>(truncatedCount(rate / 10), 100'000));
  // A tenth of a second up to 1 MHz. At 10 MHz the cap of 100,000 samples makes it 10 ms; at 5 Hz
  // the single sample lasts 200 ms.
  const double chunkDuration = static_cast<double>(chunkLength) / rate;

  std::vector<Buffer> chunkBuffers(m_channelCount);
  std::vector<std::unique_ptr<Trigger::Trigger>> triggers(m_channelCount);
  std::vector<uint16_t> searched;
  for (uint16_t channel = 0; channel < m_channelCount; ++channel) {
    if (!m_settings.channels[channel].triggerEnabled)
      continue;
    // A channel without a trigger object has nothing to search with.
    triggers[channel] = makeTrigger(channel);
    if (!triggers[channel])
      continue;
    chunkBuffers[channel].resize(chunkLength * getDataRawTypeSize(m_rawType[channel]));
    m_generators[channel]->setPosition(savedPositions[channel] + preCount);
    // Channels are added in ascending order, which the tie rule below relies on.
    searched.push_back(channel);
  }

  // Each call touches only its own channel's buffer, generator and trigger, so the channels can
  // run in parallel. The trigger objects live across chunks, so a condition that spans two chunks
  // is still found.
  const auto searchStep = [this, &chunkBuffers, &triggers, chunkLength](uint16_t channel) {
    void* samples = chunkBuffers[channel].data();
    m_generators[channel]->fill(samples, chunkLength);
    return triggers[channel]->search(samples, chunkLength);
  };
  using SearchTask = ThreadPool::TaskFunctionHelper<uint64_t, decltype(searchStep), uint16_t>;

  for (;;) {
    const Clock::time_point start = Clock::now();
    std::vector<std::unique_ptr<SearchTask>> tasks;
    for (const uint16_t channel : searched) {
      tasks.push_back(std::make_unique<SearchTask>(searchStep, channel));
      tasks.back()->submit();
    }
    // The results are read, and the shared buffers reused, only after all tasks are done.
    ThreadPool::waitForTasks(tasks);

    // A search without a hit returns its count, so chunkLength stands for no trigger in this
    // chunk.
    uint64_t best = chunkLength;
    {
      std::lock_guard lock(m_mutex);
      // Strictly below: on equal positions the lower channel keeps it.
      for (size_t i = 0; i < searched.size(); ++i) {
        if (tasks[i]->result() < best) {
          clearTriggerCauses();
          m_channelTriggered[searched[i]] = true;
          best = tasks[i]->result();
        }
      }
      // A trigger right at the time-out is the channel's.
      if (hasTimeout && budget < best) {
        clearTriggerCauses();
        m_timeoutTriggered = true;
        best = budget;
      }
    }

    bool goOn = true;
    if (best == chunkLength) {
      // Only a chunk without a trigger is paced. A force request is noticed after this wait, so a
      // forced trigger lies at the end of the chunk.
      sleepUntil(restOf(start, chunkDuration));
      std::lock_guard lock(m_mutex);
      goOn = !m_forceRequested && m_active && !m_quit;
      if (!goOn && m_forceRequested) {
        clearTriggerCauses();
        m_forceTriggered = true;
      }
      if (hasTimeout)
        budget -= chunkLength;
    }
    // From 250, two empty chunks of 100 and a hit at 30 give 250 + 100 + 100 + 30 = 480.
    preCount += best;
    if (best < chunkLength || !goOn)
      break;
  }

  std::lock_guard lock(m_mutex);
  if (m_quit || !m_active)
    return false;
  triggerPosition = preCount;
  return true;
}

void HardwareOscilloscopeDemo::generateRecord(uint64_t pre) {
  const uint64_t length = m_settings.recordLength;
  uint64_t valid;
  {
    std::lock_guard lock(m_mutex);
    valid = m_validPreSampleCount;
  }
  // The samples before the valid pre-samples are not measured; the device
  // object replaces them when it reads.
  const Clock::time_point start = Clock::now();
  // With length 1000, pre 250 and valid 40, 790 samples are written from index 210, so the trigger
  // sample lands at index 250. Since valid never exceeds pre, the difference cannot wrap.
  fillChannels(0, pre - valid, length - pre + valid);
  // Only the part after the trigger takes time, here 750 samples, as the pre-samples lie in the
  // past.
  if (sleepUntil(restOf(start, static_cast<double>(length - pre) / m_settings.sampleRate)))
    postFinal(&AbstractHardwareOscilloscope::eventDataReady);
}

}  // namespace Zorvan
