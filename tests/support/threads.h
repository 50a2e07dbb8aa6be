#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace Zorvan::Test {

// The kernel's name of the calling thread, as /proc shows it.
std::string currentThreadName();
// Thread id -> name of every live thread of this process.
std::map<pid_t, std::string> liveThreads();
// Names of every live thread of this process.
std::vector<std::string> threadNames();

}  // namespace Zorvan::Test
