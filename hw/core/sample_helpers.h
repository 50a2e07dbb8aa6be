#pragma once

#include "core/data_raw_type.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zorvan {

// Routines over caller-owned sample buffers shared by the devices and the
// drivers. They keep no state and answer false for what they cannot do.

// Each sample above upper becomes upper, otherwise each sample below lower
// becomes lower; a NaN sample stays. Bounds outside the type's range count
// as the range's ends.
bool clipIntegerSamples(void* samples, DataRawType type, uint64_t count, int64_t lower,
                        int64_t upper);
// As clipIntegerSamples; integer types take the bounds rounded to the
// nearest integer (halves away from zero).
bool clipSamples(void* samples, DataRawType type, uint64_t count, double lower, double upper);

// Linear interpolation of the source at positions i * sourceCount /
// destinationCount, for unsigned 16-bit and float samples; equal counts copy
// any type.
bool resampleLinear(DataRawType type, const void* source, uint64_t sourceCount, void* destination,
                    uint64_t destinationCount);

// Logical shifts in place of integer samples as unsigned values of their
// width, so that a right shift fills with zeros also for signed types.
bool shiftSamplesLeft(void* samples, DataRawType type, uint64_t count, uint8_t bits);
bool shiftSamplesRight(void* samples, DataRawType type, uint64_t count, uint8_t bits);

inline size_t countTrueBits(const std::vector<bool>& bits) {
  return static_cast<size_t>(std::count(bits.begin(), bits.end(), true));
}

// The default data length of a generator signal type at a symmetry from 0
// to 1.
uint32_t generatorSignalSampleCount(uint32_t signalType, double symmetry);

}  // namespace Zorvan
