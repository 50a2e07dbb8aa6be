#pragma once

#include <cstdint>

namespace Zorvan {

// Numeric representation of raw samples. The unsigned types carry signed
// quantities shifted up by half their range (see the zero offsets).
enum class DataRawType : uint32_t {
  Int8 = 1,
  Int16 = 2,
  Int32 = 3,
  Int64 = 4,
  UInt8 = 5,
  UInt16 = 6,
  UInt32 = 7,
  UInt64 = 8,
  Float32 = 9,
  Float64 = 10,
};

// Each lookup answers 0 for a code outside 1 to 10.
uint32_t getDataRawTypeSize(DataRawType type);
double getDataRawTypeMaxF64(DataRawType type);
// The raw value that stands for zero: non-zero for the unsigned types only.
uint64_t getDataRawTypeZeroOffset(DataRawType type);
double getDataRawTypeZeroOffsetF64(DataRawType type);

}  // namespace Zorvan
