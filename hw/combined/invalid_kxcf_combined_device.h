#pragma once

#include <stdexcept>

namespace Zorvan {

// Thrown while a cabled combination is built from instruments that cannot
// work together; the combined item then reports error code 3.
class EInvalidKXCFCombinedDevice : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

}  // namespace Zorvan
