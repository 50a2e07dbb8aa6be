#pragma once

namespace Zorvan {

// An event delivered on a thread the caller does not own (a network I/O
// thread, a driver's event thread) may hold the last reference to what it
// delivers to and let go of it as it returns, after the caller has let go
// and has finalised the library. Counted while it lives, so that the last
// fini waits for such deliveries before the support libraries stop.
// Declare it before whatever the delivery holds.
class CountedDelivery {
public:
  CountedDelivery() noexcept;
  ~CountedDelivery();

  CountedDelivery(const CountedDelivery&) = delete;
  CountedDelivery& operator=(const CountedDelivery&) = delete;

  // Waits until no delivery runs on another thread (a delivery cannot wait
  // for itself: a handler that finalises); true when it had to wait.
  static bool waitForOthers() noexcept;
  // Whether the calling thread is inside a delivery.
  static bool isDeliveringHere() noexcept;
};

}  // namespace Zorvan
