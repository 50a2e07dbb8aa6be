#include "core/counted_delivery.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace Zorvan {
namespace {

std::mutex g_deliveriesMutex;
std::condition_variable g_deliveriesEnded;
size_t g_runningDeliveries = 0;
// Deliveries running on this thread (one inside another's handler).
thread_local size_t t_ownDeliveries = 0;

}  // namespace

CountedDelivery::CountedDelivery() noexcept {
  std::lock_guard lock(g_deliveriesMutex);
  ++g_runningDeliveries;
  ++t_ownDeliveries;
}

CountedDelivery::~CountedDelivery() {
  std::lock_guard lock(g_deliveriesMutex);
  --t_ownDeliveries;
  --g_runningDeliveries;
  g_deliveriesEnded.notify_all();
}

bool CountedDelivery::waitForOthers() noexcept {
  std::unique_lock lock(g_deliveriesMutex);
  if (g_runningDeliveries == t_ownDeliveries)
    return false;
  g_deliveriesEnded.wait(lock, [] { return g_runningDeliveries == t_ownDeliveries; });
  return true;
}

bool CountedDelivery::isDeliveringHere() noexcept { return t_ownDeliveries != 0; }

}  // namespace Zorvan
