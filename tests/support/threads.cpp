/*
 * Reads thread names from /proc/self/task and ends the process when a call hangs. The list and the
 * count of names both work on a snapshot from liveThreads, which may be out of date once returned.
 * The time-limit helpers all lead to endOnDeadlock, which reports and exits without normal
 * shutdown.
 */
#include "support/threads.h"

#include "support/gate.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <sys/syscall.h>
#include <unistd.h>

namespace Zorvan::Test {
namespace {

std::string nameOfTask(const std::filesystem::path& task) {
  std::ifstream comm(task / "comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

std::string currentThreadName() {
  return nameOfTask("/proc/self/task/" + std::to_string(syscall(SYS_gettid)));
}

std::map<pid_t, std::string> liveThreads() {
  std::map<pid_t, std::string> threads;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    // A thread that exits while we look has no name any more: skip it.
    std::string name = nameOfTask(task.path());
    if (!name.empty())
      threads.emplace(std::stoi(task.path().filename().string()), std::move(name));
  }
  return threads;
}

std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  for (auto& [tid, name] : liveThreads())
    names.push_back(std::move(name));
  return names;
}

size_t threadsNamed(std::string_view name) {
  size_t count = 0;
  for (const auto& [tid, threadName] : liveThreads())
    count += threadName == name ? 1 : 0;
  return count;
}

void endOnDeadlock(std::string_view what) {
  std::fprintf(stderr, "DEADLOCK: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit runs no static destructors or atexit handlers, which could wait for the blocked threads;
  // it need not flush stdio either, hence the flushes before it.
  std::_Exit(1);
}

void endOnOverdue(std::string_view what, std::chrono::milliseconds limit) {
  endOnDeadlock(std::string(what) + " did not return within " + std::to_string(limit.count()) +
                " ms");
}

void expectReturnsWithin(std::chrono::milliseconds limit, const std::function<void()>& body,
                         std::string_view what) {
  Gate returned;
  std::thread thread([&] {
    body();
    returned.open();
  });
  // On a timeout the process ends here, so a thread still in the body never outlives the gate and
  // body it refers to.
  if (!returned.waitFor(limit))
    endOnOverdue(what, limit);
  thread.join();
}

}  // namespace Zorvan::Test
