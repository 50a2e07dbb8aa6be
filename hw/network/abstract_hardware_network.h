#pragma once

#include <cstdint>
#include <string>

namespace Zorvan {

// The part of a network instrument's driver that knows where the instrument
// is reached; the C interface finds it by a run-time type test on the
// driver. Both answers are read afresh from the instrument's connection.
class AbstractHardwareNetwork {
public:
  virtual ~AbstractHardwareNetwork() = default;

  // The remote address of the connection; empty when there is none.
  virtual std::string getIPAddress() const = 0;
  // The remote TCP port; throws when the network library cannot tell it.
  virtual uint16_t getIPPort() const = 0;

protected:
  AbstractHardwareNetwork() = default;
  AbstractHardwareNetwork(const AbstractHardwareNetwork&) = default;
  AbstractHardwareNetwork& operator=(const AbstractHardwareNetwork&) = default;
};

}  // namespace Zorvan
