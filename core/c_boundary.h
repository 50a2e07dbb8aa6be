#pragma once

namespace Zorvan::Core {

// Runs body and answers onFailure instead of any exception it throws:
// nothing thrown inside the library crosses its C interface.
template <typename Result, typename Body>
Result noThrow(Result onFailure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return onFailure;
  }
}

}  // namespace Zorvan::Core
