#pragma once

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace Zorvan {

// Names the calling thread. Linux keeps at most 15 characters, so longer
// names are cut rather than refused; an empty name leaves the name alone.
inline void setThreadName(std::string_view name) {
  if (name.empty())
    return;
  char buffer[16] = {};
  std::memcpy(buffer, name.data(), std::min<size_t>(name.size(), sizeof buffer - 1));
  pthread_setname_np(pthread_self(), buffer);
}

}  // namespace Zorvan
