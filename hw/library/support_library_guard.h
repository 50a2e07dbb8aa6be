#pragma once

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
};

}  // namespace Zorvan
