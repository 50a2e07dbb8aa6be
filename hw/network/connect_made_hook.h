#pragma once

#include <functional>

namespace Zorvan::Network {

// Runs on the connecting thread between the making of a server connection
// and its set-up, so that a test can hold a connect there and meet it with a
// disconnect. Empty unless a test set it; nothing outside the library can.
void setConnectMadeHookForTests(std::function<void()> hook);
void runConnectMadeHook();

}  // namespace Zorvan::Network
