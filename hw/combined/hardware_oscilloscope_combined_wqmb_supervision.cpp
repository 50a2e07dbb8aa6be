// Supervision of a wireless combination's measurements: no cable tells
// whether every member heard the master's trigger, so the members' reports
// are watched, the radio latency checked and the slaves' data shifted by it.

#include "combined/hardware_oscilloscope_combined_wqmb.h"

#include "thread_name.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace Zorvan {

namespace {

constexpr int kWatchdogChecks = 200;
constexpr uint32_t kTriggerPositionCorrectionCode = 0x5001B;

constexpr std::chrono::milliseconds kWatchdogCheckPeriod{10};

}  // namespace

void HardwareOscilloscopeCombinedWQMB::destroyWatchdog() noexcept {
  std::unique_ptr<std::jthread> running;
  std::lock_guard lock(watchdogMutex);
  running = std::move(watchdog);
  // Joined under the lock: a start or stop that returns has no watchdog
  // left behind. The watchdog never takes the lock and ends as soon as it
  // is asked.
  running.reset();
}

void HardwareOscilloscopeCombinedWQMB::startWatchdog() {
  auto next = std::make_unique<std::jthread>([this](std::stop_token stop) {
    setThreadName("zorvan-watchdog");
    std::mutex waitMutex;
    std::condition_variable_any stopRequested;
    std::unique_lock waitLock(waitMutex);
    for (int check = 0; check < kWatchdogChecks; ++check) {
      if (triggeredCount == members.size() || stop.stop_requested())
        return;
      // A stop request ends the wait at once: the report that completes a
      // measurement waits for the join, and would otherwise wait out the
      // check (signals do not shorten it either way).
      stopRequested.wait_for(waitLock, stop, kWatchdogCheckPeriod, [] { return false; });
    }
    triggerTimedOut = true;
    postRunEvent([this] { eventMeasurementEnded(); });
  });
  std::unique_ptr<std::jthread> previous;
  std::lock_guard lock(watchdogMutex);
  previous = std::exchange(watchdog, std::move(next));
  previous.reset();
}

void HardwareOscilloscopeCombinedWQMB::eventTriggeredHW(AbstractHardwareOscilloscope& /*member*/) {
  const uint32_t previous = triggeredCount.fetch_add(1);
  if (previous == 0) {
    triggerTimedOut = false;
    startWatchdog();
  }
  if (previous + 1 != members.size())
    return;
  destroyWatchdog();
  if (triggerTimedOut)
    return;
  postRunEvent([this] { handleAllTriggered(); });
}

void HardwareOscilloscopeCombinedWQMB::handleAllTriggered() {
  triggerLinkValid = true;
  // The master is the member whose clock output the last start switched
  // on; its index is read instead, since a caller's next start may be
  // switching the members' outputs already.
  const size_t masterPosition = masterIndex;
  const bool valid = forEachMember([this, masterPosition](size_t position) {
    if (position == masterPosition)
      return true;
    return moduleOf(position).isTriggerLatencyValid();
  });
  triggerLinkValid = valid;
  if (valid)
    eventTriggered();
  else
    eventMeasurementEnded();
}

uint64_t HardwareOscilloscopeCombinedWQMB::alignedPosition(uint64_t position, int64_t reference,
                                                           uint64_t period) {
  // A plain unsigned (period - reference + position) % period wraps to a
  // wrong remainder once reference exceeds period + position and the
  // period is not a power of two.
  const __int128 difference = static_cast<__int128>(position) - reference;
  __int128 remainder = difference % static_cast<__int128>(period);
  if (remainder < 0)
    remainder += period;
  return static_cast<uint64_t>(remainder);
}

void HardwareOscilloscopeCombinedWQMB::eventDataReady() {
  if (!triggerLinkValid)
    return;
  if (runMeasureMode != MeasureMode::Block) {
    AbstractHardwareOscilloscope::eventDataReady();
    return;
  }
  alignSamplePositions();
  AbstractHardwareOscilloscope::eventDataReady();
}

void HardwareOscilloscopeCombinedWQMB::alignSamplePositions() {
  const size_t masterPosition = masterIndex;
  double latency = 0;
  try {
    latency = moduleOf(masterPosition).readTriggerLatency();
  } catch (const std::exception&) {
    // Without the latency the data are reported as they are.
    return;
  }
  const double samples = std::trunc(runSampleRate * latency);
  if (!std::isfinite(samples) || std::fabs(samples) > 9.0e18)
    return;
  auto reference = static_cast<int64_t>(samples);
  int32_t correction = 0;
  uint32_t length = sizeof correction;
  if (members[masterPosition]->io(kTriggerPositionCorrectionCode, nullptr, 0,
                                  reinterpret_cast<uint8_t*>(&correction),
                                  &length) == IoResult::Done &&
      length == sizeof correction)
    reference += correction;
  forEachMember([this, masterPosition, reference](size_t position) {
    if (position == masterPosition)
      return true;
    AbstractHardwareOscilloscope& member = *members[position];
    const uint64_t period = member.getSamplePositionPeriod();
    if (period != 0)
      member.setSamplePosition(alignedPosition(member.getSamplePosition(), reference, period));
    return true;
  });
}

}  // namespace Zorvan
