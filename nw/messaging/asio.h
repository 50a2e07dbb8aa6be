#pragma once

// Asio 1.18 uses std::exchange without including <utility> itself; under
// C++20 that include must come first. Every file of the library that needs
// Asio includes it through this header.
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
