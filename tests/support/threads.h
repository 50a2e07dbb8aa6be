#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Zorvan::Test {

// The kernel's name of the calling thread, as /proc shows it.
std::string currentThreadName();
// Thread id -> name of every live thread of this process.
std::map<pid_t, std::string> liveThreads();
// Names of every live thread of this process.
std::vector<std::string> threadNames();
// How many live threads of this process have that name.
size_t threadsNamed(std::string_view name);

// Ends the process at once with a failure report: for a test that found
// threads blocked for ever, which would hang the process's exit as well.
[[noreturn]] void endOnDeadlock(std::string_view what);

// endOnDeadlock for a call that did not return within the limit.
[[noreturn]] void endOnOverdue(std::string_view what, std::chrono::milliseconds limit);

// Runs the body on a thread of its own and waits for it; when it has not
// returned within the limit, endOnDeadlock.
void expectReturnsWithin(std::chrono::milliseconds limit, const std::function<void()>& body,
                         std::string_view what);

// The result of a call under way on another thread (std::async), which must
// be ready within the limit: otherwise endOnOverdue, as the future's
// destructor would wait for the call as long as the call waits.
template <typename T>
T getWithin(std::future<T>& future, std::chrono::milliseconds limit, std::string_view what) {
  if (future.wait_for(limit) != std::future_status::ready)
    endOnOverdue(what, limit);
  return future.get();
}

}  // namespace Zorvan::Test
