#pragma once

#include <cmath>
#include <stdexcept>

namespace Zorvan {

// A verification answer that no setting of the device's capabilities can
// hold. A remote instrument relays its server's answers, and a broken or
// hostile server may send any bytes: the device object stores nothing of
// such an answer, and the C interface reports an invalid value.
class EInvalidValue : public std::runtime_error {
public:
  EInvalidValue() : std::runtime_error("Invalid value") {}
};

// A floating-point answer that a setting can hold: any finite number.
inline double finiteAnswer(double verified) {
  if (!std::isfinite(verified))
    throw EInvalidValue();
  return verified;
}

}  // namespace Zorvan
