#include "support/threads.h"

#include <filesystem>
#include <fstream>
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

}  // namespace Zorvan::Test
