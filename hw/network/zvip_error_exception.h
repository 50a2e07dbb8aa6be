#pragma once

#include <cstdint>
#include <stdexcept>

namespace Zorvan::ZVIP {

// An instrument server's error response to a request, with its code.
class ErrorException : public std::runtime_error {
public:
  // The server answered that the object no longer exists.
  static constexpr uint16_t ObjectGone = 5;

  explicit ErrorException(uint16_t code)
      : std::runtime_error("Instrument server error"), m_code(code) {}

  uint16_t getCode() const { return m_code; }

private:
  uint16_t m_code;
};

}  // namespace Zorvan::ZVIP
