/*
 * Copies at most 15 bytes into a zeroed 16-byte buffer, so the name that pthread_setname_np gets
 * is always terminated.
 */
#include "thread_name.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace Zorvan::Usb {

void setThreadName(std::string_view name) {
  if (name.empty())
    return;
  char buffer[16] = {};
  std::memcpy(buffer, name.data(), std::min<size_t>(name.size(), sizeof buffer - 1));
  pthread_setname_np(pthread_self(), buffer);
}

}  // namespace Zorvan::Usb
