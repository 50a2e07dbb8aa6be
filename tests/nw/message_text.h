#pragma once

#include "messaging/message.h"

#include <string>

namespace Zorvan::Test {

// The data of a message as bytes in a string, to compare and print.
inline std::string dataOf(const Nw::Message& message) {
  return std::string(reinterpret_cast<const char*>(message.data()), message.dataSize());
}

}  // namespace Zorvan::Test
