/*
 * Answers the size, largest value and zero offset of a sample type from constant tables. A range
 * check comes before each lookup, so an unknown code gives 0 instead of an access outside a table.
 * Sizes and maxima are indexed by code - 1, so their order must follow the enumeration.
 */
#include "core/data_raw_type.h"

#include <array>
#include <limits>

namespace Zorvan {
namespace {

constexpr uint32_t kTypeCount = 10;

template <typename T>
constexpr double maxOf() {
  return static_cast<double>(std::numeric_limits<T>::max());
}

constexpr std::array<uint32_t, kTypeCount> kSizes = {1, 2, 4, 8, 1, 2, 4, 8, 4, 8};

// The 64-bit maxima round up to 2^63 and 2^64 as doubles.
constexpr std::array<double, kTypeCount> kMaxima = {
    maxOf<int8_t>(),  maxOf<int16_t>(),  maxOf<int32_t>(),  maxOf<int64_t>(), maxOf<uint8_t>(),
    maxOf<uint16_t>(), maxOf<uint32_t>(), maxOf<uint64_t>(), maxOf<float>(),   maxOf<double>(),
};

// Indexed by code - 5: the unsigned types 5 to 8.
constexpr std::array<uint64_t, 4> kZeroOffsets = {uint64_t{1} << 7, uint64_t{1} << 15,
                                                  uint64_t{1} << 31, uint64_t{1} << 63};

bool isKnown(DataRawType type) {
  const auto code = static_cast<uint32_t>(type);
  // Code 0 has to fail here: the lookups subtract 1, which would wrap to a huge index.
  return code >= 1 && code <= kTypeCount;
}

bool isUnsignedInteger(DataRawType type) {
  return type >= DataRawType::UInt8 && type <= DataRawType::UInt64;
}

}  // namespace

uint32_t getDataRawTypeSize(DataRawType type) {
  return isKnown(type) ? kSizes[static_cast<uint32_t>(type) - 1] : 0;
}

double getDataRawTypeMaxF64(DataRawType type) {
  return isKnown(type) ? kMaxima[static_cast<uint32_t>(type) - 1] : 0.0;
}

uint64_t getDataRawTypeZeroOffset(DataRawType type) {
  // UInt16 has code 6, so entry 1 gives 1 << 15 = 32768.
  return isUnsignedInteger(type) ? kZeroOffsets[static_cast<uint32_t>(type) - 5] : 0;
}

double getDataRawTypeZeroOffsetF64(DataRawType type) {
  // Exact, because a double holds these powers of two without rounding.
  return static_cast<double>(getDataRawTypeZeroOffset(type));
}

}  // namespace Zorvan
