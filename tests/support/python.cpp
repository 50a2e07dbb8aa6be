#include "support/python.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace Zorvan::Test {
namespace {

constexpr int commandLimitSeconds = 200;

std::string temporaryFile(std::string_view contents) {
  char path[] = "/tmp/zorvan-test-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0)
    throw std::runtime_error("mkstemp failed");
  close(fd);
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

}  // namespace

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string runCommand(const std::string& command, std::string_view input) {
  const std::string inputPath = temporaryFile(input);
  const std::string errorPath = temporaryFile({});
  // Outside programs run without the test's preloads (sanitizer runtime,
  // simulated devices): they are truths of their own. They run one thread
  // each, as the tests run in parallel already, and end after a bound far
  // above any oracle's time on a loaded machine, so that a hung one fails
  // its test, named, before the time-out of the whole program.
  FILE* pipe = popen(("env -u LD_PRELOAD OPENBLAS_NUM_THREADS=1 timeout -k 5 " +
                      std::to_string(commandLimitSeconds) + " sh -c " + shellQuoted(command) +
                      " <" + inputPath + " 2>" + errorPath)
                         .c_str(),
                     "r");
  if (pipe == nullptr)
    throw std::runtime_error("popen failed: " + command);
  std::string output;
  char buffer[1 << 14];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, n);
  const int status = pclose(pipe);
  std::ifstream errorFile(errorPath);
  const std::string errors((std::istreambuf_iterator<char>(errorFile)), {});
  std::remove(inputPath.c_str());
  std::remove(errorPath.c_str());
  if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 124)
    throw std::runtime_error("command did not end within " + std::to_string(commandLimitSeconds) +
                             " s: " + command + "\n" + errors);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("command failed: " + command + "\n" + errors);
  return output;
}

std::string runWords(const std::vector<std::string>& words, std::string_view input) {
  std::string command;
  for (const std::string& word : words)
    command += shellQuoted(word) + " ";
  return runCommand(command, input);
}

std::string runPython(std::string_view script, std::string_view input) {
  const std::string scriptPath = temporaryFile(script);
  try {
    std::string output = runCommand("/usr/bin/python3 " + scriptPath, input);
    std::remove(scriptPath.c_str());
    return output;
  } catch (...) {
    std::remove(scriptPath.c_str());
    throw;
  }
}

}  // namespace Zorvan::Test
