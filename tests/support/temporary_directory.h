#pragma once

#include <string>

namespace Zorvan::Test {

// A fresh directory under /tmp, removed with everything in it.
class TemporaryDirectory {
public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  std::string file(const std::string& name) const { return path + "/" + name; }

  const std::string path;
};

}  // namespace Zorvan::Test
