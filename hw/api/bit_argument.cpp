/*
 * Accepts a mask only when it names one member of a family.
 */
#include "api/bit_argument.h"

#include <bit>

namespace Zorvan {

std::optional<uint32_t> single_bit_index(uint64_t mask, uint32_t familySize) {
  if (!std::has_single_bit(mask))
    return std::nullopt;
  const auto index = static_cast<uint32_t>(std::countr_zero(mask));
  // Mask 4 has index 2: accepted for a size of 3, refused for 2.
  if (index >= familySize)
    return std::nullopt;
  return index;
}

}  // namespace Zorvan
