#include "core/counted_delivery.h"

#include "core/living_contexts.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace Zorvan {

struct CountedDelivery::Count : std::enable_shared_from_this<Count> {
  // Guarded by g_deliveriesMutex.
  size_t running = 0;
  bool closed = false;
};

namespace {

using Counts = LivingContexts<CountedDelivery::Count>;

// Never destroyed: a context's teardown may still wait for deliveries while
// the process's exit destroys its statics.
std::mutex g_deliveriesMutex;
auto& g_deliveriesEnded = *new std::condition_variable;
size_t g_runningDeliveries = 0;
// The counts of the deliveries running on this thread, innermost last (one
// inside another's handler).
thread_local std::vector<CountedDelivery::Count*> t_ownDeliveries;

// Under the lock: waits until none of the count's deliveries runs on
// another thread; true when it had to wait.
bool waitForOthersLocked(std::unique_lock<std::mutex>& lock, const CountedDelivery::Count& count) {
  const auto own = static_cast<size_t>(
      std::count(t_ownDeliveries.begin(), t_ownDeliveries.end(), &count));
  if (count.running == own)
    return false;
  g_deliveriesEnded.wait(lock, [&] { return count.running == own; });
  return true;
}

}  // namespace

CountedDelivery::CountedDelivery(NewestContext) noexcept
    : CountedDelivery(*Counts::instance().current()) {}

CountedDelivery::CountedDelivery(Count& chosen) noexcept {
  // A count closed meanwhile has left the living ones: the next current
  // one is another.
  std::shared_ptr<Count> count = chosen.shared_from_this();
  for (;;) {
    {
      std::lock_guard lock(g_deliveriesMutex);
      if (!count->closed) {
        ++count->running;
        ++g_runningDeliveries;
        t_ownDeliveries.push_back(count.get());
        m_count = std::move(count);
        return;
      }
    }
    count = Counts::instance().current();
  }
}

CountedDelivery::~CountedDelivery() {
  std::lock_guard lock(g_deliveriesMutex);
  t_ownDeliveries.pop_back();
  --m_count->running;
  --g_runningDeliveries;
  g_deliveriesEnded.notify_all();
}

std::shared_ptr<CountedDelivery::Count> CountedDelivery::openCount() {
  return Counts::instance().open();
}

std::shared_ptr<CountedDelivery::Count> CountedDelivery::currentCount() {
  return Counts::instance().current();
}

bool CountedDelivery::waitForOthers(Count& count) noexcept {
  std::unique_lock lock(g_deliveriesMutex);
  return waitForOthersLocked(lock, count);
}

void CountedDelivery::closeCount(Count& count) noexcept {
  // No delivery takes it up from now on; one that took it before and has
  // not counted yet finds it closed, or is waited for.
  Counts::instance().close(count);
  std::unique_lock lock(g_deliveriesMutex);
  waitForOthersLocked(lock, count);
  count.closed = true;
}

bool CountedDelivery::waitForOthers() noexcept {
  std::unique_lock lock(g_deliveriesMutex);
  if (g_runningDeliveries == t_ownDeliveries.size())
    return false;
  g_deliveriesEnded.wait(lock, [] { return g_runningDeliveries == t_ownDeliveries.size(); });
  return true;
}

bool CountedDelivery::isDeliveringHere() noexcept { return !t_ownDeliveries.empty(); }

}  // namespace Zorvan
