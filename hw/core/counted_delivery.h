#pragma once

#include <memory>

namespace Zorvan {

// An event delivered on a thread the caller does not own (a network I/O
// thread, a driver's event thread) may hold the last reference to what it
// delivers to and let go of it as it returns, after the caller has let go
// and has finalised the library. Counted while it lives, so that the last
// fini waits for such deliveries before the support libraries stop.
// Declare it before whatever the delivery holds.
//
// Each library context counts its own, so a context torn down late never
// waits for the deliveries of a newer one. Every delivery names what it
// counts for: the context whose work delivers, or the newest context.
class CountedDelivery {
public:
  // The deliveries one context counts.
  struct Count;
  // Says that a delivery counts for the newest context living when it
  // begins (for the process while none lives): for work that belongs to no
  // context in particular.
  struct NewestContext {};
  static constexpr NewestContext kNewestContext{};

  explicit CountedDelivery(NewestContext) noexcept;
  // Counts for count, the one of the context whose work delivers (taken
  // when that work began), unless it has closed meanwhile; then as for the
  // newest context.
  explicit CountedDelivery(Count& count) noexcept;
  ~CountedDelivery();

  CountedDelivery(const CountedDelivery&) = delete;
  CountedDelivery& operator=(const CountedDelivery&) = delete;

  // A new context's count: deliveries that begin from now on count there.
  static std::shared_ptr<Count> openCount();
  // The count a delivery beginning now counts for.
  static std::shared_ptr<Count> currentCount();
  // Waits until none of the count's deliveries runs on another thread (a
  // delivery cannot wait for itself: a handler that finalises); true when
  // it had to wait.
  static bool waitForOthers(Count& count) noexcept;
  // The context's last wait: as waitForOthers, after which no delivery
  // counts there any more.
  static void closeCount(Count& count) noexcept;
  // The same wait for every delivery of the process, whatever it counts for.
  static bool waitForOthers() noexcept;
  // Whether the calling thread is inside a delivery.
  static bool isDeliveringHere() noexcept;

private:
  std::shared_ptr<Count> m_count;
};

}  // namespace Zorvan
