#pragma once

// Runs a ctypes check script against libzorvan-hw in a Python child, with
// the sanitizer runtime loaded before the umockdev preload library.

#include "hw/built_library_python.h"
#include "support/child_process.h"
#include "support/python.h"

#include <cstdint>
#include <string>

namespace Zorvan::Test {

inline std::string runKxcCtypesCheck(const std::string& script, uint16_t productId) {
  return runPythonOnBuiltLibrary(testDataPath(script), {}, std::to_string(productId));
}

}  // namespace Zorvan::Test
