#pragma once

// Runs a ctypes check script against libzorvan-hw in a Python child, with
// the sanitizer runtime loaded before the umockdev preload library.

#include "support/child_process.h"
#include "support/python.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace Zorvan::Test {

inline std::string runKxcCtypesCheck(const std::string& script, uint16_t productId) {
  const char* preload = std::getenv("LD_PRELOAD");
  std::string libraries = ZORVAN_SANITIZER_RUNTIME;
  if (preload != nullptr) {
    if (!libraries.empty())
      libraries += ':';
    libraries += preload;
  }
  return runCommand("env ASAN_OPTIONS=detect_leaks=0 LD_PRELOAD=" + libraries +
                    " /usr/bin/python3 " + testDataPath(script) + " " + ZORVAN_HW_LIBRARY + " " +
                    std::to_string(productId));
}

}  // namespace Zorvan::Test
