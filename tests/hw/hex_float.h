#pragma once

// Doubles written for Python's float.fromhex, so that an oracle reads the
// exact value the test used.

#include <cstdio>
#include <string>

namespace Zorvan::Test {

inline std::string hexFloat(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%a", value);
  return buffer;
}

}  // namespace Zorvan::Test
