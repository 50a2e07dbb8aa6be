/*
 * Keeps one process-wide callback behind a mutex and runs it on the calling thread.
 */
#include "network/connect_made_hook.h"

#include <mutex>
#include <utility>

namespace Zorvan::Network {

namespace {

std::mutex g_hookMutex;
std::function<void()> g_hook;

}  // namespace

void setConnectMadeHookForTests(std::function<void()> hook) {
  std::lock_guard lock(g_hookMutex);
  g_hook = std::move(hook);
}

void runConnectMadeHook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(g_hookMutex);
    // The copy lets the hook block or replace itself without holding the mutex.
    hook = g_hook;
  }
  if (hook)
    hook();
}

}  // namespace Zorvan::Network
