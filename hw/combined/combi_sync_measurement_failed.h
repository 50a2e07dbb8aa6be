#pragma once

#include <stdexcept>

namespace Zorvan {

// Thrown by the start of a combined instrument whose members did not
// synchronise.
class ECombiSyncMeasurementFailed : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

}  // namespace Zorvan
