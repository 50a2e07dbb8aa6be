#pragma once

#include "core/counted_delivery.h"

#include <memory>

namespace Zorvan {

// Holds one reference to each library this one is built on, for as long as
// it exists: libzorvan-core, -usb, -nw, -m and -tp, started in that order
// and finalised in the reverse order.
class SupportLibraryGuard {
public:
  SupportLibraryGuard();
  ~SupportLibraryGuard();

  SupportLibraryGuard(const SupportLibraryGuard&) = delete;
  SupportLibraryGuard& operator=(const SupportLibraryGuard&) = delete;

  // Waits until no device or driver is still on its way out on a thread of
  // its own, or held by an event being delivered: each of them may still
  // close a USB device or network connection, which must happen before
  // those libraries stop. Counts every delivery of the process; the guard
  // waits for those of its own context only.
  static void waitForLastReleases() noexcept;

private:
  // Deliveries is null for every delivery of the process.
  static void waitForLastReleases(CountedDelivery::Count* deliveries) noexcept;

  // The deliveries of the context this guard belongs to.
  const std::shared_ptr<CountedDelivery::Count> m_deliveries;
};

}  // namespace Zorvan
