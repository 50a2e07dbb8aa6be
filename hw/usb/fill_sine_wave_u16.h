#pragma once

#include <cstdint>

namespace Zorvan {

// One period of a cosine over n unsigned 16-bit samples (0x8000 the middle,
// 0x0001 and 0xFFFF the extremes), starting at phase (a part of a period).
// With a symmetry other than one half the wave falls from its maximum over
// the part 1 - symmetry of the period and rises over the rest. Nothing for
// a null buffer or no samples.
// A value from -1 to 1 as an offset-binary sample: round(unit x 32767)
// XOR 0x8000, rounded half away from zero; outside values are clamped.
uint16_t offsetBinarySampleU16(double unit);

void fillSineWaveU16(uint16_t* samples, uint64_t n, double symmetry, double phase);

}  // namespace Zorvan
