#pragma once

// A caller that reconnects a server from the server's own event callback.

#include "support/meeting.h"
#include "support/recorder.h"

#include <zorvan/hw.h>

#include <chrono>
#include <cstdint>

namespace Zorvan::Test {

// Reconnects from its server's event callback each time an event 8 finds the
// server back in state 0, a given number of times. Given a meeting, the
// first reconnects of several servers wait for each other, so that that
// many callbacks hold their threads at once.
struct Reconnector {
  struct Reconnect {
    std::chrono::duration<double> took;
    uint8_t result = 0;
    uint32_t lastError = 0;
  };

  // Connects as the callback does, while reconnects are left.
  void reconnect() {
    if (reconnectsLeft == 0)
      return;
    --reconnectsLeft;
    if (meeting != nullptr && !meeting->arriveAndWait(std::chrono::seconds(20)))
      missedMeeting = true;
    const auto start = std::chrono::steady_clock::now();
    const uint8_t result = zorvan_hw_server_connect(handle, asynchronous);
    reconnects.add({.took = std::chrono::steady_clock::now() - start,
                    .result = result,
                    .lastError = zorvan_hw_server_get_last_error(handle)});
  }

  uint32_t handle = 0;
  uint8_t asynchronous = 0;
  int reconnectsLeft = 2;
  Meeting* meeting = nullptr;
  bool missedMeeting = false;
  // The state each event 8 found, in the order the events came.
  Recorder<uint32_t> states{std::chrono::seconds(15)};
  // Each reconnect made inside the callback, as it returned.
  Recorder<Reconnect> reconnects{std::chrono::seconds(15)};
};

inline void reconnectWhenDisconnected(void* data, uint32_t event, uint32_t) {
  auto* reconnector = static_cast<Reconnector*>(data);
  if (event != 8)
    return;
  const uint32_t state = zorvan_hw_server_get_status(reconnector->handle);
  reconnector->states.add(state);
  if (state == 0)
    reconnector->reconnect();
}

// How long a reconnect to a peer that hangs up 50 ms after accepting may
// take on a loaded machine: far below the connect bound of 30 s that a
// reconnect waiting for its own callback's return, or for a network thread
// that another such callback holds, waits out.
constexpr auto kReconnectFails = std::chrono::seconds(5);

}  // namespace Zorvan::Test
