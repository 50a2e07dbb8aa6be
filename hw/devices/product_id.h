#pragma once

#include <cstdint>

namespace Zorvan {

// Identifies an instrument model; the model registries of the drivers
// assign the values.
enum class ProductID : uint32_t {
  None = 0,
};

}  // namespace Zorvan
