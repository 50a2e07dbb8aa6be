/*
 * Passes a connect's stage to one replaceable process-wide callback.
 */
#include "network/connect_stage_hook.h"

#include <mutex>
#include <utility>

namespace Zorvan::Network {

namespace {

std::mutex g_hookMutex;
std::function<void(ConnectStage)> g_hook;

}  // namespace

void setConnectStageHookForTests(std::function<void(ConnectStage)> hook) {
  std::lock_guard lock(g_hookMutex);
  g_hook = std::move(hook);
}

void runConnectStageHook(ConnectStage stage) {
  std::function<void(ConnectStage)> hook;
  {
    std::lock_guard lock(g_hookMutex);
    // A thread that has its copy still runs the old hook after a replacement.
    hook = g_hook;
  }
  // Calling an empty std::function would throw.
  if (hook)
    hook(stage);
}

}  // namespace Zorvan::Network
