#pragma once

#include <cstdint>

namespace Zorvan {

// How raw samples of a resistance-coupled channel become ohms: the
// voltage the measured resistance makes across the source, and the
// source's circuit that voltage is turned back through.
struct KxcOhmConversion {
  uint16_t kind = 0;  // 1, 2 or 3
  double rawZero = 0;
  double rawMaximum = 0;
  double voltageRange = 0;
  double maximumVoltage = 0;  // v is clamped to [0, maximumVoltage]
  double resistanceRange = 0;  // Rmax
  // Kind 1: the four source floats; kinds 2 and 3: the divider.
  float source[4] = {0, 0, 0, 0};
  double sourceVoltage = 0;
  double seriesResistance = 0;
  double parallelResistance = 0;
};

// The stored ohms of one raw value, in [0, Rmax]: 0 at or below the raw
// zero, Rmax at or past the voltage where the circuit's formula has its
// pole (an open input).
float ohmsOfRawKXC(double raw, const KxcOhmConversion& conversion);
// Turns count raw samples (uint8 or uint16, sampleSize bytes) into float
// ohms in place, last sample first; the buffer holds count floats.
void convertToOhmsKXC(void* buffer, uint32_t count, uint32_t sampleSize,
                      const KxcOhmConversion& conversion);

}  // namespace Zorvan
