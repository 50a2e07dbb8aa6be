/*
 * Times the end of a burst without producing a signal. Each start takes a new burst number and, in
 * burst-count mode with no trigger input enabled, arms a timer whose callback posts burstEnded to
 * the event loop. A stop advances the same number, so an end already queued no longer matches and
 * is dropped.
 */
#include "demo/hardware_generator_demo.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Zorvan {

namespace {

constexpr uint32_t kBurstCountMode = 1;
constexpr uint32_t kSignalFrequencyMode = 0;
constexpr uint32_t kSampleFrequencyMode = 1;

}  // namespace

HardwareGeneratorDemo::HardwareGeneratorDemo(const HardwareInfo& info,
                                             GeneratorCapabilitiesBuilder buildCapabilities,
                                             GeneratorVerifyFactory makeVerify, bool hasBatteryFlag)
    : m_hasBatteryFlag(hasBatteryFlag) {
  this->info = info;
  // Must precede makeVerify, which takes the filled capabilities.
  buildCapabilities(capabilities, this->info);
  verify = makeVerify(capabilities);
  if (m_hasBatteryFlag) {
    hasBattery.store(true);
    batteryCharge.store(75);
    batteryCharging.store(true);
    batteryTimeToFull.store(30);
    batteryChargerConnected.store(true);
  }
  eventLoop.start();
}

HardwareGeneratorDemo::~HardwareGeneratorDemo() {
  tearDown();
  std::lock_guard lock(m_timerMutex);
  m_timer.reset();
}

double HardwareGeneratorDemo::burstDuration(const GeneratorSettings& settings) {
  // Stays NaN for other frequency modes, and start then arms no timer. For example, 5 periods at
  // 1000 Hz take 5 * 0.001 = 0.005 s.
  double period = std::numeric_limits<double>::quiet_NaN();
  if (settings.frequencyMode == kSampleFrequencyMode)
    period = static_cast<double>(settings.dataLength) / settings.frequency[kSampleFrequencyMode];
  else if (settings.frequencyMode == kSignalFrequencyMode)
    period = 1.0 / settings.frequency[kSignalFrequencyMode];
  return static_cast<double>(settings.burstCount) * period;
}

void HardwareGeneratorDemo::start(const GeneratorSettings& settings) {
  // Advanced before the early returns, so even a start that arms no timer invalidates the previous
  // burst's end.
  const uint64_t burst = ++m_burst;
  if (settings.mode != kBurstCountMode)
    return;
  if (std::any_of(settings.triggerInputs.begin(), settings.triggerInputs.end(),
                  [](const TriggerInputState& input) { return input.enabled; }))
    return;
  const double delay = burstDuration(settings);
  // Without a period there is no end to report.
  if (std::isnan(delay))
    return;
  auto timer = std::make_unique<DelayedCallback>(
      [this, burst] { eventLoop.post([this, burst] { burstEnded(burst); }); }, delay);
  // Carries the old timer out of the locked block, so m_timerMutex is not held while its thread is
  // joined.
  std::unique_ptr<DelayedCallback> previous;
  {
    std::lock_guard lock(m_timerMutex);
    previous = std::exchange(m_timer, std::move(timer));
  }
  // Its destructor cancels it and joins its thread, which only ever posts.
  previous.reset();
}

void HardwareGeneratorDemo::stop(const GeneratorSettings& /*settings*/) {
  ++m_burst;
  std::lock_guard lock(m_timerMutex);
  // The cancelled timer stays in m_timer until a later start replaces it or the destructor frees
  // it.
  if (m_timer)
    m_timer->cancel();
}

void HardwareGeneratorDemo::burstEnded(uint64_t burst) {
  if (isPresentBurst(burst))
    eventBurstCompleted(burst);
}

bool HardwareGeneratorDemo::isPresentBurst(uint64_t burst) const { return burst == m_burst.load(); }

}  // namespace Zorvan
