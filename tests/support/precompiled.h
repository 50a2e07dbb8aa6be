// Compiled once per clang build into the precompiled header that every test
// program uses: GoogleTest, the standard headers most tests include, and the
// Boost headers behind the hardware and network classes. Parsing these took
// about half of each test file's compile time.
//
// Only third-party and standard headers belong here: a project header would
// make every test program recompile whenever it changes.
#pragma once

// Asio 1.18 uses std::exchange without including <utility> itself.
#include <utility>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
