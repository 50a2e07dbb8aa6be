/*
 * Spawns a program with pipes on its standard input and output and drives both with poll. What the
 * program writes goes through one buffer, m_pending: collectOutput appends the chunk that has
 * arrived, whether writeLine or readLine noticed it, and readLine cuts lines off the front. A
 * descriptor or pid of -1 marks what is closed or reaped, so the destructor can call finish again
 * after the test has. Two helpers build a Python command line and a test data path.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace Zorvan::Test {
namespace {

void makePipe(int fds[2]) {
  // Close-on-exec keeps the parent's ends out of the program; if it inherited the write end of its
  // own input, it would never see that input end. The dup2 copies made for the child do not carry
  // the flag.
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
}

}  // namespace

// argv must not be empty: its first entry is the path to run, and PATH is not searched.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, Errors errors) {
  int input[2];
  int output[2];
  makePipe(input);
  makePipe(output);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  if (errors == Errors::read)
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
  std::vector<char*> arguments;
  for (const std::string& argument : argv)
    arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  const int error =
      posix_spawn(&m_pid, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed here on success and failure alike. An open output[1] in this
  // process would keep the output from ever reaching its end.
  close(input[0]);
  close(output[1]);
  m_input = input[1];
  m_output = output[0];
  if (error != 0) {
    close(m_input);
    close(m_output);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
  }
  // Writes wait in poll, with a limit, never in write itself.
  fcntl(m_input, F_SETFL, fcntl(m_input, F_GETFL) | O_NONBLOCK);
  // A program that has gone must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() { finish(std::chrono::seconds(5)); }

void ChildProcess::writeLine(std::string_view line, std::chrono::milliseconds limit) {
  std::string text(line);
  text += '\n';
  const auto deadline = std::chrono::steady_clock::now() + limit;
  size_t written = 0;
  // The program's answers are collected meanwhile: one that writes while
  // its input waits would otherwise fill both pipes and stop both sides.
  while (written < text.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0)
      throw std::runtime_error("the child process took no input for " +
                               std::to_string(limit.count()) + " ms");
    pollfd entries[2] = {{m_input, POLLOUT, 0}, {m_output, POLLIN, 0}};
    const int ready = poll(entries, m_output >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready < 0)
      throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
    // Output is collected before the input is checked for errors, so the last words of a program
    // that has just gone are still there for readLine.
    if (m_output >= 0 && (entries[1].revents & (POLLIN | POLLHUP)) != 0)
      collectOutput();
    if ((entries[0].revents & (POLLERR | POLLHUP)) != 0)
      throw std::runtime_error("the child process does not take input any more");
    if ((entries[0].revents & POLLOUT) == 0)
      continue;
    // The pipe may take only part of the text; the rest goes out in later rounds under the same
    // deadline.
    const ssize_t n = write(m_input, text.data() + written, text.size() - written);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (n <= 0)
      throw std::runtime_error("the child process does not take input any more");
    written += static_cast<size_t>(n);
  }
}

void ChildProcess::collectOutput() {
  char buffer[4096];
  const ssize_t n = read(m_output, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR)
    return;
  if (n <= 0) {
    close(m_output);
    m_output = -1;
    return;
  }
  m_pending.append(buffer, static_cast<size_t>(n));
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Buffered lines come first, so they can still be read after the output has closed. With
    // "ok\nre" pending this returns "ok" and leaves "re", which is given out only once its newline
    // arrives.
    if (const size_t end = m_pending.find('\n'); end != std::string::npos) {
      std::string line = m_pending.substr(0, end);
      m_pending.erase(0, end + 1);
      return line;
    }
    if (m_output < 0)
      return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0)
      return std::nullopt;
    pollfd entry{m_output, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return std::nullopt;
    collectOutput();
  }
}

int ChildProcess::finish(std::chrono::milliseconds limit) {
  // A program that reads its input to the end takes this as the signal to finish.
  if (m_input >= 0) {
    close(m_input);
    m_input = -1;
  }
  int result = -1;
  if (m_pid > 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(m_pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == m_pid) {
      // Death by a signal gives -1 too, even within the limit.
      result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
      kill(m_pid, SIGKILL);
      // The killed child is still waited for, so that it does not stay behind as a zombie.
      waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
  }
  if (m_output >= 0) {
    close(m_output);
    m_output = -1;
  }
  return result;
}

std::vector<std::string> pythonCommand(const std::string& scriptPath,
                                       const std::vector<std::string>& arguments) {
  const char* python = std::getenv("ZORVAN_PYTHON");
  // With -u Python does not buffer its output; otherwise replies written to a pipe could sit in
  // the script while readLine runs out of time.
  std::vector<std::string> command = {python != nullptr ? python : "/usr/bin/python3", "-u",
                                      scriptPath};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

std::string testDataPath(const std::string& relativePath) {
  const char* root = std::getenv("ZORVAN_TEST_DATA");
  if (root == nullptr)
    throw std::runtime_error("ZORVAN_TEST_DATA is not set");
  return std::string(root) + "/" + relativePath;
}

}  // namespace Zorvan::Test
