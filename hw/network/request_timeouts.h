#pragma once

#include <chrono>
#include <cstdint>

namespace Zorvan::Network {

// How long the instrument-sharing code waits: for a response, and for a
// synchronous connect to finish its set-up. Tests shorten every bound by
// one factor; nothing outside the library can set it.
std::chrono::duration<double> requestTimeout(uint32_t command);
std::chrono::duration<double> connectTimeout();
// How long a detected server's connect keeps its place while other detected
// servers wait for one: an honest server on the local network has connected
// long before, a peer that drops or ignores the connect never will.
std::chrono::duration<double> detectedConnectTurn();

// 1 unless a test set another factor; the factor must be positive.
void setTimeoutScaleForTests(double scale);

}  // namespace Zorvan::Network
