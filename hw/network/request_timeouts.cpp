#include "network/request_timeouts.h"

#include "network/zviss_commands.h"

#include <atomic>

namespace Zorvan::Network {

namespace {

constexpr double kRequestSeconds = 30;
// Measured data may take a whole measurement to arrive.
constexpr double kDataRequestSeconds = 120;
constexpr double kConnectSeconds = 30;
// A server refuses a stop when its measurement has just ended by itself,
// and the data ready of that end is then already on its way on the same
// connection: it comes at once or it was lost. Not so long that a stop
// hangs on a lost one, nor so short that one merely late is taken for lost
// (it would then count for the next measurement).
constexpr double kRefusedStopSeconds = 5;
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

std::chrono::duration<double> refusedStopTimeout() {
  return std::chrono::duration<double>(kRefusedStopSeconds * g_scale.load());
}

std::chrono::duration<double> detectedConnectTurn() {
  return std::chrono::duration<double>(kDetectedConnectTurnSeconds * g_scale.load());
}

void setTimeoutScaleForTests(double scale) {
  if (scale > 0)
    g_scale.store(scale);
}

}  // namespace Zorvan::Network
