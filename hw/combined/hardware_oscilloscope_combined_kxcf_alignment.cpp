/*
 * Moves the members' read windows after a block measurement so that sample 0 means the same moment
 * on each. When data is ready, alignMembers picks a reference member, turns the difference between
 * sync counters into a shift in samples and writes back each sample position. While a sync
 * measurement runs, the events end here: the data-ready event wakes the waiting start instead of
 * reaching the caller. The flags and offsets shared with that start are guarded by syncMutex.
 */
#include "combined/hardware_oscilloscope_combined_kxcf.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Zorvan {

namespace {

constexpr uint32_t kBothFamilies = 0;
constexpr uint32_t kKXFOnly = 2;
// Above this a counter is about to wrap; positions at or below the low
// mark have wrapped already and count one cycle on.
constexpr uint32_t kHighMark = 65'436;
constexpr uint32_t kLowMark = 65'334;
constexpr int64_t kSyncWrap = 65'535;
// Delay of the sync signal along each cable.
constexpr double kCableDelay = 3.1e-9;

}  // namespace

void HardwareOscilloscopeCombinedKXCF::eventTriggered() {
  {
    // The inner scope releases the mutex before the base handler runs. std::mutex isn't recursive,
    // so a handler that asked for getOffsets would otherwise lock it twice.
    std::lock_guard lock(syncMutex);
    if (syncRunning)
      return;
  }
  AbstractHardwareOscilloscope::eventTriggered();
}

void HardwareOscilloscopeCombinedKXCF::eventDataReady() {
  if (runMeasureMode.load() != MeasureMode::Block || memberMode > kKXFOnly) {
    AbstractHardwareOscilloscope::eventDataReady();
    return;
  }
  // Called without the lock, because alignMembers takes syncMutex itself. It also has to come
  // before syncDone, so that the offsets are read from windows already moved.
  alignMembers();
  if (memberMode == kKXFOnly) {
    std::lock_guard lock(syncMutex);
    if (syncRunning) {
      // The waiting start takes this measurement.
      syncDone = true;
      syncCondition.notify_all();
      return;
    }
  }
  AbstractHardwareOscilloscope::eventDataReady();
}

// The one member that triggered by itself is the reference; otherwise the
// member whose counter is earliest, counting wrapped counters one cycle on.
size_t HardwareOscilloscopeCombinedKXCF::findReference(const std::vector<uint32_t>& positions,
                                                       const std::vector<bool>& throughBus,
                                                       int64_t& referencePosition) const {
  if (std::count(throughBus.begin(), throughBus.end(), false) == 1) {
    const auto reference =
        static_cast<size_t>(std::find(throughBus.begin(), throughBus.end(), false) -
                            throughBus.begin());
    referencePosition = positions[reference];
    return reference;
  }
  // Example: 65,500 and 100 give 65,500 and 100 + 65,535 = 65,635, so the first is the earlier
  // one. Without a counter at the high mark nothing is adjusted, and 100 stays the earlier.
  const bool high = std::any_of(positions.begin(), positions.end(),
                                [](uint32_t position) { return position >= kHighMark; });
  size_t reference = 0;
  for (size_t k = 0; k < positions.size(); ++k) {
    int64_t adjusted = positions[k];
    if (high && positions[k] <= kLowMark)
      adjusted += kSyncWrap;
    // The first pass sets the starting value, and equal counters keep the lower index.
    if (k == 0 || adjusted < referencePosition) {
      referencePosition = adjusted;
      reference = k;
    }
  }
  return reference;
}

void HardwareOscilloscopeCombinedKXCF::alignMembers() {
  const size_t count = members.size();
  std::vector<uint32_t> positions(count);
  std::vector<bool> throughBus(count);
  for (size_t k = 0; k < count; ++k) {
    positions[k] = getSyncPosition(*members[k]);
    throughBus[k] = members[k]->isTriggeredThroughBus();
  }
  int64_t referencePosition = 0;
  const size_t reference = findReference(positions, throughBus, referencePosition);
  const uint32_t referenceSamplesPerClock = getSamplesPerClock(*members[reference]);
  const double rate = runSampleRate.load();

  std::vector<int64_t> memberOffsets;
  bool running = false;
  bool valid = false;
  {
    // Copied under the lock, so that the member calls below run without holding it.
    std::lock_guard lock(syncMutex);
    memberOffsets = offsets;
    running = syncRunning;
    valid = syncValid;
  }
  // A member without a measured offset counts as not delayed.
  memberOffsets.resize(count, 0);

  for (size_t k = 0; k < count; ++k) {
    AbstractHardwareOscilloscope& member = *members[k];
    const uint64_t period = member.getSamplePositionPeriod();
    // No period means there is nothing to take the remainder by, so the member keeps its position.
    if (period == 0)
      continue;
    int64_t d = KXCFRules::wrapSyncDifference(referencePosition - int64_t{positions[k]});
    // Skipped during a sync measurement, whose record must show the delays themselves and not what
    // earlier offsets left of them.
    if (memberMode == kKXFOnly && !running && k != reference) {
      // Converted to double before subtracting, since size_t would wrap for k above reference.
      // Reference 0, k = 2 at 500 MS/s: -2 * 3.1e-9 * 5e8 = -3.1, rounded to -3 samples.
      const double cable = (static_cast<double>(reference) - static_cast<double>(k)) *
                           kCableDelay * rate;
      d += memberOffsets[k] - memberOffsets[reference];
      d = static_cast<int64_t>(static_cast<double>(d) + std::round(cable));
    }
    // The added period keeps the sum positive for a small negative d: period 100,000, d = -10 and
    // position 5 give 99,995.
    int64_t position = static_cast<int64_t>(period) + d +
                       static_cast<int64_t>(member.getSamplePosition());
    // The fixed correction concerns members triggered over the bus. A KXF chain needs it only
    // while no measured offsets are valid, as these take its place.
    if (throughBus[k] && (memberMode == kBothFamilies || (memberMode == kKXFOnly && !valid))) {
      position += KXCFRules::fixedCorrection(rate, familyAt(reference), familyAt(k),
                                             getSamplesPerClock(member), referenceSamplesPerClock);
    }
    member.setSamplePosition(KXCFRules::euclideanRemainder(position, period));
  }
}

}  // namespace Zorvan
