/*
 * Measures how many samples each member of a KXF-only chain lags, before a block measurement that
 * needs new offsets. start asks shouldSynchronise, and runSyncMeasurement then records a short
 * block with every sync output on, waits for eventDataReady to report it and takes the index of
 * the sync edge in each member's data as its offset. The requested measurement starts only after
 * that. The flags, offsets and channel set are shared with the event handlers and are guarded by
 * syncMutex.
 */
#include "combined/hardware_oscilloscope_combined_kxcf.h"

#include "models/channel_slice.h"
#include "combined/combi_sync_measurement_failed.h"
#include "devices/set_value_status.h"

#include <chrono>
#include <exception>
#include <vector>

namespace Zorvan {

namespace {

constexpr uint32_t kKXFOnlySync = 2;
constexpr double kSyncRateFloor = 100'000;
constexpr std::chrono::seconds kSyncWait{2};

std::vector<bool> enabledFlags(const OscilloscopeSettings& settings) {
  std::vector<bool> enabled;
  enabled.reserve(settings.channels.size());
  for (const ChannelSettings& channel : settings.channels)
    enabled.push_back(channel.enabled);
  return enabled;
}

// The rate, resolution and enabled channels stay as requested, because the offsets are counted in
// samples of that very setup. The measure mode stays Block too, without which eventDataReady would
// not signal the end. No pre-samples and no delay let the edge index count from the trigger.
OscilloscopeSettings syncSettingsOf(const OscilloscopeSettings& settings) {
  OscilloscopeSettings sync = settings;
  sync.recordLength = HardwareOscilloscopeCombinedKXCF::kSyncRecordLength;
  sync.linkTest = false;
  sync.preSampleRatio = 0;
  sync.triggerDelay = 0;
  sync.triggerTimeout = 0;
  for (ChannelSettings& channel : sync.channels)
    channel.coupling = HardwareOscilloscopeCombinedKXCF::kSyncCoupling;
  return sync;
}

}  // namespace

std::vector<int64_t> HardwareOscilloscopeCombinedKXCF::getOffsets() {
  std::lock_guard lock(syncMutex);
  return offsets;
}

bool HardwareOscilloscopeCombinedKXCF::isSyncValid() {
  std::lock_guard lock(syncMutex);
  return syncValid;
}

bool HardwareOscilloscopeCombinedKXCF::start(const OscilloscopeSettings& settings,
                                             bool initialiseOnly) {
  if (memberMode != kKXFOnlySync || initialiseOnly)
    return AbstractHardwareOscilloscopeCombined::start(settings, initialiseOnly);
  if (settings.linkTest) {
    {
      std::lock_guard lock(syncMutex);
      // Remembered until a sync measurement succeeds, so the next block start at a sufficient
      // previous rate measures again even with unchanged settings.
      syncForced = true;
    }
    return AbstractHardwareOscilloscopeCombined::start(settings, initialiseOnly);
  }
  const std::vector<bool> enabled = enabledFlags(settings);
  if (settings.measureMode == MeasureMode::Block) {
    // If the sync measurement throws, the requested measurement isn't started.
    if (shouldSynchronise(settings, enabled))
      runSyncMeasurement(settings, enabled);
  }
  return AbstractHardwareOscilloscopeCombined::start(settings, initialiseOnly);
}

// Decides on a block start whether the offsets are measured again, kept,
// or (after a slow run, where they mean nothing) reset to zeros.
bool HardwareOscilloscopeCombinedKXCF::shouldSynchronise(const OscilloscopeSettings& settings,
                                                         const std::vector<bool>& enabled) {
  // This is the rate of the run before, not the one requested. After a run at 1 MS/s, a new
  // resolution or channel set leads to a measurement and identical settings keep the offsets;
  // after one at 50 kS/s the offsets become zeros whatever has changed.
  const double previousRate = runSampleRate.load();
  std::lock_guard lock(syncMutex);
  const bool changed = syncForced || !is_equal_approx(previousRate, settings.sampleRate) ||
                       runResolution.load() != settings.resolution || syncChannels != enabled;
  if (previousRate >= kSyncRateFloor && changed)
    return true;
  // At exactly the floor both tests can apply: a change has already returned true above, and an
  // unchanged setup is reset here.
  if (previousRate <= kSyncRateFloor) {
    syncValid = false;
    offsets.assign(members.size(), 0);
  }
  return false;
}

// A failure leaves no measurement marked running, so later measurements
// report to the caller again, and zero offsets that the next block start
// replaces by measuring again (no channel set counts as measured); a
// request to measure stays.
void HardwareOscilloscopeCombinedKXCF::runSyncMeasurement(const OscilloscopeSettings& settings,
                                                          const std::vector<bool>& enabled) {
  const OscilloscopeSettings syncSettings = syncSettingsOf(settings);
  try {
    measureSync(syncSettings);
    std::vector<int64_t> measured = readOffsets(syncSettings);
    // Taken only after the data has been read, then all results are published together.
    // syncRunning stays set until here, so events during the reading aren't passed on to the
    // caller either.
    std::lock_guard lock(syncMutex);
    offsets = std::move(measured);
    syncChannels = enabled;
    syncRunning = false;
    syncForced = false;
    syncValid = true;
  } catch (...) {
    setSyncOutputs(false);
    forgetSync();
    throw;
  }
}

void HardwareOscilloscopeCombinedKXCF::forgetSync() {
  std::lock_guard lock(syncMutex);
  syncRunning = false;
  syncDone = false;
  syncValid = false;
  offsets.assign(members.size(), 0);
  syncChannels.clear();
}

// Used while an exception is being handled, so it must not throw another. Each member has its own
// try, so that one failing call doesn't leave the outputs of the rest on.
void HardwareOscilloscopeCombinedKXCF::setSyncOutputs(bool on) noexcept {
  for (const auto& member : members) {
    try {
      member->setCombineSyncOutput(on);
    } catch (const std::exception&) {
    }
  }
}

void HardwareOscilloscopeCombinedKXCF::measureSync(const OscilloscopeSettings& syncSettings) {
  for (const auto& member : members)
    member->setCombineSyncOutput(true);
  {
    // Set before the start, since data may be ready before start returns. Clearing syncDone keeps
    // the end of an earlier measurement from satisfying the wait.
    std::lock_guard lock(syncMutex);
    syncRunning = true;
    syncDone = false;
  }
  // The base method is named explicitly; this class's own start would decide on a sync measurement
  // again.
  if (!AbstractHardwareOscilloscopeCombined::start(syncSettings, false))
    throw ECombiSyncMeasurementFailed("Failed to start sync measurement!!!");
  bool done = false;
  {
    std::unique_lock lock(syncMutex);
    // The predicate covers an event that came before the wait as well as spurious wake-ups. The
    // event has to arrive on another thread: if it depended on the one waiting here, the wait
    // would run its full two seconds.
    done = syncCondition.wait_until(lock, std::chrono::steady_clock::now() + kSyncWait,
                                    [this] { return syncDone; });
  }
  if (!done) {
    // Stopped with the mutex released, so that events raised meanwhile can still take it.
    AbstractHardwareOscilloscopeCombined::stop();
    throw ECombiSyncMeasurementFailed("Sync measurement timeout!!!");
  }
  for (const auto& member : members)
    member->setCombineSyncOutput(false);
}

std::vector<int64_t> HardwareOscilloscopeCombinedKXCF::readOffsets(
    const OscilloscopeSettings& syncSettings) {
  std::vector<int64_t> measured;
  measured.reserve(members.size());
  for (size_t k = 0; k < members.size(); ++k)
    measured.push_back(readOffset(*members[k], k, syncSettings));
  return measured;
}

// The member's first enabled channel shows the sync edge: rising on even
// channels, falling on odd ones. Its index is the member's offset.
int64_t HardwareOscilloscopeCombinedKXCF::readOffset(AbstractHardwareOscilloscope& member,
                                                     size_t position,
                                                     const OscilloscopeSettings& syncSettings) {
  const size_t channelCount = member.getCapabilities().channels.size();
  // Cuts this member's channels out of the combined list, so the indices below are local to the
  // member.
  const std::vector<ChannelSettings> own =
      sliceOf(syncSettings.channels, firstChannelOf(position), channelCount);
  size_t channel = 0;
  while (channel < channelCount && !own[channel].enabled)
    ++channel;
  // Without an enabled channel there is no record to search, so the member counts as not delayed.
  if (channel == channelCount)
    return 0;
  const auto local = static_cast<uint16_t>(channel);
  const DataRawType type = member.getDataRawType(local);
  std::vector<uint8_t> buffer(kSyncRecordLength * getDataRawTypeSize(type), 0);
  // One entry per channel, but only the chosen one has a buffer.
  std::vector<void*> pointers(channelCount, nullptr);
  pointers[channel] = buffer.data();
  const uint32_t read = member.getData(pointers.data(), static_cast<uint16_t>(channelCount), 0,
                                       static_cast<uint32_t>(kSyncRecordLength));
  const int64_t rawMin = member.getDataRawValueMin(local);
  const int64_t rawMax = member.getDataRawValueMax(local);
  // Parity goes by the member's local channel number. Only the samples actually read are searched;
  // an edge at sample 37 gives offset 37, and alignMembers later uses just the differences between
  // members.
  const int64_t edge =
      channel % 2 == 0
          ? KXCFRules::findRisingEdge(type, buffer.data(), read, rawMin, rawMax)
          : KXCFRules::findFallingEdge(type, buffer.data(), read, rawMin, rawMax);
  // Thrown rather than returned as an offset, so that runSyncMeasurement discards the whole
  // measurement.
  if (edge < 0)
    throw ECombiSyncMeasurementFailed("Failed to find edge location!!!");
  return edge;
}

}  // namespace Zorvan
