#pragma once

#include <functional>

namespace Zorvan::Network {

// Where a server connect has got to when the hook runs. On the connecting
// thread: the attempt has begun (nothing sent yet), its connection has been
// made and its set-up not yet begun, or its set-up has been sent. On a
// network thread: the network library's report of a connect's outcome has
// come, before it is taken. On the thread that closes a context's connects:
// the close is about to wait for reports still on their way.
enum class ConnectStage { Begun, Made, SetUp, Reported, ReportsAwaited };

// Lets a test hold a connect at a stage and meet it there with a
// disconnect. Empty unless a test set it; nothing outside the library can.
void setConnectStageHookForTests(std::function<void(ConnectStage)> hook);
void runConnectStageHook(ConnectStage stage);

}  // namespace Zorvan::Network
