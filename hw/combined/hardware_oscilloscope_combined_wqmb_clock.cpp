// The clock comparison of a wireless combination: the first member sends a
// mark that every module latches, a second mark some seconds later closes
// the count, and every member after the first stores how far its clock is
// off the first one's.

#include "combined/combined_steady_clock.h"
#include "combined/hardware_oscilloscope_combined_wqmb.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <exception>

namespace Zorvan {

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kSetClockCorrectionCode = 0x50018;
// Between the marks of one comparison; a longer gap means the first mark
// is stale.
constexpr std::chrono::nanoseconds kPhaseGapMin = 10s;
constexpr std::chrono::nanoseconds kPhaseGapMax = 240s;
// Counts of sane clocks over the gap lie this close together; anything
// further off is a missed mark, not a clock error.
constexpr int64_t kCountSpread = 10'000;

// Long enough for the mark to cross the air; continued after a signal.
void sleepForMark() {
  timespec remaining{0, 2'000'000};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace

double HardwareOscilloscopeCombinedWQMB::clockCorrectionPpm(int64_t firstCount,
                                                            int64_t memberCount) {
  constexpr double kNominal = kClockOutputFrequency;
  const double ratio = static_cast<double>(firstCount) / static_cast<double>(memberCount);
  return ((kNominal - ratio * kNominal) / kNominal) * -1'000'000.0;
}

void HardwareOscilloscopeCombinedWQMB::runClockComparison() {
  if (!clockCorrectionNeeded || firstStart || clockCorrectionDone) {
    firstStart = false;
    return;
  }
  const std::chrono::nanoseconds elapsed = combinedSteadyNow() - clockCompareStart;
  if (clockCompareStart.count() == 0 || elapsed >= kPhaseGapMax) {
    if (!clockComparePhase1())
      clockCompareStart = 0ns;
  } else if (elapsed >= kPhaseGapMin) {
    if (clockComparePhase2())
      clockCorrectionDone = true;
    else
      clockCompareStart = 0ns;
  }
}

bool HardwareOscilloscopeCombinedWQMB::clockComparePhase1() {
  clockCompareStart = combinedSteadyNow();
  try {
    const bool armed = forEachMember([this](size_t position) {
      WirelessTriggerModule& module = moduleOf(position);
      module.setReceiverMode(position == 0);
      module.strobeMark(false);
      return true;
    });
    if (!armed)
      return false;
    moduleOf(0).sendFirstMark();
    sleepForMark();
    return forEachMember([this](size_t position) { return moduleOf(position).isFirstMarkSeen(); });
  } catch (const std::exception&) {
    return false;
  }
}

bool HardwareOscilloscopeCombinedWQMB::clockComparePhase2() {
  try {
    moduleOf(0).strobeMark(true);
    sleepForMark();
    std::vector<int64_t> counts(members.size(), 0);
    const bool read = forEachMember([this, &counts](size_t position) {
      WirelessTriggerModule& module = moduleOf(position);
      const bool seen = module.isSecondMarkSeen();
      counts[position] = module.readMarkTicks();
      return seen;
    });
    if (!read)
      return false;
    // Every member must have counted, and close to the first: a zero count
    // or a missed mark would store an infinite or absurd correction.
    if (counts.size() < 2 || counts[0] <= 0)
      return false;
    for (size_t i = 1; i < counts.size(); ++i) {
      if (counts[i] <= 0 || std::llabs(counts[i] - counts[0]) >= kCountSpread)
        return false;
    }
    return forEachMember([this, &counts](size_t position) {
      if (position == 0)
        return true;
      const double correction = clockCorrectionPpm(counts[0], counts[position]);
      return members[position]->io(kSetClockCorrectionCode,
                                   reinterpret_cast<const uint8_t*>(&correction),
                                   sizeof correction, nullptr, nullptr) == IoResult::Done;
    });
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace Zorvan
