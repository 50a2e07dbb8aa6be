#pragma once
// The one place where libzorvan-m turns exceptions into status codes: every
// export that can meet an exception runs its body through guardedStatus,
// guardedFailure or guarded.

#include <zorvan/m.h>

#include <new>

namespace Zorvan::M {

template <class Body>
int guardedStatus(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return ZORVAN_M_STATUS_OUT_OF_MEMORY;
  } catch (...) {
    return ZORVAN_M_STATUS_FAILED;
  }
}

// For calls that promise nothing but -1 on any failure, memory exhaustion
// included.
template <class Body>
int guardedFailure(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return ZORVAN_M_STATUS_FAILED;
  }
}

template <class Body>
void guarded(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace Zorvan::M
