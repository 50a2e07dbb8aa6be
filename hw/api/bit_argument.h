#pragma once

#include <cstdint>
#include <optional>

namespace Zorvan {

// An enumerated value crosses the C interface as a mask with exactly one
// bit set, its position being the index: the index, or nothing for 0,
// several bits or a bit not below the family's size.
std::optional<uint32_t> single_bit_index(uint64_t mask, uint32_t familySize);

// The index as the C interface's bit: 0 for an index of 64 or more.
inline uint64_t index_to_bit(uint32_t index) { return index < 64 ? uint64_t{1} << index : 0; }

}  // namespace Zorvan
