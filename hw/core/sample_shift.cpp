/*
 * Shifts integer samples in place by handing them to the zorvan_m kernel of their width. The two
 * public functions only add a direction; shiftSamples picks the element width and the kernel, and
 * shiftInPlace makes the call and turns its status into true or false.
 */
#include "core/sample_helpers.h"

#include <zorvan/m.h>

namespace Zorvan {
namespace {

enum class Direction { left, right };

template <typename T>
using ShiftKernel = int (*)(const T*, T*, uint64_t, uint32_t);

// Signed samples go through the unsigned kernel of their width.
template <typename T>
bool shiftInPlace(void* samples, uint64_t count, uint8_t bits, ShiftKernel<T> kernel) {
  // The buffer is both source and destination, so the kernel has to work on fully overlapping
  // ranges.
  auto* typed = static_cast<T*>(samples);
  return kernel(typed, typed, count, bits) == ZORVAN_M_STATUS_SUCCESS;
}

bool shiftSamples(void* samples, DataRawType type, uint64_t count, uint8_t bits,
                  Direction direction) {
  const bool left = direction == Direction::left;
  switch (type) {
    // Signed and unsigned types share a kernel: an Int8 of -128 is the byte 0x80, and shifted
    // right by 1 it becomes 0x40, which reads as 64, not -64.
    case DataRawType::Int8:
    case DataRawType::UInt8:
      return shiftInPlace<uint8_t>(samples, count, bits, left ? zorvan_m_shl_u8 : zorvan_m_shr_u8);
    case DataRawType::Int16:
    case DataRawType::UInt16:
      return shiftInPlace<uint16_t>(samples, count, bits,
                                    left ? zorvan_m_shl_u16 : zorvan_m_shr_u16);
    case DataRawType::Int32:
    case DataRawType::UInt32:
      return shiftInPlace<uint32_t>(samples, count, bits,
                                    left ? zorvan_m_shl_u32 : zorvan_m_shr_u32);
    case DataRawType::Int64:
    case DataRawType::UInt64:
      return shiftInPlace<uint64_t>(samples, count, bits,
                                    left ? zorvan_m_shl_u64 : zorvan_m_shr_u64);
    // Types without an integer kernel, such as Float32, answer false with their samples untouched.
    default:
      return false;
  }
}

}  // namespace

bool shiftSamplesLeft(void* samples, DataRawType type, uint64_t count, uint8_t bits) {
  return shiftSamples(samples, type, count, bits, Direction::left);
}

bool shiftSamplesRight(void* samples, DataRawType type, uint64_t count, uint8_t bits) {
  return shiftSamples(samples, type, count, bits, Direction::right);
}

}  // namespace Zorvan
