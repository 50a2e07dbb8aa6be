#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace Zorvan::Test {

// Reads a whole file; empty when it cannot be read.
inline std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace Zorvan::Test
