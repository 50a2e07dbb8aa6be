#include "callback_wait.h"

#include <mutex>
#include <unordered_map>

namespace Zorvan::Usb {
namespace {

// Waiter -> the thread it waits for. A thread waits for at most one other at
// a time, and no cycle is ever entered, so following the entries from any
// thread ends.
std::mutex g_mutex;
std::unordered_map<std::thread::id, std::thread::id> g_waitsFor;

}  // namespace

CallbackWait::CallbackWait(std::thread::id target) {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard lock(g_mutex);
  for (std::thread::id waited = target;;) {
    if (waited == self)
      return;
    const auto next = g_waitsFor.find(waited);
    if (next == g_waitsFor.end())
      break;
    waited = next->second;
  }
  g_waitsFor[self] = target;
  m_entered = true;
}

CallbackWait::~CallbackWait() {
  if (!m_entered)
    return;
  std::lock_guard lock(g_mutex);
  g_waitsFor.erase(std::this_thread::get_id());
}

}  // namespace Zorvan::Usb
