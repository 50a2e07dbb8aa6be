#pragma once

#include <atomic>

namespace Zorvan::Test {

// A pool task function that counts its runs in the std::atomic<int> it is
// given.
inline void increment(void* counter) { static_cast<std::atomic<int>*>(counter)->fetch_add(1); }

}  // namespace Zorvan::Test
