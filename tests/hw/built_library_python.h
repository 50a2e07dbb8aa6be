#pragma once
// Runs Python against the built libzorvan-hw, as an outside program loads
// it with ctypes. For test programs declared with zorvan_hw_ctypes_test(),
// which tells where the library and the sanitizer runtime it needs are.

#include "support/python.h"

#include <string>
#include <string_view>

namespace Zorvan::Test {

// Runs /usr/bin/python3 with script (a path, or "-" for a script on input)
// and the library's path as its first argument; returns what it printed.
// Python itself is not instrumented: the runtime of an instrumented library
// has to be loaded first, and Python's own allocations are no leaks of ours.
inline std::string runPythonOnBuiltLibrary(const std::string& script, std::string_view input = {}) {
  std::string environment = "ASAN_OPTIONS=detect_leaks=0";
  if (!std::string_view(ZORVAN_SANITIZER_RUNTIME).empty())
    environment += std::string(" LD_PRELOAD=") + ZORVAN_SANITIZER_RUNTIME;
  return runCommand("env " + environment + " /usr/bin/python3 " + script + " " + ZORVAN_HW_LIBRARY,
                    input);
}

}  // namespace Zorvan::Test
