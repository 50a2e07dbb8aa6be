#pragma once

// Waiting for a scope's data through the C interface, bounded so that a
// lost data ready fails a test at a named step instead of hanging it.

#include <zorvan/hw.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace Zorvan::Test {

inline bool waitForScopeDataReady(uint32_t scope,
                                  std::chrono::milliseconds bound = std::chrono::seconds(30),
                                  std::chrono::milliseconds poll = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!zorvan_hw_oscilloscope_is_data_ready(scope) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(poll);
  return zorvan_hw_oscilloscope_is_data_ready(scope);
}

}  // namespace Zorvan::Test
