/*
 * Makes a uniquely named directory when the object is built and deletes the whole tree when it
 * goes; a failed removal is ignored, since a destructor must not throw.
 */
#include "support/temporary_directory.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace Zorvan::Test {
namespace {

std::string makeTemporaryDirectory() {
  char pattern[] = "/tmp/zorvan-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

TemporaryDirectory::TemporaryDirectory() : path(makeTemporaryDirectory()) {}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace Zorvan::Test
