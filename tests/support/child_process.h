#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Zorvan::Test {

// A program running beside the test that talks in lines: the test writes to
// its standard input and reads its standard output; its error output goes to
// the test's. It starts in the namespaces of the calling thread. Destroying
// it closes its input and kills it if it has not ended within a few seconds.
class ChildProcess {
public:
  // Where the program's standard error goes: the test's own, or into the
  // lines readLine gives, for a test of what the program tells its user.
  enum class Errors { passedOn, read };
  explicit ChildProcess(const std::vector<std::string>& argv, Errors errors = Errors::passedOn);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Writes line and a newline; throws when the program has gone or has not
  // taken it within limit (what it writes meanwhile is kept for readLine).
  void writeLine(std::string_view line,
                 std::chrono::milliseconds limit = std::chrono::seconds(60));
  // The next line without its newline; nothing when limit passed first or
  // the program closed its output.
  std::optional<std::string> readLine(std::chrono::milliseconds limit);
  // Closes the program's input and waits for it: its exit status, or -1
  // when it did not end by itself within limit and was killed.
  int finish(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // For a test that signals the program itself.
  pid_t pid() const { return m_pid; }

private:
  // Reads what the program wrote into m_pending; closes the output at its
  // end.
  void collectOutput();

  pid_t m_pid = -1;
  int m_input = -1;
  int m_output = -1;
  std::string m_pending;
};

// Runs a Python script file with Debian's /usr/bin/python3 (or
// $ZORVAN_PYTHON) and the given arguments.
std::vector<std::string> pythonCommand(const std::string& scriptPath,
                                       const std::vector<std::string>& arguments = {});

// A file of the test tree: $ZORVAN_TEST_DATA/relativePath.
std::string testDataPath(const std::string& relativePath);

}  // namespace Zorvan::Test
