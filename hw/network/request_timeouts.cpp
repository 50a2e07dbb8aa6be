/*
 * Turns fixed second counts into durations, multiplying by one process-wide scale at each call, so
 * a new scale affects later calls and not durations already handed out. At a scale of 0.1 a
 * measured-data request gets 12 s and another request 3 s.
 */
#include "network/request_timeouts.h"

#include "network/zviss_commands.h"

#include <atomic>

namespace Zorvan::Network {

namespace {

constexpr double kRequestSeconds = 30;
// Measured data may take a whole measurement to arrive.
constexpr double kDataRequestSeconds = 120;
constexpr double kConnectSeconds = 30;
constexpr double kDetectedConnectTurnSeconds = 3;

std::atomic<double> g_scale{1.0};

}  // namespace

std::chrono::duration<double> requestTimeout(uint32_t command) {
  const double seconds =
      command == ZVISS::Command::MeasuredData ? kDataRequestSeconds : kRequestSeconds;
  return std::chrono::duration<double>(seconds * g_scale.load());
}

std::chrono::duration<double> connectTimeout() {
  return std::chrono::duration<double>(kConnectSeconds * g_scale.load());
}

std::chrono::duration<double> detectedConnectTurn() {
  return std::chrono::duration<double>(kDetectedConnectTurnSeconds * g_scale.load());
}

void setTimeoutScaleForTests(double scale) {
  // A zero, negative or NaN factor fails this comparison and leaves the scale unchanged.
  if (scale > 0)
    g_scale.store(scale);
}

}  // namespace Zorvan::Network
