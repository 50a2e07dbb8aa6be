#pragma once

#include <cstdint>

namespace Zorvan {

// The combining-bus lines of an instrument that can be cabled to others.
// The oscilloscope driver that has one owns it.
class AbstractCombiDetect {
public:
  virtual ~AbstractCombiDetect() = default;

  virtual bool isEnabled() = 0;
  // The level sensed on a port.
  virtual bool sense(uint64_t port) = 0;
  virtual void setEnabled(bool enabled) = 0;
  virtual void drive(uint64_t port, bool level) = 0;
};

}  // namespace Zorvan
