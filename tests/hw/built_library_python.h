#pragma once
// Runs Python against the built libzorvan-hw, as an outside program loads
// it with ctypes. For test programs declared with zorvan_hw_ctypes_test(),
// which tells where the library and the sanitizer runtime it needs are.

#include "support/python.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace Zorvan::Test {

// The libraries a Python child has to preload: the runtime of an
// instrumented library first, then whatever this process was started with
// (umockdev's preload, which puts the simulated bus under the child too).
inline std::string pythonChildPreload() {
  std::string libraries = ZORVAN_SANITIZER_RUNTIME;
  if (const char* inherited = std::getenv("LD_PRELOAD"); inherited != nullptr) {
    if (!libraries.empty())
      libraries += ':';
    libraries += inherited;
  }
  return libraries;
}

// Runs /usr/bin/python3 with script (a path, or "-" for a script on input),
// the library's path as its first argument and then arguments; returns what
// it printed. Python itself is not instrumented: the runtime of an
// instrumented library has to be loaded first, and Python's own allocations
// are no leaks of ours.
inline std::string runPythonOnBuiltLibrary(const std::string& script, std::string_view input = {},
                                           const std::string& arguments = {}) {
  std::string command = "env ASAN_OPTIONS=detect_leaks=0";
  if (const std::string preload = pythonChildPreload(); !preload.empty()) {
    command += " LD_PRELOAD=";
    command += preload;
  }
  command += " /usr/bin/python3 ";
  command += script;
  command += ' ';
  command += ZORVAN_HW_LIBRARY;
  if (!arguments.empty()) {
    command += ' ';
    command += arguments;
  }
  return runCommand(command, input);
}

}  // namespace Zorvan::Test
