#pragma once

#include "frame.h"

#include <zorvan/nw.h>

#include <utility>

namespace Zorvan::Nw {

// Runs the body of an export that returns a status, so that no exception
// ever crosses the C interface. Exhausted memory and any other failure inside
// the library that has no status of its own give "Unknown error".
template <typename Body>
zorvan_nw_status callGuarded(Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return ZORVAN_NW_STATUS_UNKNOWN_ERROR;
  }
}

// callGuarded for an export that needs the library initialised first.
template <typename Body>
zorvan_nw_status initialized(Body&& body) {
  return callGuarded([&]() -> zorvan_nw_status {
    if (!isLibraryInitialized())
      return ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED;
    return body();
  });
}

}  // namespace Zorvan::Nw
