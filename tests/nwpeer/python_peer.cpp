#include "nwpeer/python_peer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Zorvan::Test {

PythonPeer::PythonPeer() {
  int input[2];
  int output[2];
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  const char* data = std::getenv("ZORVAN_TEST_DATA");
  const std::string script = std::string(data != nullptr ? data : "tests") + "/nwpeer/message_peer.py";
  const char* python = std::getenv("ZORVAN_PYTHON");
  std::string interpreter = python != nullptr ? python : "/usr/bin/python3";
  char* argv[] = {interpreter.data(), const_cast<char*>(script.c_str()), nullptr};
  const int result = posix_spawn(&m_pid, interpreter.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  close(output[1]);
  m_toPeer = input[1];
  m_fromPeer = output[0];
  if (result != 0)
    throw std::runtime_error("cannot start the Python peer");
}

PythonPeer::~PythonPeer() {
  close(m_toPeer);  // end of input ends the peer
  close(m_fromPeer);
  if (m_pid > 0) {
    for (int i = 0; i < 500; ++i) {
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid)
        return;
      usleep(10000);
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
}

void PythonPeer::post(const std::string& line) {
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(m_toPeer, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      throw std::runtime_error("the Python peer is gone");
    done += static_cast<size_t>(n);
  }
}

std::string PythonPeer::reply(int limitSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  for (;;) {
    const size_t end = m_pending.find('\n');
    if (end != std::string::npos) {
      std::string line = m_pending.substr(0, end);
      m_pending.erase(0, end + 1);
      if (line.rfind("error", 0) == 0)
        throw std::runtime_error("Python peer: " + line);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      throw std::runtime_error("the Python peer did not answer in time");
    pollfd fd{m_fromPeer, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0)
      continue;
    char buffer[65536];
    const ssize_t n = read(m_fromPeer, buffer, sizeof buffer);
    if (n <= 0)
      throw std::runtime_error("the Python peer ended");
    m_pending.append(buffer, static_cast<size_t>(n));
  }
}

std::string PythonPeer::command(const std::string& line, int limitSeconds) {
  post(line);
  return reply(limitSeconds);
}

uint16_t PythonPeer::listen(const std::string& certificate, const std::string& key) {
  const std::string answer = command(certificate.empty() ? "listen"
                                                         : "listen " + certificate + " " + key);
  return static_cast<uint16_t>(std::stoi(answer.substr(answer.find(' ') + 1)));
}

}  // namespace Zorvan::Test
