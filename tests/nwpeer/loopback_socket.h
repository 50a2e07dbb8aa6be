#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace Zorvan::Test {

// The loopback address with the port.
sockaddr_in loopbackAddress(uint16_t port);

// A close-on-exec TCP socket listening on a free loopback port, which goes to
// port; throws std::runtime_error naming who when it cannot.
int listenOnLoopback(int backlog, uint16_t& port, const char* who);

}  // namespace Zorvan::Test
